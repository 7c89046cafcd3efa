// Old entries whose place on disk a queued entry took. When a file became a folder, the old entry
// "x" would stand beside the new "x/in.txt", and when a folder became a file, the old "x/in.txt"
// beside the new "x": no tool can restore both, and the one it fails on is the newest data. Such
// old entries leave the archive, each told through OnDeleteFile. Only an entry made from that very
// path goes (for an entry that records no source: whose name reads as that path, in the one row that
// could have made it); another source's entry of a clashing name stays, and the new one was given
// a numbered name (TStoredNameClaims).
#include <map>

#include "format/plmRecordsExtra.h"
#include "writer/plmCompress.h"

namespace plm {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void TCompressClass::DropDisplacedEntries(TCompressHeaderObj& list) {
  if (ArchiveIsNew) return;
  // The old entries that are to be copied, by name (sorted: the entries below a folder follow it).
  std::map<std::string, int> old;
  for (int i = 0; i < list.Count(); ++i) {
    const TCompressFileInfo& info = list.GetFileInfo(i);
    if (info.OldPackedSize >= 0 && info.Action == acCopy) old.emplace(list.Name(i), i);
  }
  if (old.empty()) return;
  // Drops the old entry when it was made from source.
  const auto drop = [&](int i, const std::string& source) {
    if (!sources_.Owner(i).MadeFrom(lines_.Tag(source))) return;
    TCompressFileInfo& info = list.GetFileInfo(i);
    info.Action = acDrop;
    info.Displaced = true;
  };
  const int count = list.Count();
  for (int j = 0; j < count; ++j) {
    const TCompressFileInfo& info = list.GetFileInfo(j);
    if (info.Action != acCompress || info.OldPackedSize >= 0) continue;
    const std::string path = list.Name(j);
    const std::string stored = QueuedStoredName(list, j);
    // A file whose name a folder above this entry now has.
    for (size_t k = stored.find('/'); k != std::string::npos && k + 1 < stored.size();
         k = stored.find('/', k + 1)) {
      const std::string below = stored.substr(k);  // "/in.txt" of "x/in.txt"
      const auto it = old.find(stored.substr(0, k));
      if (it != old.end() && EndsWith(path, below))
        drop(it->second, path.substr(0, path.size() - below.size()));
    }
    // The entries of a folder whose name this file now has.
    if (stored.empty() || stored.back() == '/' || (GetEntryInfo(list, j).Attributes & 0x10) != 0) continue;
    const std::string folder = stored + '/';
    for (auto it = old.lower_bound(folder);
         it != old.end() && it->first.compare(0, folder.size(), folder) == 0; ++it)
      drop(it->second, path + it->first.substr(stored.size()));
  }
}

}  // namespace plm
