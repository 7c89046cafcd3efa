#include "fs/plmFileScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/plmDosTime.h"
#include "base/plmPaths.h"
#include "fs/plmFileUtil.h"

namespace plm {

// ---------------------------------------------------------------------------------------------
// TFilesList

int TFilesList::AddFileObject(std::unique_ptr<TFileObject> object) {
  if (sortKey_ == soUnsort) {
    items_.push_back(std::move(object));
    return Count() - 1;
  }
  int index = 0;
  FindInsertPos(*object, index);
  items_.insert(items_.begin() + index, std::move(object));
  return index;
}

void TFilesList::DeleteFileObject(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

void TFilesList::SortFiles() {
  if (items_.empty() || sortKey_ == soUnsort) return;
  std::sort(items_.begin(), items_.end(),
            [this](const auto& a, const auto& b) { return CompareFiles(*a, *b) < 0; });
}

int TFilesList::CompareFiles(const TFileObject& a, const TFileObject& b) const {
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  auto text = [this](const std::string& x, const std::string& y) {
    const int c = CaseSensitive ? CompareStr(x, y) : CompareText(x, y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  switch (sortKey_) {
    case soByName:
      return text(a.FileName, b.FileName);
    case soByType:
      return text(ExtractFileExt(a.FileName), ExtractFileExt(b.FileName));
    case soByPath:
      return text(a.FilePath, b.FilePath);
    case soBySize:
      return sign(a.Size(), b.Size());
    case soByTime:
      return sign(static_cast<int32_t>(a.DosDateTime), static_cast<int32_t>(b.DosDateTime));
    case soUnsort:
      break;
  }
  return 0;
}

bool TFilesList::FindInsertPos(const TFileObject& probe, int& index) const {
  int lower = 0;
  int upper = Count() - 1;
  bool found = false;
  while (lower <= upper) {
    const int middle = (lower + upper) / 2;
    const int c = CompareFiles(*items_[static_cast<size_t>(middle)], probe);
    if (c < 0) {
      lower = middle + 1;
    } else {
      upper = middle - 1;
      if (c == 0) found = true;
    }
  }
  index = lower;
  return found;
}

void TFilesList::SetSortKey(TplmSortOptions key) {
  if (key == sortKey_) return;
  sortKey_ = key;
  SortFiles();
}

// ---------------------------------------------------------------------------------------------
// TplmFileScan

namespace {

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

bool IsBlankLine(const std::string& line) {
  return std::all_of(line.begin(), line.end(), IsBlankOrControl);
}

// Closes a descriptor or a directory stream when the walk leaves a folder.
struct TDirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

TFindData FindDataOf(const std::string& name, const struct stat& st) {
  TFindData data;
  data.Name = name;
  data.Attr = AttrFromMode(st.st_mode);
  data.Mode = static_cast<uint32_t>(st.st_mode);
  data.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  data.LastWriteTime = st.st_mtime;
  data.ModifiedNs = StatTimeNs(st.st_mtim);
  data.AccessedNs = StatTimeNs(st.st_atim);
  data.ChangedNs = StatTimeNs(st.st_ctim);
  data.Device = static_cast<uint64_t>(st.st_dev);
  data.Inode = static_cast<uint64_t>(st.st_ino);
  return data;
}

}  // namespace

TplmFileScan::TplmFileScan()
    : attributes_{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted},
      attributesEx_{fsReparsePoints} {
  FileFoundHook = [this](TObject* sender, const std::string& folder, const TFindData& data, void* hookData) {
    return AddFoundFile(sender, folder, data, hookData);
  };
}

void TplmFileScan::SetSorted(TplmSortOptions value) {
  files_.SetSortKey(value);
  if (OnFinished && files_.Count() > 0) OnFinished(this, filesCount_, filesSize_);
}

void TplmFileScan::SetFileSpec(const std::vector<std::string>& lines) {
  fileSpec_ = lines;
  fileMask_.clear();
}

void TplmFileScan::SetRootDir(const std::string& value) {
  rootDir_ = AppendSlash(value);
}

void TplmFileScan::SetAttribute(TplmFileAttribute element, bool include) {
  if (include) {
    attributes_.Include(element);
  } else {
    attributes_.Exclude(element);
  }
}

namespace {

bool AnyElementMatches(TplmFileAttributes set, uint32_t attr) {
  struct Bit {
    TplmFileAttribute element;
    uint32_t mask;
  };
  static constexpr Bit bits[] = {{fsReadOnly, 0x01},    {fsHidden, 0x02},        {fsSysFile, 0x04},
                                 {fsDirectory, 0x10},   {fsArchive, 0x20},       {fsCompressed, 0x800},
                                 {fsEncrypted, 0x4000}, {fsReparsePoints, 0x400}};
  if (set.Has(fsZeroAttr) && (attr == 0 || attr == 0x80)) return true;
  for (const Bit& b : bits) {
    if (set.Has(b.element) && (attr & b.mask) != 0) return true;
  }
  return false;
}

}  // namespace

bool TplmFileScan::IsAttrIncluded(uint32_t attr) const {
  if ((attr & 0x2000) != 0) return true;  // not content indexed: always taken
  return AnyElementMatches(attributes_, attr);
}

bool TplmFileScan::IsAttrExcluded(uint32_t attr) const {
  return AnyElementMatches(attributesEx_, attr);
}

void TplmFileScan::CancelScan() {
  if (CancelFlagPtr != nullptr) *CancelFlagPtr = true;
}

void TplmFileScan::Skip(const std::string& path, TScanSkip reason, const std::string& detail) {
  if (OnScanSkip) OnScanSkip(this, path, reason, detail);
}

void TplmFileScan::Scan() {
  files_.ClearFileObjects();
  filesCount_ = 0;
  filesSize_ = 0;
  if (CancelFlagPtr != nullptr) *CancelFlagPtr = false;
  // The finishing event must run also when the walk raises; a handler that raises then cannot
  // replace the walk's own exception.
  try {
    if (!fileMask_.empty()) {
      if (rootDir_.empty() || !DirExists(rootDir_)) {
        if (OnFinished) OnFinished(this, filesCount_, filesSize_);
        return;
      }
      TMaskCollection masks;
      ParseMaskList(masks, fileMask_);
      ScanRoot(rootDir_, masks);
    } else {
      ScanFileSpec();
    }
  } catch (...) {
    if (OnFinished) {
      try {
        OnFinished(this, filesCount_, filesSize_);
      } catch (...) {
      }
    }
    throw;
  }
  if (OnFinished) OnFinished(this, filesCount_, filesSize_);
}

// Drops blank lines, takes a line that names one existing file literally (so brackets and other
// mask characters in a real file name match that name), and drops, with a report, a line whose
// name part is no valid mask, so that one bad line does not end the whole scan.
void TplmFileScan::PrepareLines() {
  for (size_t i = fileSpec_.size(); i-- > 0;) {
    if (IsBlankLine(fileSpec_[i])) fileSpec_.erase(fileSpec_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const std::string cwd = AppendSlash(GetCurrentDir());
  for (size_t i = 0; i < fileSpec_.size();) {
    std::string& line = fileSpec_[i];
    const std::string folder = ExtractFilePath(line);
    const std::string name = line.substr(folder.size());
    const std::string where = !folder.empty() ? folder : (!rootDir_.empty() ? rootDir_ : cwd);
    uint32_t attr = 0;
    if (!name.empty() && GetFileAttr(JoinPath(where, name), attr)) {
      line = folder + LiteralMask(name);
      ++i;
      continue;
    }
    try {
      const TInternalMask check(name);
      ++i;
    } catch (const EInvalidMask& e) {
      Skip(line, TScanSkip::InvalidMask, e.what());
      fileSpec_.erase(fileSpec_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TplmFileScan::ScanFileSpec() {
  PrepareLines();
  while (!fileSpec_.empty() && !Cancelled()) {
    std::string folder = ExtractFilePath(fileSpec_[0]);
    std::vector<std::string> maskTexts{fileSpec_[0].substr(folder.size())};
    if (folder.empty()) folder = rootDir_;
    if (folder.empty()) folder = AppendSlash(GetCurrentDir());

    for (size_t i = 1; i < fileSpec_.size();) {
      const std::string lineFolder = ExtractFilePath(fileSpec_[i]);
      if (lineFolder.empty() || lineFolder != folder) {
        ++i;
        continue;
      }
      const std::string name = fileSpec_[i].substr(lineFolder.size());
      bool covered = false;
      for (std::string& m : maskTexts) {
        if (MatchesMaskText(name, m)) {  // the existing mask covers the new name
          covered = true;
          break;
        }
        if (MatchesMaskText(m, name)) {  // the new name, read as a mask, covers the existing one
          m = name;
          covered = true;
          break;
        }
      }
      if (!covered) maskTexts.push_back(name);
      fileSpec_.erase(fileSpec_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    TMaskCollection masks;
    BuildMasks(masks, maskTexts);
    rootDir_ = folder;
    if (OnRootDirChange) OnRootDirChange(this, folder);
    fileSpec_.erase(fileSpec_.begin());
    ScanRoot(folder, masks);
  }
}

void TplmFileScan::ScanRoot(const std::string& folder, const TMaskCollection& masks) {
  const TMaskCollection* previous = masks_;
  masks_ = &masks;
  try {
    // This system has one tree of folders: "all drives" is the tree from "/".
    ScanDirectory(scanOptions_ == soScanDrvs ? std::string("/") : folder);
  } catch (...) {
    masks_ = previous;
    throw;
  }
  masks_ = previous;
}

// Walks the tree of a root folder. The root itself may be a symbolic link (a source the user
// named); below it no link to a folder is followed.
void TplmFileScan::ScanDirectory(const std::string& dir) {
  const std::string root = AppendSlash(dir);
  if (recurseDirs_ && OnRecurseDir) OnRecurseDir(this, root);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Skip(root, TScanSkip::UnreadableFolder, std::strerror(errno));
    return;
  }
  struct stat st {};
  const bool haveStat = fstat(fd, &st) == 0;
  if (!haveStat) st = {};
  const bool holdsFiles = WalkFolder(fd, root);
  // An empty folder reaches the hook as a folder entry with its own path: subfolders are offered
  // when their parent lists them, the root here, after its listing.
  if (IncludeDirEntries && haveStat && !Cancelled()) {
    TFindData data = FindDataOf(ExtractFileName(ExcludeTrailingSlash(root)), st);
    data.TreeHoldsNoFiles = !holdsFiles;
    CheckFoundEntry(root, data);
  }
}

// Lists one folder (fd is owned and closed here), descending into subfolders as they are met.
// Returns true when the folder's tree holds a file: the one walk tells every folder whether it is
// empty, bottom-up, instead of a walk of each subtree again per folder.
bool TplmFileScan::WalkFolder(int fd, const std::string& dir) {
  std::unique_ptr<DIR, TDirCloser> listing(fdopendir(fd));
  if (!listing) {
    const int error = errno;
    ::close(fd);
    Skip(dir, TScanSkip::UnreadableFolder, std::strerror(error));
    return false;
  }
  bool holdsFiles = false;
  const int dfd = dirfd(listing.get());
  while (!Cancelled()) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) Skip(dir, TScanSkip::UnreadableFolder, std::strerror(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;

    struct stat st {};
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Skip(dir + name, TScanSkip::Unreadable, std::strerror(errno));
    } else if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (fstatat(dfd, name.c_str(), &target, 0) != 0) {
        Skip(dir + name, TScanSkip::BrokenLink, std::strerror(errno));
      } else if (S_ISDIR(target.st_mode)) {
        Skip(dir + name, TScanSkip::FolderLink);
      } else if (!S_ISREG(target.st_mode)) {
        Skip(dir + name, TScanSkip::SpecialFile);
      } else {
        holdsFiles = true;
        CheckFoundEntry(dir, FindDataOf(name, target));
      }
    } else if (S_ISREG(st.st_mode)) {
      holdsFiles = true;
      CheckFoundEntry(dir, FindDataOf(name, st));
    } else if (S_ISDIR(st.st_mode)) {
      TFindData data = FindDataOf(name, st);
      const std::string sub = dir + name + "/";
      const bool descend = recurseDirs_ && ((data.Attr & 0x02) == 0 || includeHiddenDirs_);
      bool subHoldsFiles = false;
      if (descend && !Cancelled()) {
        if (OnRecurseDir) OnRecurseDir(this, sub);
        const int subFd = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (subFd < 0) {
          Skip(sub, TScanSkip::UnreadableFolder, std::strerror(errno));
        } else {
          subHoldsFiles = WalkFolder(subFd, sub);
        }
      } else if (!descend && IncludeDirEntries) {
        subHoldsFiles = !DirHasNoFiles(sub);  // not walked: its tree is looked at once, here
      }
      holdsFiles = holdsFiles || subHoldsFiles;
      if (IncludeDirEntries && !Cancelled()) {
        data.TreeHoldsNoFiles = !subHoldsFiles;
        CheckFoundEntry(sub, data);
      }
    } else {
      Skip(dir + name, TScanSkip::SpecialFile);
    }
    if (UiTurn) UiTurn();
  }
  return holdsFiles;
}

void TplmFileScan::CheckFoundEntry(const std::string& folder, const TFindData& data) {
  if (!IsAttrIncluded(data.Attr) || IsAttrExcluded(data.Attr)) return;
  if (data.IsDirectory()) {
    if (updateList_ && FileFoundHook) FileFoundHook(this, folder, data, HookData);
    return;
  }
  if (masks_ == nullptr || !MatchesAnyMask(data.Name, *masks_)) return;
  if (updateList_ && FileFoundHook) {
    if (!FileFoundHook(this, folder, data, HookData)) return;
    ++filesCount_;
    filesSize_ += data.Size;
    if (OnScanFile) OnScanFile(this, data.Name, filesCount_, filesSize_);
  } else {
    ++filesCount_;
    filesSize_ += data.Size;
  }
}

bool TplmFileScan::AddFoundFile(TObject* /*Sender*/, const std::string& Folder, const TFindData& FindData,
                                void* /*HookData*/) {
  auto object = std::make_unique<TFileObject>();
  if (FindData.IsDirectory()) {
    object->FilePath = Folder;
  } else {
    object->FileName = FindData.Name;
    object->FilePath = AppendSlash(Folder);
  }
  object->SizeLow = FindData.SizeLow();
  object->SizeHigh = FindData.SizeHigh();
  object->Attr = FindData.Attr;
  object->DosDateTime = LocalDosDateTime(FindData.LastWriteTime);
  files_.AddFileObject(std::move(object));
  return true;
}

}  // namespace plm
