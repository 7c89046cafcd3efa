// Collecting the files FileSpec names and queueing them against the old
// archive's entries.
#include <sys/stat.h>

#include <algorithm>

#include "base/plmDosTime.h"
#include "base/plmPaths.h"
#include "format/plmRecordsExtra.h"
#include "fs/plmFileUtil.h"
#include "writer/plmCompress.h"

namespace plm {

namespace {

constexpr const char* kOldCopyKept = "the copy of its last backup is kept";

}  // namespace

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

void TCompressClass::SetUpScan(TplmFileScan& scan) {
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
  scan.OnScanSkip = [this](TObject*, const std::string& path, TScanSkip why, const std::string& detail) {
    lines_.Skipped(path, why);
    SkipSource(path, why, detail, path);
  };
}

bool TCompressClass::ScanFileFound(TFileQueue& queue, const std::string& folder, const TFindData& data) {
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
  // Only a file that goes into the archive claims its stored name.
  FCurrentFile = names_.StoredName(path);
  TFoundFile found;
  found.Folder = folder;
  found.Name = data.IsDirectory() ? std::string() : data.Name;
  found.IsFolder = data.IsDirectory();
  found.Size = data.Size;
  found.DosDateTime = LocalDosDateTime(data.LastWriteTime);
  found.ModifiedNs = data.ModifiedNs;
  found.Attributes = data.Attr;
  found.Mode = data.Mode;
  queue.QueueFile(found, FCurrentFile, static_cast<int>(names_.BaseDir.size()));
  return true;
}

void TCompressClass::CollectFiles(TStream32* in, TStream32& out, TCompressHeaderObj& list) {
  TFileQueue queue(list);
  // The old entries hold their names for the files they were made from.
  for (int i = 0; i < list.Count(); ++i)
    names_.Claims.Seed(list.Name(i), ReadSourceTag(list.GetFileInfo(i).OldExtra));
  if (Switch != swDelete) {
    std::vector<uint8_t> templateBlock(46, 0);
    SetUpQueue(queue, list, templateBlock.data());
    KnowOwnFiles();
    TplmFileScan scan;
    SetUpScan(scan);
    lines_.Start(FileSpec(), RecurseDirs());
    scan.FileFoundHook = [&](TObject*, const std::string& folder, const TFindData& data, void*) {
      return ScanFileFound(queue, folder, data);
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
    if (!GetCancel()) ReportUnmatchedLines(list);
    if (filesQueued_ && !GetCancel()) DropDisplacedEntries(list);
  }
  if (GetCancel() || (Switch != swDelete && !filesQueued_)) {
    DoError("", "", CurrentVolume(), E_NOTHINGTODO);
    list.ClearNames();
    return;
  }
  WriteEntries(in, out, list);
}

// Each source line that took in no file is a failure. The entries an earlier run stored for it stay
// in the archive: an update keeps them anyway, a fresh archive carries them over.
void TCompressClass::ReportUnmatchedLines(TCompressHeaderObj& list) {
  for (const TSourceLines::TLine* line : lines_.Unmatched()) {
    const std::string marker = "\x01";
    std::string storedFolder = plm::StoredName(names_.Mode, line->Folder + marker, line->Folder,
                                               names_.DefaultDir, names_.ExplorerBase);
    storedFolder.resize(storedFolder.size() - std::min(storedFolder.size(), marker.size()));
    int kept = 0;
    for (int i = 0; i < list.Count(); ++i) {
      TCompressFileInfo& info = list.GetFileInfo(i);
      if (info.OldPackedSize < 0 || !lines_.Stores(*line, storedFolder, list.Name(i))) continue;
      if (info.Action == acDrop && carryOld_ && KeepLastCopies) info.Action = acCopy;
      if (info.Action == acCopy) ++kept;
    }
    oldCopyKept_ = kept > 0;
    SkipSource(line->Text, TScanSkip::NoMatch, "no file matches it", line->Text);
    oldCopyKept_ = false;
  }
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
