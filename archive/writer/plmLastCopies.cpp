// What a run keeps of the sources it could not read. A file that cannot be read, a folder that
// cannot be listed and a source line whose folder is gone or that matches no file are each a
// failure of the run, and the old entries their files made stay in the archive: an update keeps
// them anyway, a fresh archive carries them over from the one it replaces. The source an old entry
// was made from is what decides (TEntrySources), never a mask that happens to take its name, and an
// entry that a file of this run replaces is never kept besides the new one.
#include <algorithm>

#include "writer/plmCompress.h"

namespace plm {

namespace {

constexpr const char* kOldCopyKept = "the copy of its last backup is kept";

}  // namespace

// A file or folder the scan could not read: what the archive held of it stays. True when the
// archive holds something of it that stays (the failure's report says so).
bool TCompressClass::NoteUnread(const TCompressHeaderObj& list, const std::string& path, TScanSkip why) {
  if (why != TScanSkip::UnreadableFolder && why != TScanSkip::Unreadable) return false;
  unread_.push_back(lines_.RealPath(path));
  bool kept = false;
  for (const int i : sources_.Under(unread_.back())) {
    const TCompressFileInfo& info = list.GetFileInfo(i);
    kept = kept || info.Action == acCopy || (info.Action == acDrop && carryOld_ && KeepLastCopies);
  }
  return kept;
}

// The old entries that a file queued in this run replaces: its own, and the entry of another file
// (gone, or under a name it no longer has) whose name it took.
std::set<int> TCompressClass::ReplacedEntries(TCompressHeaderObj& list) const {
  std::set<int> replaced = takenOld_;
  for (int i = 0; i < list.Count(); ++i) {
    const TCompressFileInfo& info = list.GetFileInfo(i);
    if (info.OldPackedSize < 0 && info.Action == acCompress && info.Replaces >= 0)
      replaced.insert(info.Replaces);
  }
  return replaced;
}

// A file the run found but cannot read keeps the old entries that hold its copy: its own (in a fresh
// archive they are held back until its new entry is written; an update keeps those under a name it
// no longer has until then), and in a fresh archive those whose source is not known and that may be
// its copy (it did not take them, as they may be another row's file: its new entry was to have a
// numbered name). No file of this run replaces them.
std::vector<int> TCompressClass::UnclaimedCopies(const TCompressHeaderObj& list, int index) const {
  std::vector<int> copies;
  const TCompressFileInfo& queued = list.GetFileInfo(index);
  const auto add = [&](int i) {
    const TCompressFileInfo& info = list.GetFileInfo(i);
    if (i != queued.Replaces && info.OldPackedSize >= 0 && !info.Displaced &&
        (info.Action == acDrop || info.Action == acCopy) &&
        std::find(copies.begin(), copies.end(), i) == copies.end())
      copies.push_back(i);
  };
  const std::vector<int> own = sources_.OfSource(queued.SourceTag);
  for (const int i : own) add(i);
  const std::string path = lines_.RealPath(list.Name(index));
  // None is its own: an entry without a record that another file took may be its copy under the
  // naming or the rows of an earlier run (its name is the end of the file's path).
  if (own.empty())
    for (const int i : sources_.NamedLike(path))
      if (list.GetFileInfo(i).Action == acDrop) add(i);
  if (!carryOld_ || !KeepLastCopies || !sources_.AnyShared()) return copies;
  for (const int i : sources_.Under(path))
    if (list.GetFileInfo(i).Action == acDrop && replaced_.count(i) == 0) add(i);
  return copies;
}

// A fresh archive carries the old entries of every file and folder the scan could not read.
void TCompressClass::CarryUnread(TCompressHeaderObj& list, const std::set<int>& replaced) {
  if (!carryOld_ || !KeepLastCopies) return;
  for (const std::string& path : unread_)
    for (const int i : sources_.Under(path)) {
      TCompressFileInfo& info = list.GetFileInfo(i);
      if (info.Action == acDrop && replaced.count(i) == 0) info.Action = acCopy;
    }
}

// Each source line that took in no file is a failure. The entries its own files made stay (the
// line says so when there are any); an entry that a file of this run replaces does not.
void TCompressClass::ReportUnmatchedLines(TCompressHeaderObj& list, const std::set<int>& replaced) {
  for (const int row : lines_.Unmatched()) {
    int kept = 0;
    for (int i = 0; i < list.Count(); ++i) {
      TCompressFileInfo& info = list.GetFileInfo(i);
      if (info.OldPackedSize < 0 || replaced.count(i) != 0 || claimedOld_[static_cast<size_t>(i)] != 0 ||
          !sources_.MadeByRow(i, row))
        continue;
      if (info.Action == acDrop && carryOld_ && KeepLastCopies) info.Action = acCopy;
      if (info.Action == acCopy) ++kept;
    }
    const std::string& text = lines_.Lines()[static_cast<size_t>(row)].Text;
    oldCopyKept_ = kept > 0;
    SkipSource(text, TScanSkip::NoMatch, "no file matches it", text);
    oldCopyKept_ = false;
  }
}

void TCompressClass::SkipSource(const std::string& path, TScanSkip why, const std::string& given,
                                const std::string& reportedName) {
  sourceFailed_ = sourceFailed_ || IsSkipFailure(why);
  std::string detail = given;
  if (oldCopyKept_ && IsSkipFailure(why)) detail += (detail.empty() ? "" : "; ") + std::string(kOldCopyKept);
  if (OnSkipSource) {
    OnSkipSource(this, path, why, detail);
  } else if (IsSkipFailure(why)) {
    DoError(reportedName, detail, CurrentVolume(), SkipErrorCode(why));
  }
}

}  // namespace plm
