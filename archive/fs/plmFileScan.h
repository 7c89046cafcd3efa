// The file scanner: walks folders and hands every entry that passes the attribute test and the
// mask test to a per-entry hook. By default the hook collects the entries in a sortable list; the
// writer installs its own hook and learns, one file at a time, which files a backup set includes.
//
// On this system: "." and ".." are skipped, every other folder (dot folders too) is walked. A
// symbolic link to a folder is not descended (so link loops cannot trap the walk); a symbolic
// link to a file stands for the file it points to. FIFOs, sockets, devices and broken links are
// skipped. Whatever is skipped for a reason the user should hear of (a folder that cannot be
// read, a broken link, a source line whose mask is invalid ...) is reported through OnScanSkip.
// Folder names compare byte for byte; masks match without regard to the case of ASCII letters.
//
// The walk keeps the folders in hand in a list on the heap and holds one descriptor, so that no
// depth of folders grows the stack or runs the process out of descriptors.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmEvents.h"
#include "fs/plmMasks.h"

namespace plm {

enum TfsScanOptions : uint8_t { soScanDir = 0, soScanDrvs = 1 };

enum TplmSortOptions : uint8_t {
  soUnsort = 0,
  soByName = 1,
  soByType = 2,
  soBySize = 3,
  soByTime = 4,
  soByPath = 5
};

// What the scanner knows of one directory entry (this system's find record).
struct TFindData {
  std::string Name;          // the entry's name, without its folder
  uint32_t Attr = 0;         // attribute word: 0x10 folder; 0x20 file, plus 0x01 when read-only
  uint32_t Mode = 0;         // st_mode (a link to a file: the file's)
  int64_t Size = 0;          // a link to a file: the size of the file it points to
  time_t LastWriteTime = 0;  // seconds since the epoch
  // Modification, access and status-change times in nanoseconds since the epoch.
  int64_t ModifiedNs = 0;
  int64_t AccessedNs = 0;
  int64_t ChangedNs = 0;
  // The file's identity (of the file a link points to), so that a caller can
  // tell a file it must never take (its own archive) without asking again.
  uint64_t Device = 0;
  uint64_t Inode = 0;
  // A folder entry: its tree holds no file (a regular file, or a link to one), whatever the masks
  // and attributes say. The walk learns it from the folder's own listing, bottom-up.
  bool TreeHoldsNoFiles = false;

  bool IsDirectory() const { return (Attr & 0x10) != 0; }
  uint32_t SizeLow() const { return static_cast<uint32_t>(static_cast<uint64_t>(Size)); }
  uint32_t SizeHigh() const { return static_cast<uint32_t>(static_cast<uint64_t>(Size) >> 32); }
};

// One entry the default hook collected.
struct TFileObject {
  std::string FileName;  // empty for a folder
  std::string FilePath;  // the folder holding the file, or the folder itself; ends in "/"
  uint32_t SizeLow = 0;
  uint32_t SizeHigh = 0;
  uint32_t Attr = 0;
  uint32_t DosDateTime = 0;  // last write as a local DOS date-time

  int64_t Size() const { return static_cast<int64_t>((static_cast<uint64_t>(SizeHigh) << 32) | SizeLow); }
};

// A sortable list that owns its objects.
class TFilesList {
 public:
  bool CaseSensitive = false;

  int Count() const { return static_cast<int>(items_.size()); }
  const TFileObject& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }

  // Appends (unsorted) or inserts at the sorted place, before objects that compare equal.
  int AddFileObject(std::unique_ptr<TFileObject> object);
  // An index outside the list is ignored.
  void DeleteFileObject(int index);
  void ClearFileObjects() { items_.clear(); }
  void SortFiles();
  // -1, 0 or 1 by the sort key (ascending); 0 for soUnsort.
  int CompareFiles(const TFileObject& a, const TFileObject& b) const;
  // Binary search: index of the first object not below the probe; True when an equal one exists.
  bool FindInsertPos(const TFileObject& probe, int& index) const;
  TplmSortOptions SortKey() const { return sortKey_; }
  // Stores a new key and sorts; nothing when the key is unchanged.
  void SetSortKey(TplmSortOptions key);

 private:
  std::vector<std::unique_ptr<TFileObject>> items_;
  TplmSortOptions sortKey_ = soUnsort;
};

// Why an entry or a source line was left out. The first seven come from the scan; the writer adds
// the next three for a file it found but could not store, and the last for a line that took in none.
enum class TScanSkip : uint8_t {
  UnreadableFolder,  // a folder (or a source folder) that cannot be listed
  InvalidMask,       // a source line whose name part is not a valid mask (Detail: the message)
  FolderLink,        // a symbolic link to a folder: not descended
  BrokenLink,        // a symbolic link that leads nowhere, or a loop of links
  SpecialFile,       // a FIFO, socket or device (Detail: which)
  FolderLoop,        // a folder mounted inside itself: its tree is walked once
  Unreadable,        // an entry whose details cannot be read
  OpenFailed,        // a file that cannot be opened (it is locked, or it vanished since the scan)
  ReadFailed,        // a file whose data cannot be read whole
  Changing,          // a file that changed each time it was read
  NoMatch,           // a source line that matches no file (the file it names is gone)
};

// A skip the user must hear of as a failure: a source that should have been stored and was not.
// Links to folders, broken links and special files are left out by design.
constexpr bool IsSkipFailure(TScanSkip why) {
  return why != TScanSkip::FolderLink && why != TScanSkip::BrokenLink && why != TScanSkip::SpecialFile &&
         why != TScanSkip::FolderLoop;
}

// What a file that is neither a regular file, a folder nor a link is, from its st_mode: "a FIFO",
// "a socket", "a character device", "a block device".
std::string SpecialKind(uint32_t mode);

// The engine's error code of a failure (E_INVALIDNAME, E_OPEN, E_READ or E_FILENOTFOUND); 0 for a
// skip by design.
int SkipErrorCode(TScanSkip why);

using TOnFinishedEvent = std::function<void(TObject* Sender, int FilesCount, int64_t FilesSize)>;
using TOnRootDirChange = std::function<void(TObject* Sender, const std::string& Dir)>;
using TOnScanSkip = std::function<void(TObject* Sender, const std::string& Path, TScanSkip Reason,
                                       const std::string& Detail)>;
// The per-entry hook: Folder ends in "/" (for a folder entry it is that folder itself). Returns
// True when it accepted a file; the result is ignored for a folder entry. A folder entry is offered
// once its tree has been walked, so that TreeHoldsNoFiles is known.
using TFileFoundHook = std::function<bool(TObject* Sender, const std::string& Folder,
                                          const TFindData& FindData, void* HookData)>;

class TplmFileScan : public TObject {
 public:
  TplmFileScan();
  ~TplmFileScan() override = default;
  TplmFileScan(const TplmFileScan&) = delete;
  TplmFileScan& operator=(const TplmFileScan&) = delete;

  // --- Published properties
  TplmSortOptions Sorted() const { return files_.SortKey(); }
  // Sorts the list by the key; then OnFinished when the list is not empty.
  void SetSorted(TplmSortOptions value);
  // Source lines: a folder part and a name mask ("/data/*.txt"). Scan consumes them.
  std::vector<std::string>& FileSpec() { return fileSpec_; }
  // Copies the lines and empties FileMask.
  void SetFileSpec(const std::vector<std::string>& lines);
  TplmFileAttributes Attributes() const { return attributes_; }
  void SetAttributes(TplmFileAttributes value) { attributes_ = value; }
  TplmFileAttributes AttributesEx() const { return attributesEx_; }
  void SetAttributesEx(TplmFileAttributes value) { attributesEx_ = value; }
  bool IncludeHiddenDirs() const { return includeHiddenDirs_; }
  void SetIncludeHiddenDirs(bool value) { includeHiddenDirs_ = value; }
  bool UpdateList() const { return updateList_; }
  void SetUpdateList(bool value) { updateList_ = value; }
  TfsScanOptions ScanOptions() const { return scanOptions_; }
  void SetScanOptions(TfsScanOptions value) { scanOptions_ = value; }
  const std::string& RootDir() const { return rootDir_; }
  // Stores the folder with a trailing "/" (an empty value stays empty).
  virtual void SetRootDir(const std::string& value);
  bool RecurseDirs() const { return recurseDirs_; }
  void SetRecurseDirs(bool value) { recurseDirs_ = value; }

  TOnScanFileEvent OnScanFile;
  TOnFinishedEvent OnFinished;
  TOnRootDirChange OnRootDirChange;
  TOnRecurseDir OnRecurseDir;
  TOnScanSkip OnScanSkip;

  // --- Public state
  // Comma-separated masks matched in RootDir; while empty, Scan works from FileSpec.
  const std::string& FileMask() const { return fileMask_; }
  void SetFileMask(const std::string& value) { fileMask_ = value; }
  int FilesCount() const { return filesCount_; }
  int64_t FilesSize() const { return filesSize_; }
  TFilesList& FilesList() { return files_; }

  TFileFoundHook FileFoundHook;  // default: AddFoundFile
  void* HookData = nullptr;
  bool IncludeDirEntries = false;
  bool* CancelFlagPtr = &cancel_;  // default: the scanner's own flag
  std::function<void()> UiTurn;    // gives the user interface a turn after every entry

  // --- Operations
  // Runs a whole scan; always ends with OnFinished (also when an exception leaves).
  virtual void Scan();
  // Sets the flag CancelFlagPtr points to; the walk stops at its next test.
  virtual void CancelScan();
  // Walks one root with the masks: the folder tree (soScanDir) or the whole file system.
  virtual void ScanRoot(const std::string& folder, const TMaskCollection& masks);
  // The default hook: collects the entry as a TFileObject.
  virtual bool AddFoundFile(TObject* Sender, const std::string& Folder, const TFindData& FindData,
                            void* HookData);
  void SetAttribute(TplmFileAttribute element, bool include);

  // The attribute tests, for an attribute word.
  bool IsAttrIncluded(uint32_t attr) const;
  bool IsAttrExcluded(uint32_t attr) const;

 private:
  void ScanFileSpec();
  void PrepareLines();
  void ScanDirectory(const std::string& dir);
  struct TWalkFrame;
  struct TWalk;
  bool WalkFolder(int fd, const std::string& root);
  bool PushFolder(TWalk& walk, const TFindData& entry);
  void PopFolder(TWalk& walk);
  bool BackToParent(TWalk& walk);
  bool WalkEntry(TWalk& walk, const std::string& name);
  // The masks of the root in hand take a file of that name.
  bool WantsFile(const std::string& name) const;
  void CheckFoundEntry(const std::string& folder, const TFindData& data);
  void Skip(const std::string& path, TScanSkip reason, const std::string& detail = {});
  bool Cancelled() const { return CancelFlagPtr != nullptr && *CancelFlagPtr; }

  TFilesList files_;
  std::vector<std::string> fileSpec_;
  TplmFileAttributes attributes_;
  TplmFileAttributes attributesEx_;
  bool includeHiddenDirs_ = false;
  bool updateList_ = true;
  TfsScanOptions scanOptions_ = soScanDir;
  std::string rootDir_ = "/";
  bool recurseDirs_ = true;
  std::string fileMask_ = "*";
  int filesCount_ = 0;
  int64_t filesSize_ = 0;
  bool cancel_ = false;
  const TMaskCollection* masks_ = nullptr;
};

}  // namespace plm
