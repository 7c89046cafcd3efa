#include "streams/plmStreamsTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/plmConsts.h"
#include "fs/plmArchiveLock.h"
#include "fs/plmFileUtil.h"

namespace plm {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a durable rename: the folder's entry is flushed too.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
}

[[noreturn]] void ThrowSystem(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Owner, group and permission bits the new archive takes: those of the
// archive it replaces. Owner and group go first, as a change of owner may
// clear the set-id bits.
void KeepTargetAttributes(int fd, const std::string& target, const TReplaceHooks& hooks) {
  struct stat old {
  }, now{};
  if (stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || fstat(fd, &now) != 0) return;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
    const int error = errno;
    if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not even the group: the report below says so.
    }
    if (hooks.OwnerNotKept) hooks.OwnerNotKept(std::strerror(error));
  }
  fchmod(fd, old.st_mode & 07777);
}

// The hooks of a replacement that an owner without a MoveTempFile of its own
// makes: its user-interface turn and its error report.
TReplaceHooks HooksOf(const TTempStreamOwner& owner, const std::string& archive) {
  TReplaceHooks hooks;
  hooks.UiTurn = owner.UiTurn;
  if (owner.DoError)
    hooks.OwnerNotKept = [report = owner.DoError, archive](const std::string& reason) {
      report(archive, kOwnerNotKept + reason, "0", E_ACCESSPERMISSIONS);
    };
  return hooks;
}

// The end of a commit: the move-end event (whose failure counts when nothing
// failed before), then the failure reported for the archive: 25160 for a full
// disk, otherwise its code with the system's reason (a rename refused, a
// folder in the archive's place), so that no failed replacement goes unsaid.
void FinishCommit(const TTempStreamOwner& owner, TObject* sender, const std::string& archive, bool raiseEnd,
                  std::exception_ptr& failure) {
  if (raiseEnd && owner.MoveEnd) {
    try {
      owner.MoveEnd(sender);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure || !owner.DoError) return;
  std::string reason;
  const int code = FailureCode(failure, reason);
  owner.DoError(archive, reason, "0", code);
}

// Writes source into a new file beside target and renames it over target.
void CopyIntoPlace(TStream32& source, const std::string& target, const TReplaceHooks& hooks) {
  const std::string folder = FolderOf(target);
  std::string sideName;
  if (!IsFolder(folder)) throw E_RAISE(E_OPEN);
  int fd = -1;
  sideName = MakeTempFileName(folder, &fd);
  if (fd < 0) throw E_RAISE(E_OPEN);
  const quorvel::os::UniqueFd sideLock(LockTempFile(fd));  // held until the file is renamed or removed
  TFileStream32 side(sideName, fd, TFileStream32::TAdopt{});
  try {
    KeepTargetAttributes(fd, target, hooks);
    side.UiTurn = hooks.UiTurn;
    side.CopyFrom(source, 0);
    if (!side.Sync()) throw ShortWriteError(side.LastError());
    if (!side.Close()) throw ShortWriteError(side.LastError());
    if (::rename(sideName.c_str(), target.c_str()) != 0) ThrowSystem(errno, "rename");
  } catch (...) {
    side.Close();
    ::unlink(sideName.c_str());
    throw;
  }
  SyncFolder(folder);
}

}  // namespace

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  const bool okA = stat(a.c_str(), &sa) == 0 || stat(FolderOf(a).c_str(), &sa) == 0;
  const bool okB = stat(b.c_str(), &sb) == 0 || stat(FolderOf(b).c_str(), &sb) == 0;
  return okA && okB && sa.st_dev == sb.st_dev;
}

void ReplaceArchiveFile(const std::string& tempName, const std::string& target, bool sameDrive,
                        const TReplaceHooks& hooks) {
  if (sameDrive) {
    const quorvel::os::UniqueFd fd(::open(tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) KeepTargetAttributes(fd.Get(), target, hooks);
    if (::rename(tempName.c_str(), target.c_str()) == 0) {
      SyncFolder(FolderOf(target));
      return;
    }
    if (errno != EXDEV) ThrowSystem(errno, "rename");
  }
  TFileStream32 source(tempName, kModeReadShareRead);
  if (!source.IsOpen()) throw E_RAISE(E_OPEN);
  source.ReadProgressEvent = hooks.Progress;
  source.BytesLeft = hooks.BytesLeft;
  CopyIntoPlace(source, target, hooks);
}

void WriteArchiveFile(TStream32& source, const std::string& target, const TReplaceHooks& hooks) {
  source.ReadProgressEvent = hooks.Progress;
  source.BytesLeft = hooks.BytesLeft;
  CopyIntoPlace(source, target, hooks);
}

// ---------------------------------------------------------------------------------------------

TTempFileStream::TOpened TTempFileStream::OpenFor(uint16_t mode, const std::string& archiveName,
                                                  const std::string& tempDir) {
  TOpened r{};
  if (mode == kModeCreate) {
    r.Handle = -1;
    r.Name = MakeTempFileName(tempDir, &r.Handle);
  } else {
    int error = 0;
    r.Name = archiveName;
    r.Handle = OpenFileHandle(archiveName, mode, error);
  }
  return r;
}

TTempFileStream::TTempFileStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName,
                                 const std::string& tempDir)
    : TTempFileStream(owner, mode, archiveName, OpenFor(mode, archiveName, tempDir)) {}

TTempFileStream::TTempFileStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName,
                                 TOpened opened)
    : TFileStream32(opened.Name, opened.Handle, TAdopt{}),
      owner_(owner),
      archiveName_(mode == kModeCreate ? archiveName : std::string()),
      mode_(mode),
      isTemp_(mode == kModeCreate) {
  CancelFlag = owner_.CancelFlag;
  BytesLeft = owner_.ArchiveBytesLeft;
  ReadProgressEvent = owner_.TmpFileProgress;
  UiTurn = owner_.UiTurn;
  if (isTemp_ && Handle() >= 0) tempLock_.Reset(LockTempFile(Handle()));
}

TTempFileStream::~TTempFileStream() {
  if (isTemp_ && !done_) Discard();
}

void TTempFileStream::Discard() noexcept {
  Close();
  if (isTemp_ && !done_ && !TempName().empty()) ::unlink(TempName().c_str());
  tempLock_.Reset();
  done_ = true;
}

bool TTempFileStream::Commit() {
  if (!isTemp_ || done_) return false;
  if (CancelSet() || mode_ == 0 || archiveName_.empty() || !IsOpen()) {
    Discard();
    return false;
  }
  std::exception_ptr failure;
  bool replaced = false;
  bool began = false;
  try {
    if (!Sync()) throw ShortWriteError(LastError());
    if (!Close()) throw ShortWriteError(LastError());
    const bool sameDrive = SameFileSystem(TempName(), archiveName_);
    bool ownCancel = false;
    bool& cancel = owner_.CancelFlag != nullptr ? *owner_.CancelFlag : ownCancel;
    if (owner_.MoveBegin) owner_.MoveBegin(this, archiveName_, TempName(), cancel);
    began = true;
    if (!cancel) {
      if (owner_.MoveTempFile) {
        owner_.MoveTempFile(*this, archiveName_, TempName(), sameDrive);
      } else {
        ReplaceArchiveFile(TempName(), archiveName_, sameDrive, HooksOf(owner_, archiveName_));
      }
      replaced = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const bool raiseEnd = began && owner_.ArchiveSize && owner_.ArchiveSize() > 65536;
  FinishCommit(owner_, this, archiveName_, raiseEnd, failure);
  Discard();
  if (failure) std::rethrow_exception(failure);
  return replaced;
}

// ---------------------------------------------------------------------------------------------

TTempMemStream::TTempMemStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName)
    : owner_(owner),
      archiveName_(mode == kModeCreate ? archiveName : std::string()),
      tempName_(mode == kModeCreate ? std::string(kTempName) : archiveName),
      mode_(mode),
      isTemp_(mode == kModeCreate) {
  CancelFlag = owner_.CancelFlag;
  UiTurn = owner_.UiTurn;
}

bool TTempMemStream::Commit() {
  if (!isTemp_ || done_) return false;
  const bool cancelled = owner_.CancelFlag != nullptr && *owner_.CancelFlag;
  if (cancelled || mode_ == 0 || archiveName_.empty()) {
    Discard();
    return false;
  }
  std::exception_ptr failure;
  bool written = false;
  bool cancel = false;
  try {
    if (owner_.MoveBegin) owner_.MoveBegin(this, archiveName_, tempName_, cancel);
    if (!cancel) {
      const int64_t keep = Position();
      WriteArchiveFile(*this, archiveName_, HooksOf(owner_, archiveName_));
      SetPosition(keep);
      written = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  FinishCommit(owner_, this, archiveName_, true, failure);
  Discard();
  if (failure) std::rethrow_exception(failure);
  return written;
}

}  // namespace plm
