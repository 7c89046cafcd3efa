#include "writer/plmStoredNames.h"

#include "format/plmRecordsExtra.h"

namespace plm {

namespace {

std::string WithSlash(const std::string& s) {
  return (s.empty() || s.back() == '/') ? s : s + '/';
}

std::string FolderPart(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string LastElement(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string DropLeadingSlashes(std::string s) {
  const size_t p = s.find_first_not_of('/');
  s.erase(0, p == std::string::npos ? s.size() : p);
  return s;
}

std::string CutFront(const std::string& s, size_t n) {
  return n >= s.size() ? std::string() : s.substr(n);
}

// The name without empty, "." and ".." parts: no tool restores such a name where it was meant to go.
// (The run's folders are cleaned before names are formed; this is for a path that still has them.)
std::string WithoutDotParts(std::string name) {
  const auto dotPart = [&](size_t at, size_t end) {
    const size_t n = end - at;
    return n == 0 || (n == 1 && name[at] == '.') || (n == 2 && name[at] == '.' && name[at + 1] == '.');
  };
  bool clean = true;
  for (size_t at = 0; at < name.size() && clean;) {
    const size_t end = std::min(name.find('/', at), name.size());
    if (dotPart(at, end) && !(end == name.size() && at == end)) clean = false;
    at = end + 1;
  }
  if (clean) return name;
  const bool folder = !name.empty() && name.back() == '/';
  std::string out;
  for (size_t at = 0; at < name.size();) {
    const size_t end = std::min(name.find('/', at), name.size());
    if (!dotPart(at, end)) out += (out.empty() ? "" : "/") + name.substr(at, end - at);
    at = end + 1;
  }
  if (folder && !out.empty()) out += '/';
  return out;
}

}  // namespace

std::string StoredName(TStoredDirNames Mode, const std::string& Path, const std::string& Base,
                       const std::string& DefaultDir, const std::string& ExplorerBase) {
  std::string name = Path;
  switch (Mode) {
    case sdNone:
      name = LastElement(Path);
      break;
    case sdAbsolute:
    case sdAbsoluteNoDrv:
    case sdAbsoluteNoRoot:
      break;  // the whole path; the leading "/" goes below
    case sdRelative:
      if (!Base.empty() && StartsWith(name, Base)) name.erase(0, Base.size());
      break;
    case sdRelativeStoreStart: {
      std::string keep =
          LastElement(Base.empty() || Base.back() != '/' ? Base : Base.substr(0, Base.size() - 1));
      keep = WithSlash(keep);
      if (Base.size() > keep.size()) name = CutFront(name, Base.size() - keep.size());
      break;
    }
    case sdExplorer_Auto:
    case sdExplorer_UserDefineDefaultDir: {
      const bool same = !Base.empty() && !DefaultDir.empty() && WithSlash(Base) == WithSlash(DefaultDir);
      if (same) {
        if (StartsWith(name, Base)) name.erase(0, Base.size());
      } else if (!DefaultDir.empty() && StartsWith(name, DefaultDir)) {
        name = CutFront(name, WithSlash(DefaultDir).size());
      } else {
        name = CutFront(name, WithSlash(ExplorerBase).size());
      }
      break;
    }
  }
  return WithoutDotParts(DropLeadingSlashes(std::move(name)));
}

std::string TStoredNameRules::StoredName(const std::string& Path) const {
  return StoredName(Path, {}, nullptr);
}

std::string TStoredNameRules::StoredName(const std::string& Path, const TStoredNameClaims::TMayTake& MayTake,
                                         TStoredNameClaims::TReport* Report) const {
  return Claims.Claim(plm::StoredName(Mode, Path, BaseDir, DefaultDir, ExplorerBase), Path, MayTake, Report);
}

void TStoredNameRules::SetBaseDir(TObject* /*Sender*/, const std::string& Dir) {
  BaseDir = Dir;
}

std::string CommonFolder(const std::vector<std::string>& FileSpec) {
  if (FileSpec.empty()) return {};
  std::string result = WithSlash(FolderPart(FileSpec[0]));
  for (size_t i = 1; i < FileSpec.size(); ++i) {
    const std::string other = FolderPart(FileSpec[i]);
    size_t common = 0;
    while (common < result.size() && common < other.size() && result[common] == other[common]) ++common;
    result = FolderPart(result.substr(0, common));
  }
  return result;
}

std::string NumberedName(const std::string& storedName, int n) {
  std::string name = storedName;
  const bool folder = !name.empty() && name.back() == '/';
  if (folder) name.pop_back();
  const size_t slash = name.rfind('/');
  const size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= leafStart || folder)
    dot = name.size();  // ".bashrc" has no extension
  name.insert(dot, " (" + std::to_string(n) + ")");
  if (folder) name += '/';
  return name;
}

bool IsNumberedForm(const std::string& name, const std::string& storedName) {
  if (name.size() < storedName.size() + 4) return false;
  const size_t extra = name.size() - storedName.size();
  size_t common = 0;
  while (common < storedName.size() && name[common] == storedName[common]) ++common;
  // name = storedName[0, k) + " (n)" + storedName[k, end) for some k within the common start.
  for (size_t k = common + 1; k-- > 0;) {
    if (name.compare(k, 2, " (") != 0 || name[k + extra - 1] != ')' ||
        name.compare(k + extra, std::string::npos, storedName, k) != 0)
      continue;
    const std::string digits = name.substr(k + 2, extra - 3);
    if (digits.empty() || digits[0] == '0' || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (std::stoi(digits) >= 2) return true;
  }
  return false;
}

namespace {

// The path of the source folder that the first k characters of a source's stored name stand for:
// as many elements are cut from the end of its path as the rest of the name has.
std::string PlaceOf(const std::string& sourcePath, const std::string& name, size_t k) {
  size_t end = sourcePath.size();
  for (size_t i = k; i < name.size(); ++i) {
    if (name[i] != '/') continue;
    const size_t p = end == 0 ? std::string::npos : sourcePath.rfind('/', end - 1);
    if (p == std::string::npos) return {};
    end = p;
  }
  return sourcePath.substr(0, end);
}

}  // namespace

uint64_t TStoredNameClaims::Tag(std::string_view path) const {
  return TagOf ? TagOf(path) : SourceTag(path);
}

bool TStoredNameClaims::GivenToAnother(const std::string& name, uint64_t source, size_t& folderEnd) const {
  folderEnd = 0;
  const auto other = [&](const THolder& h) { return h.Live && h.Owner.Tag != source; };
  if (const auto it = holders_.find(name); it != holders_.end() && other(it->second)) return true;
  for (size_t k = name.find('/'); k != std::string::npos && k + 1 < name.size(); k = name.find('/', k + 1)) {
    const auto it = holders_.find(std::string_view(name.data(), k));
    if (it != holders_.end() && other(it->second)) {
      folderEnd = k;
      return true;
    }
  }
  if (folders_.find(name) == folders_.end()) return false;
  const std::string folder = name + '/';
  for (const auto& [held, holder] : holders_)
    if (other(holder) && held.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

std::string TStoredNameClaims::KeptName(const std::string& storedName, uint64_t source,
                                        const TEntryOwner& owner) {
  std::string name = storedName;
  size_t folderEnd = 0;
  for (int n = 2; n < 1000 && GivenToAnother(name, source, folderEnd); ++n) {
    // A folder of the name is another source's file: the entry goes into a numbered form of it.
    name = folderEnd > 0
               ? NumberedName(storedName.substr(0, folderEnd + 1), n) + storedName.substr(folderEnd + 1)
               : NumberedName(storedName, n);
    while (Held(name) && n < 1000)
      name = folderEnd > 0
                 ? NumberedName(storedName.substr(0, folderEnd + 1), ++n) + storedName.substr(folderEnd + 1)
                 : NumberedName(storedName, ++n);
  }
  if (name != storedName) Hold(name, THolder{owner, false});
  return name;
}

void TStoredNameClaims::Clear() {
  holders_.clear();
  folders_.clear();
  lastFolder_.clear();
  oldNames_.clear();
  claimed_.clear();
}

void TStoredNameClaims::Hold(const std::string& name, const THolder& holder) {
  holders_.insert_or_assign(name, holder);
  // Names come folder by folder: the folders of the last one are known already.
  const size_t last = name.rfind('/');
  if (last != std::string::npos && last + 1 < name.size()) {
    if (last == lastFolder_.size() && name.compare(0, last, lastFolder_) == 0) return;
    lastFolder_.assign(name, 0, last);
  }
  for (size_t k = name.find('/'); k != std::string::npos; k = name.find('/', k + 1)) {
    const std::string_view folder(name.data(), k);
    if (folders_.find(folder) == folders_.end()) folders_.emplace(folder);
  }
}

void TStoredNameClaims::Seed(const std::string& storedName, const TEntryOwner& owner) {
  if (holders_.find(storedName) == holders_.end()) Hold(storedName, THolder{owner, false});
  // Numbered names are looked up by their source. Of two entries of one source (an earlier run
  // renamed one), the later is the newer.
  if (owner.Tag != 0 && storedName.find(" (") != std::string::npos)
    oldNames_[owner.Tag].push_back(storedName);
}

std::string TStoredNameClaims::OldName(const std::string& storedName, const std::string& sourcePath) const {
  return OldName(storedName, Tag(sourcePath), holders_.find(storedName));
}

std::string TStoredNameClaims::OldName(const std::string& storedName, uint64_t source,
                                       THolders::const_iterator plain) const {
  if (plain != holders_.end() && !plain->second.Live && plain->second.Owner.Tag == source) return storedName;
  const auto it = oldNames_.find(source);
  if (it == oldNames_.end()) return {};
  std::string found;
  for (const std::string& name : it->second)
    if (IsNumberedForm(name, storedName)) found = name;
  return found;
}

std::string TStoredNameClaims::Claim(const std::string& storedName, const std::string& sourcePath,
                                     const TMayTake& mayTake, TReport* report) {
  const uint64_t source = Tag(sourcePath);
  if (report != nullptr) *report = TReport();
  // Asked again (the entry writer asks when it writes the entry): the same answer.
  if (const auto it = claimed_.find(source); it != claimed_.end())
    for (const auto& [plain, given] : it->second)
      if (plain == storedName) return given;
  const auto plain = holders_.find(storedName);
  if (plain != holders_.end() && plain->second.Live && plain->second.Owner.Tag == source) return storedName;
  // Its own old name first, wherever it stands in the numbering.
  const std::string old = OldName(storedName, source, plain);
  std::string why;
  size_t folderEnd = 0;
  if (!old.empty() && Fits(old, sourcePath, source, mayTake, why, folderEnd) == TFit::Free) {
    Hold(old, THolder{TEntryOwner{source}, true});
    if (old != storedName) claimed_[source].emplace_back(storedName, old);
    return old;
  }
  why.clear();
  std::string chosen = FirstFree(storedName, sourcePath, source, mayTake, why);
  // The old name clashes with another source's: the old entry gives it up to the new one.
  if (!old.empty()) {
    const auto it = holders_.find(old);
    if (it != holders_.end() && !it->second.Live && it->second.Owner.Tag == source) holders_.erase(it);
    if (report != nullptr) report->Left = old;
  }
  Hold(chosen, THolder{TEntryOwner{source}, true});
  if (chosen != storedName) {
    claimed_[source].emplace_back(storedName, chosen);
    if (report != nullptr) report->Taken = why;
  }
  return chosen;
}

TStoredNameClaims::TFit TStoredNameClaims::Fits(const std::string& name, const std::string& sourcePath,
                                                uint64_t source, const TMayTake& mayTake, std::string& taken,
                                                size_t& folderEnd) const {
  // The name itself: free, the source's own, an old entry's of unknown source that it may take, or an
  // old entry's that may be the last copy of a file the run could not read, which goes beside it.
  if (const auto it = holders_.find(name); it != holders_.end()) {
    const THolder& h = it->second;
    const bool unknown = !h.Live && h.Owner.Tag == 0 && (!h.Owner.Shared || (mayTake && mayTake(name)));
    const bool beside = !h.Live && h.Owner.GoesBesideFor(source);
    if (h.Owner.Tag != source && !unknown && !beside && !(h.Owner.Yields && !h.Live)) {
      taken = name;
      return TFit::Taken;
    }
  }
  // No folder of the name is another source's file. (A file of that very path, where the folder now
  // is, gives its place up.)
  for (size_t k = name.find('/'); k != std::string::npos; k = name.find('/', k + 1)) {
    const auto it = holders_.find(std::string_view(name.data(), k));
    if (it != holders_.end() && !it->second.Owner.MadeFrom(Tag(PlaceOf(sourcePath, name, k)))) {
      taken = it->first;
      folderEnd = k;
      return TFit::FolderTaken;
    }
  }
  // A file: no other source's entry lies in a folder of its name.
  if (!name.empty() && name.back() != '/' && folders_.find(name) != folders_.end()) {
    const std::string folder = name + '/';
    for (const auto& [held, holder] : holders_) {
      if (held.compare(0, folder.size(), folder) == 0 &&
          !holder.Owner.MadeFrom(Tag(sourcePath + held.substr(name.size())))) {
        taken = folder;
        return TFit::Taken;
      }
    }
  }
  return TFit::Free;
}

std::string TStoredNameClaims::FirstFree(const std::string& storedName, const std::string& sourcePath,
                                         uint64_t source, const TMayTake& mayTake, std::string& taken) const {
  std::string base = storedName;
  for (;;) {
    bool moved = false;
    for (int n = 1; !moved; ++n) {
      const std::string name = n == 1 ? base : NumberedName(base, n);
      std::string why;
      size_t folderEnd = 0;
      const TFit fit = Fits(name, sourcePath, source, mayTake, why, folderEnd);
      if (fit == TFit::Free) return name;
      if (taken.empty()) taken = why;
      if (fit != TFit::FolderTaken || folderEnd + 1 >= name.size()) continue;
      // A folder above the entry is another source's file: the entry goes into the first numbered
      // form of that folder that is nobody's file, as every other file of that folder does.
      const std::string folder = base.substr(0, folderEnd + 1);
      for (int m = 2;; ++m) {
        std::string numbered = NumberedName(folder, m);
        numbered.pop_back();
        if (holders_.count(numbered) != 0) continue;
        base = numbered + base.substr(folderEnd);
        moved = true;
        break;
      }
    }
  }
}

}  // namespace plm
