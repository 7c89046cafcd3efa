/*
 * Runs one update of the archive writer. Compress settles the archive's name and folder.
 * PrepareCompress resets the run state and checks that the temporary folder and the archive's
 * folder can be written. UpdateArchive opens the old archive, reads its directory, lets
 * CollectFiles write the entries to a temporary output, and commits that output only when
 * something was compressed or deleted and the run was not cancelled. The setters keep the archive
 * name, the default extension and the encryption method consistent with one another. In a move
 * run, DeleteMovedSources removes the sources after the archive was replaced.
 */
#include "plmCompress.h"

#include <sys/stat.h>

#include <cctype>

#include "plmFileUtil.h"
#include "plmHelpers.h"
#include "plmPaths.h"
#include "plmStreamsFile.h"
#include "plmStreamsTemp.h"

namespace plm {

TCompressClass::TCompressClass() { DefaultStoredTypes(StoreFilesOfType); }

TCompressClass::~TCompressClass() = default;

// Backslashes become "/" first, so that ExtractFileExt and the path helpers see one separator.
// With DefaultExt ".zip", "a\\b" becomes "a/b.zip". ArchiveIsNew is read again from the disk.
void TCompressClass::SetArchiveFile(const std::string& value) {
  std::string v = value;
  for (auto& c : v)
    if (c == '\\') c = '/';
  if (!v.empty() && ExtractFileExt(v).empty()) v += defaultExt_;
  archiveFile_ = v;
  ArchiveIsNew = !FileExistsEx(v);
  // Clears the flag through the pointer rather than through SetCancel, so a flag that a handler
  // holds is cleared as well.
  if (GetCancel()) *CancelFlagPtr() = false;
}

// An empty password always selects emNone. A nonempty one changes the method only from emNone, so
// any other method already chosen is kept.
void TCompressClass::SetPassword(const std::string& value) {
  password_ = value;
  if (value.empty()) encryptionMethod_ = emNone;
  else if (encryptionMethod_ == emNone) encryptionMethod_ = emZip_V2;
}

// Both results end with a slash; an unset or missing TempDir falls back to the system's folder.
std::string TCompressClass::GetTempDir() const {
  if (!tempDir_.empty() && DirExists(tempDir_)) return AppendSlash(tempDir_);
  return AppendSlash(SystemTempDir());
}

void TCompressClass::SetCompressMethod(TCompressMethod value) {
  if (value == cmStore || value == cmDeflate || value == cmBz2) compressMethod_ = value;
}

// "" and "." give ".zip". A value without a dot gets one in front, then it is cut to four
// characters and lowercased: "TARGZ" becomes ".tar". The archive name then gets the new extension
// when it has none, or has it replacing an extension that equals the old default (case ignored);
// any other extension stays.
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
  if (archiveFile_.empty()) return;
  const std::string ext = ExtractFileExt(archiveFile_);
  if (ext.empty()) archiveFile_ += v;
  else if (SameText(ext, old)) archiveFile_ = ChangeFileExt(archiveFile_, v);
}

// When dir is not writable, OnLimitedUser may name another folder; it receives the cancel flag
// itself, so it can cancel the run. A writable answer makes the check pass, but the answer is not
// stored here. A failed answer reports E_ACCESSPERMISSIONS when cancelled, else E_INVALIDDIR;
// without the handler, E_REQUIREDEVENT.
bool TCompressClass::CheckWriteAccess(const std::string& dir) {
  if (CanWriteToFolder(dir)) return true;
  if (OnLimitedUser) {
    std::string userDir;
    OnLimitedUser(this, dir, userDir, *CancelFlagPtr());
    if (!GetCancel() && !userDir.empty() && CanWriteToFolder(userDir)) return true;
    DoError(dir, "", CurrentVolume(), GetCancel() ? E_ACCESSPERMISSIONS : E_INVALIDDIR);
    return false;
  }
  DoError(dir, "OnLimitedUser/Permissions", CurrentVolume(), E_REQUIREDEVENT);
  return false;
}

int TCompressClass::Compress() {
  // Relies on the enum's order: any method ordered below emZip_V2 is raised to it.
  if (encryptionMethod_ < emZip_V2) SetEncryptionMethod(emZip_V2);
  const std::string name = ExtractFileName(archiveFile_);
  if (name.empty()) {
    DoError(archiveFile_, "ArchiveFile Property", "", E_INVALIDNAME);
    return 0;
  }
  std::string folder = ExtractFilePath(archiveFile_);
  // A name without a folder also ends in the E_CREATEDIR report and falls back to the current
  // folder.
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
  archiveFile_ = AppendSlash(folder) + name;
  if (RelativeDir == byList && (StoredDirNames == sdRelative || StoredDirNames == sdRelativeStoreStart))
    names_.BaseDir = BaseFolderOfList(fileSpec_);
  if (!PrepareCompress()) return 0;
  if (!DirExists(ExtractFilePath(archiveFile_))) {
    DoError(CurrentFile(), ExtractFilePath(archiveFile_), CurrentVolume(), E_INVALIDDIR);
  } else if (!GetCancel()) {
    TCompressHeaderObj list;
    moveList_.clear();
    bool replaced = false;
    // Zeroing the counters after any exception makes "replaced" false, so a move run keeps its
    // sources.
    try {
      UpdateArchive(list);
      replaced = CountCompressed > 0 || CountDeleted > 0;
    } catch (...) {
      CountCompressed = CountDeleted = 0;
    }
    // Sources are deleted only when the run changed something and the archive exists afterwards.
    if (Switch == swMove && replaced && FileExistsEx(archiveFile_)) DeleteMovedSources(list);
    moveList_.clear();
  }
  // A cancelled run returns 0 even when the counters are not zero.
  if (GetCancel()) return 0;
  return Switch == swDelete ? CountDeleted : CountCompressed;
}

// Resets every counter and the cancel flag before any check, so that nothing is left over from an
// earlier run. The old archive's device and inode stay 0 for a new archive or when stat fails.
bool TCompressClass::PrepareCompress() {
  entryNumber_ = 0;
  filesQueued_ = false;
  NewestFileDate = 0;
  RunTotal = ItemTotal = ArchiveBytesLeft = 0;
  FCurrentVolume = archiveFile_;
  CountCompressed = CountDeleted = 0;
  SetCancel(false);
  const std::string temp = GetTempDir();
  if (!CheckWriteAccess(temp)) return false;
  if (!CheckWriteAccess(ExtractFilePath(archiveFile_))) return false;
  ArchiveIsNew = !FileExistsEx(archiveFile_);
  struct stat st {};
  archiveDev_ = archiveIno_ = 0;
  if (!ArchiveIsNew && ::stat(archiveFile_.c_str(), &st) == 0) {
    archiveDev_ = st.st_dev;
    archiveIno_ = st.st_ino;
  }
  names_.Mode = StoredDirNames;
  // An empty FileSpec, or a delete run (which also clears DefaultDir), needs no default folder.
  if (fileSpec_.empty()) return true;
  if (Switch == swDelete) {
    DefaultDir.clear();
    return true;
  }
  if (StoredDirNames == sdExplorer_Auto) {
    DefaultDir = CommonFolder(fileSpec_);
  } else if (StoredDirNames == sdExplorer_UserDefineDefaultDir) {
    // DefaultDir is required in this mode. Lines without a folder are put below it: DefaultDir
    // "/d" and line "a.txt" give "/d/a.txt".
    if (DefaultDir.empty()) {
      DoError("", "DefaultDir", CurrentVolume(), E_REQUIREDPROPERTY);
      return false;
    }
    DefaultDir = AppendSlash(DefaultDir);
    for (auto& line : fileSpec_)
      if (ExtractFilePath(line).empty()) line = DefaultDir + line;
  }
  names_.DefaultDir = DefaultDir;
  names_.ExplorerBase = CommonFolder(fileSpec_);
  return true;
}

// An attribute that cannot be read counts as not writable. With none of the four bits set, the
// file is writable. Otherwise OnNonWriteableArchive is required; when it agrees and bit 0x10 is
// clear, the owner's write permission is added with chmod.
bool TCompressClass::CheckArchiveWritable() {
  if (GetCancel()) return false;
  uint32_t attr = 0;
  if (!GetFileAttr(archiveFile_, attr)) return false;
  if ((attr & (0x10 | 0x01 | 0x02 | 0x04)) == 0) return true;
  if (!OnNonWriteableArchive) {
    DoError(archiveFile_, "OnNonWriteableArchive", CurrentVolume(), E_REQUIREDEVENT);
    return false;
  }
  bool write = false;
  OnNonWriteableArchive(this, archiveFile_, write);
  if (!write || (attr & 0x10) != 0) return false;
  struct stat st {};
  return ::stat(archiveFile_.c_str(), &st) == 0 && ::chmod(archiveFile_.c_str(), st.st_mode | S_IWUSR) == 0;
}

// swRead only lists the old archive. A new archive gives delete and refresh runs nothing to work
// on.
void TCompressClass::UpdateArchive(TCompressHeaderObj& list) {
  if (Switch == swRead) {
    if (!ArchiveIsNew) ReadArchive();
    return;
  }
  std::unique_ptr<TFileStream32> in;
  if (ArchiveIsNew) {
    ArchiveSize = 0;
    if (Switch == swDelete || Switch == swRefresh) {
      DoError("", "", archiveFile_, E_NOTHINGTODO_NOARCHIVE);
      return;
    }
  } else {
    in = std::make_unique<TFileStream32>(archiveFile_, kModeReadShareRead);
    if (in->Handle() < 0) {
      DoError(archiveFile_, "", CurrentVolume(), E_OPEN);
      return;
    }
    ArchiveSize = in->Size();
    if (!CheckArchiveWritable()) return;
  }

  if (OnActivate) OnActivate(this);
  // The guard raises OnDeactivate on every way out after OnActivate, exceptions included.
  struct Deactivate {
    TCompressClass* self;
    ~Deactivate() {
      if (self->OnDeactivate) self->OnDeactivate(self);
    }
  } deactivate{this};
  if (GetCancel()) return;

  // Wires the temporary output to this component: its cancel flag, bytes-left counter, temporary
  // folder, error reports and progress.
  TTempStreamOwner owner;
  owner.CancelFlag = CancelFlagPtr();
  owner.ArchiveBytesLeft = &ArchiveBytesLeft;
  owner.ArchiveSize = [this] { return ArchiveSize; };
  owner.TempDir = [this] { return GetTempDir(); };
  owner.MoveBegin = OnTmpFileMoveBegin;
  owner.MoveEnd = OnTmpFileMoveEnd;
  owner.TmpFileProgress = [this](TStream32& s) { DoTmpFileProgress(s); };
  owner.DoError = [this](const std::string& f, const std::string& e, const std::string& v, int code) {
    DoError(f, e, v, code);
  };
  owner.UiTurn = UiTurn;

  std::unique_ptr<TTempFileStream> fileOut;
  std::unique_ptr<TTempMemStream> memOut;
  TStream32* out;
  // outputName_ records the temporary file's name; it stays empty for a memory output.
  if (StreamType == stMemory) {
    memOut = std::make_unique<TTempMemStream>(owner, kModeCreate, archiveFile_);
    out = memOut.get();
    outputName_.clear();
  } else {
    fileOut = std::make_unique<TTempFileStream>(owner, kModeCreate, archiveFile_, GetTempDir());
    if (fileOut->Handle() < 0) {
      DoError(GetTempDir(), "", CurrentVolume(), E_OPEN);
      return;
    }
    out = fileOut.get();
    outputName_ = fileOut->TempName();
  }
  auto discard = [&] {
    if (fileOut) fileOut->Discard();
    if (memOut) memOut->Discard();
  };

  try {
    if (in) {
      if (!ReadArchiveHeaders(*in, list)) {
        discard();
        return;
      }
      if (list.Count() == 0) ArchiveSize = 0;
    }
    CollectFiles(in.get(), *out, list);
    // Cancelled, or nothing changed: the output is dropped and the old archive stays as it was.
    if (GetCancel() || (CountCompressed == 0 && CountDeleted == 0)) {
      discard();
      return;
    }
    // When every entry is deleted, only an empty ending is written instead of a central directory.
    if (Switch == swDelete && CountDeleted > 0 && CountDeleted == list.Count()) {
      WriteEmptyEnding(*out);
    } else {
      WriteCentralDirectory(*out, list);
    }
    // The old archive's stream is closed before Commit replaces that file.
    in.reset();
    const bool replaced = fileOut ? fileOut->Commit() : memOut->Commit();
    if (!replaced) {
      CountCompressed = CountDeleted = 0;
      return;
    }
  } catch (const E_RAISE& e) {
    discard();
    CountCompressed = CountDeleted = 0;
    if (e.Code() == E_WRITE || e.Code() == E_DISKFULL) DoError(CurrentFile(), "", archiveFile_, e.Code());
    return;
  } catch (...) {
    discard();
    CountCompressed = CountDeleted = 0;
    return;
  }
  // Numbers from 1, in list order, the entries with a negative OldPackedSize that are not dropped.
  if (CountCompressed > 0 && OnRead) {
    int n = 0;
    for (int i = 0; i < list.Count(); ++i)
      if (list.GetFileInfo(i).OldPackedSize < 0 && list.GetFileInfo(i).Action != acDrop)
        OnRead(this, list.GetFileInfo(i).LocalOffset, ++n);
  }
}

void TCompressClass::ReadArchive() {
  entryNumber_ = 0;
  if (!OnRead) {
    DoError("", "OnRead", archiveFile_, E_REQUIREDEVENT);
    return;
  }
  TFileStream32 in(archiveFile_, kModeReadShareRead);
  if (in.Handle() < 0) {
    DoError(CurrentFile(), "", archiveFile_, E_OPEN);
    return;
  }
  TCompressHeaderObj list;
  if (!ReadArchiveHeaders(in, list)) return;
  for (int i = 0; i < list.Count(); ++i) {
    // Setting the current file lets error reports raised by the handler name the entry.
    FCurrentFile = list.Name(i);
    OnRead(this, list.GetFileInfo(i).LocalOffset, ++entryNumber_);
  }
}

// The loop stops at a cancel. With VerifyBeforeDelete, a source whose stored name is not in the
// list is kept. OnDeleteFile receives the 1-based index and the total.
void TCompressClass::DeleteMovedSources(TCompressHeaderObj& list) {
  NotifyProgress(0, 0);
  const int max = static_cast<int>(moveList_.size());
  for (int i = 0; i < max && !GetCancel(); ++i) {
    const std::string& path = moveList_[i];
    if (VerifyBeforeDelete && list.IndexOf(names_.StoredName(path)) < 0) continue;
    if (DeleteFileEx(path, DeleteOptions)) {
      if (OnDeleteFile) OnDeleteFile(this, path, i + 1, max);
    } else {
      DoError(path, "", "", E_DELETE);
    }
  }
}

}  // namespace plm
