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

void TCompressClass::SetUpScan(TplmFileScan& scan, TScanNotes& notes, TEntrySources::TScanned& scanned) {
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
  scan.OnScanSkip = [this, &notes, &scanned](TObject*, const std::string& path, TScanSkip why,
                                             const std::string& detail) {
    lines_.Skipped(path, why);
    if (why == TScanSkip::UnreadableFolder || why == TScanSkip::Unreadable)
      scanned.Unread.push_back(lines_.RealPath(path));
    notes.Skipped(path, why, detail);
  };
}

bool TCompressClass::ScanFileFound(TScanNotes& notes, TEntrySources::TScanned& scanned,
                                   const std::string& folder, const TFindData& data) {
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
  found.Tag = lines_.Tag(path);
  scanned.Found(found.Tag);
  // A file an old entry records: the name its row gives it.
  if (sources_.Recorded(found.Tag))
    scanned.Named(found.Tag,
                  plm::StoredName(names_.Mode, path, names_.BaseDir, names_.DefaultDir, names_.ExplorerBase));
  notes.Found(found, static_cast<int>(names_.BaseDir.size()));
  return true;
}

void TCompressClass::QueueFound(TFileQueue& queue, TCompressHeaderObj& list, const TFoundFile& found,
                                int baseLen) {
  const std::string path = found.Path();
  names_.BaseDir = path.substr(0, static_cast<size_t>(baseLen));
  // Only a file that goes into the archive claims its stored name. An old entry whose source is not
  // known, and that several files could be the source of, goes only to a file that has not changed
  // since (nothing of another file is lost).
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
  // One file under one name once, however many of the run's rows take it there.
  if (scanned_ != nullptr && scanned_->Repeated(found.Tag) &&
      !queuedNames_.insert({found.Tag, FCurrentFile}).second)
    return;
  // The old entry of its name is its own (or records no source), or another file's that no row of
  // this run takes: the new entry replaces that.
  const int at = list.IndexOf(FCurrentFile);
  const uint64_t holder = at >= 0 && list.GetFileInfo(at).OldPackedSize >= 0 ? sources_.Owner(at).Tag : 0;
  int previous = claim.Left.empty() ? -1 : list.IndexOf(claim.Left);
  if (previous < 0) previous = FormerEntry(list, found.Tag, FCurrentFile);
  const bool own = holder == 0 || holder == found.Tag;
  // An old entry that may be the last copy of a file the run could not read stays beside the new entry
  // of the file that took its name, unless it is that file's copy and the file is unchanged since.
  const TEntryOwner& holding = sources_.Owner(at);
  const bool beside = at >= 0 && list.GetFileInfo(at).OldPackedSize >= 0 &&
                      holding.GoesBesideFor(found.Tag) &&
                      !(holding.Beside == found.Tag && unchangedSince(FCurrentFile));
  if (beside)
    besideOld_.insert(at);
  else if (at >= 0 && own)
    claimedOld_[static_cast<size_t>(at)] = 1;
  else if (at >= 0)
    takenOld_.insert(at);
  queue.QueueFile(found, FCurrentFile, baseLen, previous, own, beside);
}

int TCompressClass::FormerEntry(const TCompressHeaderObj& list, uint64_t tag, const std::string& stored) {
  if (!sources_.HasFormer(tag)) return -1;
  for (const int i : sources_.OfSource(tag)) {
    if (sources_.Holds(i) || list.Name(i) == stored || list.GetFileInfo(i).OldPackedSize < 0) continue;
    if (formerTaken_.insert(i).second) return i;
  }
  return -1;
}

void TCompressClass::QueueNoted(TFileQueue& queue, TCompressHeaderObj& list, TScanNotes& notes) {
  names_.Claims.Reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i)
    if (sources_.Named(i)) names_.Claims.Seed(list.Name(i), sources_.Owner(i));
  CopiesUnsure = carryOld_ && KeepLastCopies && sources_.UnsureOfUnread();
  notes.Replay([&](const TFoundFile& found, int baseLen) { QueueFound(queue, list, found, baseLen); },
               [&](const std::string& path, TScanSkip why, const std::string& detail) {
                 oldCopyKept_ = NoteUnread(list, path, why);
                 SkipSource(path, why, detail, path);
                 oldCopyKept_ = false;
               });
}

void TCompressClass::CollectFiles(TStream32* in, TStream32& out, TCompressHeaderObj& list) {
  TFileQueue queue(list);
  unread_.clear();
  replaced_.clear();
  formerTaken_.clear();
  claimedOld_.assign(static_cast<size_t>(list.Count()), 0);
  takenOld_.clear();
  besideOld_.clear();
  queuedNames_.clear();
  sources_.Clear();
  if (Switch != swDelete) {
    std::vector<uint8_t> templateBlock(46, 0);
    SetUpQueue(queue, list, templateBlock.data());
    KnowOwnFiles();
    lines_.Start(FileSpec(), RecurseDirs());
    names_.Claims.TagOf = [this](std::string_view path) { return lines_.Tag(path); };
    sources_.Begin(list);
    TScanNotes notes;
    TEntrySources::TScanned scanned;
    TplmFileScan scan;
    SetUpScan(scan, notes, scanned);
    scan.FileFoundHook = [&](TObject*, const std::string& folder, const TFindData& data, void*) {
      return ScanFileFound(notes, scanned, folder, data);
    };
    try {
      scan.Scan();
    } catch (...) {
      RunTotal = ArchiveBytesLeft = scan.FilesSize();
      throw;
    }
    RunTotal = ArchiveBytesLeft = scan.FilesSize();
    // Which source made each old entry, against everything the scan found and could not read.
    scanned.Unmatched = lines_.Unmatched();
    scanned.Fresh = carryOld_;
    sources_.Build(lines_, RecurseDirs(), {names_.Mode, names_.DefaultDir, names_.ExplorerBase}, scanned);
    scanned_ = &scanned;
    struct Forget {
      TCompressClass* self;
      ~Forget() { self->scanned_ = nullptr; }
    } forget{this};
    QueueNoted(queue, list, notes);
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
