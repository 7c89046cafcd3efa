#include "writer/plmStoredNames.h"

#include <optional>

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
  return DropLeadingSlashes(std::move(name));
}

std::string TStoredNameRules::StoredName(const std::string& Path) const {
  return Claims.Claim(plm::StoredName(Mode, Path, BaseDir, DefaultDir, ExplorerBase), Path);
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

std::string TStoredNameClaims::Claim(const std::string& storedName, const std::string& sourcePath) {
  const uint64_t source = SourceTag(sourcePath);
  // The names already held come one after another: the plain name, then its numbers. The source's
  // own name among them is its name; otherwise it takes the first one of unknown source, or the
  // first free one.
  std::string candidate = storedName;
  std::optional<std::string> unknown;
  for (int n = 2;; ++n) {
    const auto it = holders_.find(candidate);
    if (it == holders_.end()) break;
    if (it->second == source) return candidate;
    if (it->second == 0 && !unknown) unknown = candidate;
    candidate = NumberedName(storedName, n);
  }
  const std::string& chosen = unknown ? *unknown : candidate;
  holders_[chosen] = source;
  return chosen;
}

}  // namespace plm
