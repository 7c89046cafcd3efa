// Collecting the files FileSpec names and queueing them against the old
// archive's entries.
#include <sys/stat.h>

#include "base/plmDosTime.h"
#include "base/plmPaths.h"
#include "fs/plmFileUtil.h"
#include "writer/plmCompress.h"

namespace plm {

void TCompressClass::SetUpQueue(TFileQueue& queue, TCompressHeaderObj& list, uint8_t* headerTemplate) {
  queue.Switch = Switch;
  queue.ArchiveIsNew = ArchiveIsNew;
  queue.OldHeldBack = carryOld_;
  queue.EncryptHeaders = EncryptHeaders();
  queue.EncryptionMethod = EncryptionMethod();
  queue.HeaderTemplate = headerTemplate;
  queue.NewFileName = renameText_;
  queue.GetEntryInfo = [this, &list](int i) { return GetEntryInfo(list, i); };
  queue.SetEntryInfo = [this](std::vector<uint8_t>& b, const TEntryInfo& e) { SetEntryInfo(b, e); };
  queue.ReplaceFile = [this](const std::string& stored, const TFoundFile& found, const TEntryInfo& old,
                             uint32_t oldAttr) {
    if (!OnReplaceFile) {
      DoError(stored, "OnReplaceFile", CurrentVolume(), E_REQUIREDEVENT);
      return false;
    }
    bool replace = false;
    OnReplaceFile(this, stored, found.Path(), DosStampToDateTime(old.DosDateTime),
                  DosStampToDateTime(found.DosDateTime), old.Size, found.Size, static_cast<int>(oldAttr),
                  static_cast<int>(found.Attributes), replace);
    return replace;
  };
  if (OnRenameDupeFile)
    queue.RenameDupeFile = [this](const std::string& name, std::string& newName, bool& rename) {
      OnRenameDupeFile(this, name, newName, rename);
    };
}

void TCompressClass::SetUpScan(TplmFileScan& scan, const TCompressHeaderObj& list) {
  scan.SetUpdateList(true);
  scan.SetFileSpec(FileSpec());
  TplmFileAttributes attrs = Attributes();
  if (StoreEmptySubDirs) attrs.Include(fsDirectory);
  scan.SetAttributes(attrs);
  scan.SetAttributesEx(AttributesEx());
  scan.SetScanOptions(soScanDir);
  scan.SetRootDir(RelativeDir == byList ? names_.BaseDir : std::string());
  scan.IncludeDirEntries = StoreEmptySubDirs;
  scan.SetRecurseDirs(RecurseDirs());
  scan.SetIncludeHiddenDirs(IncludeHiddenDirs());
  scan.CancelFlagPtr = CancelFlagPtr();
  scan.UiTurn = UiTurn;
  scan.OnRootDirChange = [this](TObject*, const std::string& dir) { names_.BaseDir = dir; };
  if (OnFileScanStatus)
    scan.OnScanFile = [this](TObject*, const std::string& f, int n, int64_t s) {
      OnFileScanStatus(this, f, n, s);
    };
  if (OnRecurseDir) scan.OnRecurseDir = [this](TObject*, const std::string& d) { OnRecurseDir(this, d); };
  scan.OnScanSkip = [this, &list](TObject*, const std::string& path, TScanSkip why,
                                  const std::string& detail) {
    lines_.Skipped(path, why);
    oldCopyKept_ = NoteUnread(list, path, why);
    SkipSource(path, why, detail, path);
    oldCopyKept_ = false;
  };
}

bool TCompressClass::ScanFileFound(TFileQueue& queue, TCompressHeaderObj& list, const std::string& folder,
                                   const TFindData& data) {
  if (data.IsDirectory() && !(StoreEmptySubDirs && data.TreeHoldsNoFiles)) return false;
  const std::string path = data.IsDirectory() ? folder : folder + data.Name;
  // The archive and the run's own output are never their own sources.
  if (!data.IsDirectory()) {
    lines_.FileFound(folder, data.Name);
    if (archiveIno_ != 0 && data.Device == archiveDev_ && data.Inode == archiveIno_) return false;
    if (lockIno_ != 0 && data.Device == lockDev_ && data.Inode == lockIno_) return false;
    if (output_ != nullptr && output_->IsOutputFile(data.Device, data.Inode)) return false;
    if (ownIds_.count({data.Device, data.Inode}) != 0) return false;
  }
  if (!ExcludeSpec().empty() && IsExcluded(ExcludeSpec(), RecurseDirs(), folder,
                                           data.IsDirectory() ? std::string() : data.Name, data.Attr)) {
    if (OnExcludeFile) OnExcludeFile(this, path);
    return true;  // still counted by the scanner
  }
  TFoundFile found;
  found.Folder = folder;
  found.Name = data.IsDirectory() ? std::string() : data.Name;
  found.IsFolder = data.IsDirectory();
  found.Size = data.Size;
  found.DosDateTime = LocalDosDateTime(data.LastWriteTime);
  found.ModifiedNs = data.ModifiedNs;
  found.Attributes = data.Attr;
  found.Mode = data.Mode;
  // Only a file that goes into the archive claims its stored name. An old entry whose source is not
  // known, and that several rows could have made, goes only to a file that has not changed since
  // (nothing of another file is lost).
  const struct {
    TCompressHeaderObj& List;
    const TFoundFile& Found;
    bool IgnoreAttributes;
  } file{list, found, queue.IgnoreAttributes};
  const auto unchangedSince = [this, &file](const std::string& name) {
    const int i = file.List.IndexOf(name);
    return i >= 0 && file.List.GetFileInfo(i).OldPackedSize >= 0 &&
           IsUnchanged(file.Found, GetEntryInfo(file.List, i), file.IgnoreAttributes);
  };
  TStoredNameClaims::TReport claim;
  FCurrentFile = names_.StoredName(path, unchangedSince, &claim);
  if (!claim.Taken.empty() && OnNameTaken) OnNameTaken(this, path, claim.Taken, FCurrentFile);
  queue.QueueFile(found, FCurrentFile, static_cast<int>(names_.BaseDir.size()),
                  claim.Left.empty() ? -1 : list.IndexOf(claim.Left));
  return true;
}

void TCompressClass::CollectFiles(TStream32* in, TStream32& out, TCompressHeaderObj& list) {
  TFileQueue queue(list);
  unread_.clear();
  replaced_.clear();
  sources_.Clear();
  if (Switch != swDelete) {
    std::vector<uint8_t> templateBlock(46, 0);
    SetUpQueue(queue, list, templateBlock.data());
    KnowOwnFiles();
    lines_.Start(FileSpec(), RecurseDirs());
    // Which source made each old entry: its name is held for that file.
    sources_.Build(list, lines_.Lines(), RecurseDirs(),
                   {names_.Mode, names_.DefaultDir, names_.ExplorerBase});
    names_.Claims.Reserve(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) names_.Claims.Seed(list.Name(i), sources_.Owner(i));
    TplmFileScan scan;
    SetUpScan(scan, list);
    scan.FileFoundHook = [&](TObject*, const std::string& folder, const TFindData& data, void*) {
      return ScanFileFound(queue, list, folder, data);
    };
    try {
      scan.Scan();
    } catch (...) {
      RunTotal = ArchiveBytesLeft = scan.FilesSize();
      renameText_ = queue.NewFileName;
      throw;
    }
    RunTotal = ArchiveBytesLeft = scan.FilesSize();
    renameText_ = queue.NewFileName;
    filesQueued_ = queue.FilesQueued;
    NewestFileDate = queue.NewestFileDate;
    if (!GetCancel()) {
      replaced_ = ReplacedEntries(list);
      CarryUnread(list, replaced_);
      ReportUnmatchedLines(list, replaced_);
    }
    if (filesQueued_ && !GetCancel()) DropDisplacedEntries(list);
  }
  if (GetCancel() || (Switch != swDelete && !filesQueued_)) {
    DoError("", "", CurrentVolume(), E_NOTHINGTODO);
    list.ClearNames();
    return;
  }
  WriteEntries(in, out, list);
}

// The files the run never stores, by device and inode: OwnFiles, and the archive itself also
// when the run writes it afresh.
void TCompressClass::KnowOwnFiles() {
  ownIds_.clear();
  std::vector<std::string> files = OwnFiles;
  files.push_back(target_);
  for (const std::string& file : files) {
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ownIds_.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
}

}  // namespace plm
