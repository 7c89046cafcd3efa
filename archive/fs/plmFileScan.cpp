#include "fs/plmFileScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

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

std::string SpecialKind(uint32_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

int SkipErrorCode(TScanSkip why) {
  switch (why) {
    case TScanSkip::InvalidMask:
      return E_INVALIDNAME;
    case TScanSkip::UnreadableFolder:
    case TScanSkip::Unreadable:
    case TScanSkip::OpenFailed:
      return E_OPEN;
    case TScanSkip::ReadFailed:
    case TScanSkip::Changing:
      return E_READ;
    case TScanSkip::NoMatch:
      return E_FILENOTFOUND;
    case TScanSkip::FolderLink:
    case TScanSkip::BrokenLink:
    case TScanSkip::SpecialFile:
    case TScanSkip::FolderLoop:
      break;
  }
  return 0;
}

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

// One folder of the walk: the entries of its listing not looked at yet, its identity, the length
// of its path, whether its tree holds a file so far, and (below the root) its own entry, offered
// once its tree has been walked.
struct TplmFileScan::TWalkFrame {
  std::vector<std::string> Names;
  size_t Next = 0;
  std::pair<uint64_t, uint64_t> Id;  // device and inode
  size_t PathLength = 0;
  bool HoldsFiles = false;
  TFindData Entry;
};

// The walk of one root: the folders from the root down to the one in hand, that folder's path and
// its descriptor (the only one the walk holds), and the identities of the folders in hand.
struct TplmFileScan::TWalk {
  std::vector<TWalkFrame> Stack;
  std::string Path;  // the folder on top of the stack, with "/"
  int Fd = -1;
  std::set<std::pair<uint64_t, uint64_t>> Ids;

  ~TWalk() { SetFd(-1); }
  void SetFd(int fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = fd;
  }
};

// Walks the tree below a folder (fd is owned and closed here), descending into subfolders as they
// are met. The folders in hand are a list on the heap and the walk holds one descriptor, however
// deep the tree: it goes back up through "..", checked to be the folder it left. Returns true when
// the tree holds a file: the one walk tells every folder whether it is empty, bottom-up, instead of
// a walk of each subtree again per folder.
bool TplmFileScan::WalkFolder(int fd, const std::string& root) {
  TWalk walk;
  walk.Path = root;
  walk.SetFd(fd);
  if (!PushFolder(walk, TFindData{})) return false;
  bool rootHoldsFiles = false;
  while (!walk.Stack.empty() && !Cancelled()) {
    TWalkFrame& top = walk.Stack.back();
    if (top.Next == top.Names.size()) {
      if (walk.Stack.size() == 1) rootHoldsFiles = top.HoldsFiles;
      PopFolder(walk);
      continue;
    }
    const std::string name = std::move(top.Names[top.Next++]);
    // A folder walked now gives its turn once its tree is done.
    if (!WalkEntry(walk, name) && UiTurn) UiTurn();
  }
  return rootHoldsFiles;
}

// Lists the folder of walk.Fd and puts it on top of the walk; false (reported) when it cannot.
bool TplmFileScan::PushFolder(TWalk& walk, const TFindData& entry) {
  struct stat st {};
  const int listFd = ::fstat(walk.Fd, &st) == 0 ? ::dup(walk.Fd) : -1;
  std::unique_ptr<DIR, TDirCloser> listing(listFd >= 0 ? fdopendir(listFd) : nullptr);
  if (!listing) {
    const int error = errno;
    if (listFd >= 0) ::close(listFd);
    Skip(walk.Path, TScanSkip::UnreadableFolder, std::strerror(error));
    return false;
  }
  TWalkFrame frame;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) Skip(walk.Path, TScanSkip::UnreadableFolder, std::strerror(errno));
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      frame.Names.emplace_back(entry->d_name);
  }
  frame.Id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  frame.PathLength = walk.Path.size();
  frame.Entry = entry;
  walk.Ids.insert(frame.Id);
  walk.Stack.push_back(std::move(frame));
  return true;
}

// Ends the folder on top of the walk and goes back to its parent: the parent learns whether the
// folder's tree holds a file, and the folder's own entry is offered.
void TplmFileScan::PopFolder(TWalk& walk) {
  TWalkFrame done = std::move(walk.Stack.back());
  walk.Stack.pop_back();
  walk.Ids.erase(done.Id);
  if (walk.Stack.empty()) return;
  const std::string folder = walk.Path;
  walk.Path.resize(walk.Stack.back().PathLength);
  if (walk.Fd >= 0 && !BackToParent(walk)) {
    // The tree moved while it was walked: what is left of it is not listed.
    Skip(walk.Path, TScanSkip::UnreadableFolder, "it was moved while it was read");
    for (TWalkFrame& frame : walk.Stack) {
      frame.Next = frame.Names.size();
      frame.HoldsFiles = true;  // not known: no folder is taken for an empty one
    }
  }
  walk.Stack.back().HoldsFiles = walk.Stack.back().HoldsFiles || done.HoldsFiles;
  if (IncludeDirEntries && !Cancelled()) {
    done.Entry.TreeHoldsNoFiles = !done.HoldsFiles;
    CheckFoundEntry(folder, done.Entry);
  }
  if (UiTurn) UiTurn();
}

// Opens the folder on top of the walk again, through ".." of the folder just left or else by its
// path; true when the folder opened is the one the walk left.
bool TplmFileScan::BackToParent(TWalk& walk) {
  const auto same = [&](int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 &&
           std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)) ==
               walk.Stack.back().Id;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = attempt == 0 ? ::openat(walk.Fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : ::open(walk.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (same(fd)) {
      walk.SetFd(fd);
      return true;
    }
    if (fd >= 0) ::close(fd);
  }
  walk.SetFd(-1);
  return false;
}

bool TplmFileScan::WantsFile(const std::string& name) const {
  return masks_ != nullptr && MatchesAnyMask(name, *masks_);
}

// One entry of the folder on top of the walk. True when it is a folder that is walked now (it is
// then on top of the walk).
bool TplmFileScan::WalkEntry(TWalk& walk, const std::string& name) {
  if (walk.Fd < 0) return false;
  const int dfd = walk.Fd;
  const std::string& path = walk.Path;
  TWalkFrame& top = walk.Stack.back();
  struct stat st {};
  if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since the folder was listed: nothing to store.
    if (errno != ENOENT) Skip(path + name, TScanSkip::Unreadable, std::strerror(errno));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    // What is left out is told only where the walk would have taken it: a link to a folder where
    // folders are walked, any other link whose name the masks take.
    struct stat target {};
    if (fstatat(dfd, name.c_str(), &target, 0) != 0) {
      if (WantsFile(name)) Skip(path + name, TScanSkip::BrokenLink, std::strerror(errno));
    } else if (S_ISDIR(target.st_mode)) {
      if (recurseDirs_) Skip(path + name, TScanSkip::FolderLink);
    } else if (!S_ISREG(target.st_mode)) {
      if (WantsFile(name)) Skip(path + name, TScanSkip::SpecialFile, SpecialKind(target.st_mode));
    } else {
      top.HoldsFiles = true;
      CheckFoundEntry(path, FindDataOf(name, target));
    }
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    top.HoldsFiles = true;
    CheckFoundEntry(path, FindDataOf(name, st));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (WantsFile(name)) Skip(path + name, TScanSkip::SpecialFile, SpecialKind(st.st_mode));
    return false;
  }

  TFindData data = FindDataOf(name, st);
  const std::string sub = path + name + "/";
  const bool descend = recurseDirs_ && ((data.Attr & 0x02) == 0 || includeHiddenDirs_);
  bool subHoldsFiles = false;
  if (descend && !Cancelled()) {
    if (walk.Ids.count({data.Device, data.Inode}) != 0) {
      // A folder mounted inside itself: its tree is being walked already.
      Skip(sub, TScanSkip::FolderLoop);
      subHoldsFiles = true;
    } else {
      if (OnRecurseDir) OnRecurseDir(this, sub);
      const int subFd = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (subFd < 0) {
        Skip(sub, TScanSkip::UnreadableFolder, std::strerror(errno));
      } else {
        const int parentFd = walk.Fd;
        walk.Fd = subFd;
        walk.Path = sub;
        if (PushFolder(walk, data)) {
          ::close(parentFd);
          return true;
        }
        ::close(subFd);
        walk.Fd = parentFd;
        walk.Path.resize(walk.Stack.back().PathLength);
      }
    }
  } else if (!descend && IncludeDirEntries) {
    subHoldsFiles = !DirHasNoFiles(sub);  // not walked: its tree is looked at once, here
  }
  TWalkFrame& back = walk.Stack.back();
  back.HoldsFiles = back.HoldsFiles || subHoldsFiles;
  if (IncludeDirEntries && !Cancelled()) {
    data.TreeHoldsNoFiles = !subHoldsFiles;
    CheckFoundEntry(sub, data);
  }
  return false;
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
