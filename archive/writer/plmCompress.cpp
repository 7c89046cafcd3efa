#include "writer/plmCompress.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "crypto/plmAes.h"
#include "fs/plmDiskManager.h"
#include "fs/plmFileUtil.h"
#include "fs/plmRunTempFile.h"
#include "streams/plmStreamsBuffered.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsTemp.h"
#include "writer/plmRunOutput.h"

namespace plm {

bool TMovedSource::Unchanged() const {
  TFileState now;
  return TFileState::OfPath(Path, now) && now.SameVersion(State);
}

TCompressClass::TCompressClass() {
  std::vector<std::string> types;
  DefaultStoredTypes(types);
  SetStoreFilesOfType(types);
  FArcType = atZip;
  SetCompressMethod(cmDeflate);
}

bool TCompressClass::IsSupportedMethod(TCompressMethod method) const {
  return method == cmStore || method == cmDeflate || method == cmBz2;
}

TCompressClass::~TCompressClass() = default;

void TCompressClass::SetArchiveFile(const std::string& value) {
  std::string v = value;
  for (auto& c : v)
    if (c == '\\') c = '/';
  if (!v.empty() && ExtractFileExt(v).empty()) v += defaultExt_;
  FArchiveFile = v;
  ArchiveIsNew = !FileExistsEx(v);
  if (GetCancel()) *CancelFlagPtr() = false;
}

void TCompressClass::SetDefaultExt(const std::string& value) {
  const std::string old = defaultExt_;
  std::string v = value;
  if (v.empty() || v == ".") {
    v = ".zip";
  } else {
    if (v.find('.') == std::string::npos) v = "." + v;
    v = LowerCase(v.substr(0, 4));
  }
  defaultExt_ = v;
  if (FArchiveFile.empty()) return;
  const std::string ext = ExtractFileExt(FArchiveFile);
  if (ext.empty())
    FArchiveFile += v;
  else if (SameText(ext, old))
    FArchiveFile = ChangeFileExt(FArchiveFile, v);
}

int TCompressClass::CompressHere() {
  // WinZip AES is written as chosen. PKWARE strong encryption is not written, and the traditional
  // cipher in its place would weaken the archive without a word: refused.
  if (!Password().empty() && Switch != swDelete && Switch != swRead &&
      !IsWritableEncryption(EncryptionMethod())) {
    DoError(FArchiveFile, "EncryptionMethod", "", E_UNSUPPORTEDENCRYPT);
    return 0;
  }
  const std::string name = ExtractFileName(FArchiveFile);
  if (name.empty()) {
    DoError(FArchiveFile, "ArchiveFile Property", "", E_INVALIDNAME);
    return 0;
  }
  std::string folder = ExtractFilePath(FArchiveFile);
  if (folder.empty() || !DirExists(folder)) {
    bool made = false;
    if (!folder.empty()) {
      if (OnCreateDirectory) OnCreateDirectory(this, folder, true);
      made = ForceDirs(folder);
    }
    if (!made) {
      DoError(folder, "ArchiveFile Property", "", E_CREATEDIR);
      folder = AppendSlash(GetCurrentDir());
    }
  }
  FArchiveFile = AppendSlash(folder) + name;
  // Every spelling of a source folder stands for the one folder: names and tags are formed from it.
  // (swDelete reads its lines as names of entries.)
  if (Switch != swDelete)
    for (std::string& line : FFileSpec) line = CleanedSourceLine(line);
  if (RelativeDir == byList && (StoredDirNames() == sdRelative || StoredDirNames() == sdRelativeStoreStart))
    names_.BaseDir = BaseFolderOfList(FFileSpec);
  if (!PrepareCompress()) return 0;
  if (!DirExists(ExtractFilePath(FArchiveFile))) {
    DoError(CurrentFile(), ExtractFilePath(FArchiveFile), CurrentVolume(), E_INVALIDDIR);
  } else if (!GetCancel()) {
    TCompressHeaderObj list;
    moveList_.clear();
    bool replaced = false;
    try {
      UpdateArchive(list);
      replaced = CountCompressed > 0 || CountDeleted > 0;
    } catch (...) {
      // Whatever ended the run is said: the entry in hand (an old entry that
      // is damaged, a source, a write) and the engine's code for it; a full
      // disk names the disk.
      CountCompressed = CountDeleted = 0;
      std::string reason;
      if (FailureCode(std::current_exception(), reason) == E_DISKFULL && !outputFolder_.empty()) {
        ReportDiskFull(ENOSPC);
      } else {
        ReportFailure(std::current_exception(), CurrentFile(), FArchiveFile);
      }
    }
    if (Switch == swMove && replaced && FileExistsEx(FArchiveFile)) DeleteMovedSources(list);
    moveList_.clear();
  }
  if (GetCancel()) return 0;
  return Switch == swDelete ? CountDeleted : CountCompressed;
}

bool TCompressClass::PrepareCompress() {
  entryNumber_ = 0;
  filesQueued_ = false;
  oldOnDisks_ = false;
  NewestFileDate = 0;
  RunTotal = ItemTotal = ArchiveBytesLeft = 0;
  FCurrentVolume = FArchiveFile;
  CountCompressed = CountDeleted = 0;
  OldDirectoryUnread = OldArchiveKept = CopiesUnsure = sourceFailed_ = false;
  SetCancel(false);
  outputFolder_.clear();
  std::string folder = ExtractFilePath(FArchiveFile);
  if (!CheckWriteAccess(folder)) return false;
  FArchiveFile = AppendSlash(folder) + ExtractFileName(FArchiveFile);
  ArchiveIsNew = FreshArchive || !FileExistsEx(FArchiveFile);
  // The drive that will hold the archive: ready, and what kind it is.
  if (!DiskManager().ReadDriveInfo(FArchiveFile, OnDiskInDrvErr, OnDiskWriteProtectErr,
                                   [this](const std::string& f, const std::string& e, const std::string& v,
                                          int c) { DoError(f, e, v, c); }))
    return false;
  // The temporary folder serves only an archive built apart for removable disks.
  if (DiskManager().Floppy()) {
    std::string temp = GetTempDir();
    if (!CheckWriteAccess(temp)) return false;
    SetTempDir(temp);
  }
  // An archive reached through a link is updated where it lies; the link stays.
  target_ = ResolveLinks(FArchiveFile);
  if (!CheckArchivePlace()) return false;
  names_.Mode = StoredDirNames();
  names_.ClearClaims();
  if (FFileSpec.empty()) return true;
  if (Switch == swDelete) {
    DefaultDir.clear();
    return true;
  }
  if (StoredDirNames() == sdExplorer_Auto) {
    DefaultDir = CommonFolder(FFileSpec);
  } else if (StoredDirNames() == sdExplorer_UserDefineDefaultDir) {
    if (DefaultDir.empty()) {
      DoError("", "DefaultDir", CurrentVolume(), E_REQUIREDPROPERTY);
      return false;
    }
    DefaultDir = AppendSlash(DefaultDir);
    for (auto& line : FFileSpec)
      if (ExtractFilePath(line).empty()) line = DefaultDir + line;
  }
  names_.DefaultDir = DefaultDir;
  names_.ExplorerBase = CommonFolder(FFileSpec);
  return true;
}

// Only an archive is ever replaced: a FIFO, a device or a socket at the archive's path, or a link to
// one of them or to nothing, is reported and left as it is. (A folder there cannot be replaced: the
// replacement fails and says so.)
bool TCompressClass::CheckArchivePlace() {
  struct stat st {};
  if (::lstat(FArchiveFile.c_str(), &st) != 0) return true;  // nothing there: a new archive
  std::string kind;
  if (S_ISLNK(st.st_mode) && ::stat(FArchiveFile.c_str(), &st) != 0) {
    kind = "a link that leads nowhere";
  } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    kind = SpecialKind(st.st_mode);
  } else {
    return true;
  }
  DoError(FArchiveFile, kind, CurrentVolume(), E_INVALIDARCTYPE);
  return false;
}

bool TCompressClass::CheckArchiveWritable() {
  if (GetCancel()) return false;
  uint32_t attr = 0;
  if (!GetFileAttr(FArchiveFile, attr)) return false;
  if ((attr & (0x10 | 0x01 | 0x02 | 0x04)) == 0) return true;
  if (!OnNonWriteableArchive) {
    DoError(FArchiveFile, "OnNonWriteableArchive", CurrentVolume(), E_REQUIREDEVENT);
    return false;
  }
  bool write = false;
  OnNonWriteableArchive(this, FArchiveFile, write);
  if (!write || (attr & 0x10) != 0) return false;
  struct stat st {};
  return ::stat(FArchiveFile.c_str(), &st) == 0 && ::chmod(FArchiveFile.c_str(), st.st_mode | S_IWUSR) == 0;
}

void TCompressClass::UpdateArchive(TCompressHeaderObj& list) {
  if (Switch == swRead) {
    if (!ArchiveIsNew) ReadArchive();
    return;
  }
  TArchiveLock lock;
  if (!LockArchive(lock)) return;
  std::unique_ptr<TStream32> in;
  if (!OpenOldForRun(in)) return;

  if (OnActivate) OnActivate(this);
  struct Deactivate {
    TCompressClass* self;
    ~Deactivate() {
      if (self->OnDeactivate) self->OnDeactivate(self);
    }
  } deactivate{this};
  if (GetCancel()) return;

  // Every return before the commit discards the output; an exception passes
  // to Compress, which reports it.
  TRunOutput output;
  if (!OpenRunOutput(output)) return;
  output_ = &output;
  struct Forget {
    TCompressClass* self;
    ~Forget() { self->output_ = nullptr; }
  } forget{this};
  TStream32& out = output.Stream();

  std::unique_ptr<TReadAheadStream> inView;  // what the entry copies read
  if (in) {
    if (!ReadOldEntries(*in, out, list)) return;
    inView = std::make_unique<TReadAheadStream>(*in);
  }
  CollectFiles(inView.get(), out, list);
  if (GetCancel() || (CountCompressed == 0 && CountDeleted == 0)) return;
  // Every old entry is in the output now: the old archive is closed before the new one is written
  // (on diskettes, the disk in the drive is then free to be changed).
  inView.reset();
  in.reset();
  FinishArchive(output, list);
}

// The old archive of the run, opened for reading (none for a new archive that replaces nothing);
// false (reported) when the run ends here.
bool TCompressClass::OpenOldForRun(std::unique_ptr<TStream32>& in) {
  sfxStub_ = 0;
  carryOld_ = false;
  if (!ArchiveIsNew) {
    in = OpenOldArchive();
    if (!in) return false;
    ArchiveSize = in->Size();
    return CheckArchiveWritable();
  }
  ArchiveSize = 0;
  if (Switch == swDelete || Switch == swRefresh) {
    DoError("", "", FArchiveFile, E_NOTHINGTODO_NOARCHIVE);
    return false;
  }
  // The old archive a fresh one replaces: its entries wait as the last copies of the files the run
  // cannot read.
  if (FreshArchive && FileExistsEx(target_)) {
    in = OpenOldArchive();
    if (!in) return false;
    carryOld_ = true;
  }
  return true;
}

// The new archive is built beside the old one (the same file system: it is put in place by a
// rename, and the room it needs is the destination's); only an archive that goes to removable disks
// is built apart, in the temporary folder. False (reported) when it cannot be made.
bool TCompressClass::OpenRunOutput(TRunOutput& output) {
  outputFolder_ = DiskManager().Floppy() ? GetTempDir() : ExtractFilePath(target_);
  int error = 0;
  if (output.Open(TempStreamOwner(), StreamType(), target_, outputFolder_, error)) return true;
  if (IsDiskFullError(error)) {
    ReportDiskFull(error);
  } else {
    DoError(outputFolder_, std::strerror(error), CurrentVolume(), E_OPEN);
  }
  return false;
}

// The old archive's directory read into the pending list: held back for a fresh archive, else its
// entries copied as they are unless the run says otherwise. False (reported) when it cannot be read.
bool TCompressClass::ReadOldEntries(TStream32& in, TStream32& out, TCompressHeaderObj& list) {
  if (carryOld_) return HoldBackOldEntries(in, list);
  if (!ReadArchiveHeaders(in, list)) return false;
  // A self-extracting archive keeps the program in front of it.
  if (sfxStub_ > 0 && ArchiveSize > 0) {
    in.SetPosition(0);
    if (out.CopyFrom(in, sfxStub_) != sfxStub_) throw ShortReadError();
  }
  if (list.Count() == 0) ArchiveSize = 0;
  return true;
}

// The central directory written, and the output put in place of the archive (the old one kept aside
// first where it may hold the only copy of a source the run could not read).
void TCompressClass::FinishArchive(TRunOutput& output, TCompressHeaderObj& list) {
  TStream32& out = output.Stream();
  if (Switch == swDelete && CountDeleted > 0 && CountDeleted == list.Count()) {
    WriteEmptyEnding(out);
  } else if (WriteCentralDirectory(out, list)) {
    return;  // the archive went to removable disks: the output is discarded
  }
  CheckDiskSpace(out.Size(), output.SameFileSystemAs(target_));
  if (!KeepUncarried()) return;
  // The old archive set aside gets its name back unless the new one takes its place, also when
  // the last writes of the new one fail (a full disk) and throw.
  struct PutBack {
    TCompressClass* self;
    bool committed = false;
    ~PutBack() {
      if (!committed) self->PutBackUncarried();
    }
  } putBack{this};
  if (!output.Commit()) {
    CountCompressed = CountDeleted = 0;
    return;
  }
  putBack.committed = true;
  if (CountCompressed > 0 && OnRead) {
    int n = 0;
    for (int i = 0; i < list.Count(); ++i)
      if (list.GetFileInfo(i).OldPackedSize < 0 && list.GetFileInfo(i).Action != acDrop)
        OnRead(this, list.GetFileInfo(i).LocalOffset, ++n);
  }
}

// The entries of the old archive a fresh one replaces: each held back (dropped unless the file it
// holds cannot be written again). The fresh archive keeps its own comment and no program in front.
bool TCompressClass::HoldBackOldEntries(TStream32& in, TCompressHeaderObj& list) {
  const std::string comment = MainComment;
  bool read = true;
  try {
    read = ReadArchiveHeaders(in, list);
  } catch (...) {
    if (GetCancel()) throw;
    list.Clear();  // a damaged old archive offers nothing
    OldDirectoryUnread = true;
  }
  MainComment = comment;
  sfxStub_ = 0;
  if (!KeepLastCopies) list.Clear();
  for (int i = 0; i < list.Count(); ++i) list.GetFileInfo(i).Action = acDrop;
  return read;
}

std::unique_ptr<TStream32> TCompressClass::OpenOldArchive() {
  auto in = std::make_unique<TFileStream32>(FArchiveFile, kModeReadShareRead);
  if (in->Handle() < 0) {
    DoError(FArchiveFile, "", CurrentVolume(), E_OPEN);
    return nullptr;
  }
  return in;
}

// One run at a time on an archive, from its start to the replacement: a
// second run reports that the archive is in use and leaves it alone. Once
// the lock is held, the temporary files that runs which died recorded are
// removed (plmRunTempFile.h), and the archive is looked at again (another run
// may have made or replaced it since the preparation).
bool TCompressClass::LockArchive(TArchiveLock& lock) {
  std::string why;
  switch (lock.Acquire(target_, why)) {
    case TArchiveLock::TResult::InUse:
      DoError(FArchiveFile, "Archive in use by another run", CurrentVolume(), E_OPEN);
      return false;
    case TArchiveLock::TResult::Failed:
      DoError(FArchiveFile, why, CurrentVolume(), E_OPEN);
      return false;
    case TArchiveLock::TResult::Acquired:
      break;
  }
  RemoveDeadRunFiles();
  ArchiveIsNew = FreshArchive || !FileExistsEx(target_);
  struct stat st {};
  archiveDev_ = archiveIno_ = lockDev_ = lockIno_ = 0;
  if (!ArchiveIsNew && ::stat(target_.c_str(), &st) == 0) {
    archiveDev_ = st.st_dev;
    archiveIno_ = st.st_ino;
  }
  if (::stat(lock.LockFile().c_str(), &st) == 0) {
    lockDev_ = st.st_dev;
    lockIno_ = st.st_ino;
  }
  return true;
}

// Warns (E_NOSPACE) when the archive's drive has too little room to take the new
// archive. A temporary file on the archive's file system is renamed into place
// and needs no more room; otherwise the new archive is copied beside the old
// one, which stays until the copy is complete, so the whole output must fit. A
// diskette is left to the spanned writer.
void TCompressClass::CheckDiskSpace(int64_t outputSize, bool renamed) {
  TDiskManager& drive = DiskManager();
  const std::string root = drive.DriveLayer()->RootOf(target_);
  if (root.empty()) return;
  drive.ReadDiskSpace(root);
  if (drive.TotalSize() == 0 || drive.Floppy()) return;  // not known, or a diskette
  if (!renamed && drive.FreeSpace() < static_cast<uint64_t>(outputSize))
    DoError("", "", FArchiveFile, E_NOSPACE);
}

// A full disk under the new archive: the message names the folder the archive
// was being built in and the disk that holds it, not the file being read.
void TCompressClass::ReportDiskFull(int systemError) {
  const std::string root = DiskManager().DriveLayer()->RootOf(outputFolder_);
  std::string reason = std::strerror(systemError);
  if (!root.empty()) reason += ", disk " + root;
  DoError(outputFolder_, reason, FArchiveFile, E_DISKFULL);
}

void TCompressClass::ReadArchive() {
  entryNumber_ = 0;
  if (!OnRead) {
    DoError("", "OnRead", FArchiveFile, E_REQUIREDEVENT);
    return;
  }
  TFileStream32 in(FArchiveFile, kModeReadShareRead);
  if (in.Handle() < 0) {
    DoError(CurrentFile(), "", FArchiveFile, E_OPEN);
    return;
  }
  TCompressHeaderObj list;
  if (!ReadArchiveHeaders(in, list)) return;
  for (int i = 0; i < list.Count(); ++i) {
    FCurrentFile = list.Name(i);
    OnRead(this, list.GetFileInfo(i).LocalOffset, ++entryNumber_);
  }
}

void TCompressClass::DeleteMovedSources(TCompressHeaderObj& list) {
  NotifyProgress(0, 0);
  const int max = static_cast<int>(moveList_.size());
  for (int i = 0; i < max && !GetCancel(); ++i) {
    const std::string& path = moveList_[i].Path;
    if (VerifyBeforeDelete && list.IndexOf(names_.StoredName(path)) < 0) continue;
    // Changed since its entry was written: the archive does not hold this version.
    if (!moveList_[i].Unchanged()) {
      DoError(path, "", "", E_DELETE);
      continue;
    }
    if (DeleteFileEx(path, DeleteOptions())) {
      if (OnDeleteFile) OnDeleteFile(this, path, i + 1, max);
    } else {
      DoError(path, "", "", E_DELETE);
    }
  }
}

int TCompressClass::OpenHeaderList() {
  DoError(FArchiveFile, "", "0", E_INVALIDARCTYPE);
  return 0;
}

void TCompressClass::GetHeaderItem(int, std::string&, int&, std::string&) {}

void TCompressClass::SetHeaderItemData(int, const std::string&) {
  DoError(FArchiveFile, "", "0", E_INVALIDARCTYPE);
}

bool TCompressClass::CloseHeaderList(bool) {
  DoError(FArchiveFile, "", "0", E_INVALIDARCTYPE);
  return false;
}

}  // namespace plm
