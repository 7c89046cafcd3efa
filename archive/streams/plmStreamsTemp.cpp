/*
 * Puts a finished temporary output archive in place of the real one. TTempFileStream writes into a
 * TRunTempFile through a duplicated descriptor. Its Commit flushes, raises move-begin, then runs
 * either the owner's MoveTempFile or ReplaceArchiveFile. ReplaceArchiveFile renames within one
 * file system and falls back to CopyIntoPlace when the rename meets another device.
 * TTempMemStream's Commit goes straight to WriteArchiveFile. Both commits route any exception
 * through FinishCommit, which raises move-end and reports to DoError; Discard then runs and the
 * exception is rethrown.
 */
#include "streams/plmStreamsTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/plmConsts.h"
#include "fs/plmFileUtil.h"

namespace plm {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A bare name lies in the current folder, and "/a" in the root.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a durable rename: the folder's entry is flushed too.
void SyncFolder(const std::string& folder) {
  // O_DIRECTORY makes the open fail on anything but a folder; failures here are silently ignored.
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
  // Only an existing regular file lends its attributes; otherwise the new file keeps the temporary
  // file's own.
  if (stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || fstat(fd, &now) != 0) return;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
    const int error = errno;
    // The first failure's errno is saved before this retry, so the report names that reason. A uid
    // of -1 leaves the owner unchanged and tries to keep just the group.
    if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not even the group: the report below says so.
    }
    if (hooks.OwnerNotKept) hooks.OwnerNotKept(std::strerror(error));
  }
  // The 07777 mask keeps the permission bits plus set-id and sticky bits, applied after the owner
  // change that could clear them.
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
// failed before), then the failure reported for the archive: E_DISKFULL for a full
// disk, otherwise its code with the system's reason (a rename refused, a
// folder in the archive's place), so that no failed replacement goes unsaid.
void FinishCommit(const TTempStreamOwner& owner, TObject* sender, const std::string& archive, bool raiseEnd,
                  std::exception_ptr& failure) {
  if (raiseEnd && owner.MoveEnd) {
    try {
      owner.MoveEnd(sender);
    } catch (...) {
      // An earlier failure stays the one reported and rethrown; a move-end error only counts when
      // nothing failed before.
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure || !owner.DoError) return;
  std::string reason;
  const int code = FailureCode(failure, reason);
  owner.DoError(archive, reason, "0", code);
}

// Writes source into a new temporary file beside target and gives it target's name.
void CopyIntoPlace(TStream32& source, const std::string& target, const TReplaceHooks& hooks) {
  const std::string folder = FolderOf(target);
  // The folder is checked before anything is created in it, so a missing folder raises E_OPEN
  // without touching the disk.
  if (!IsFolder(folder)) throw E_RAISE(E_OPEN);
  TRunTempFile side;
  int error = 0;
  if (!side.Create(folder, ".plm", error)) ThrowSystem(error, "create");
  // The stream gets its own duplicate descriptor while side keeps the original for Publish.
  TFileStream32 copy(side.DisplayName(), ::fcntl(side.Fd(), F_DUPFD_CLOEXEC, 0), TFileStream32::TAdopt{});
  if (!copy.IsOpen()) ThrowSystem(errno, "dup");
  // Attributes are set before any data is written, while the file is still unnamed or private.
  KeepTargetAttributes(side.Fd(), target, hooks);
  copy.UiTurn = hooks.UiTurn;
  copy.CopyFrom(source, 0);
  // Sync before Close puts the data on disk before the rename can expose the file. A failing Close
  // is also treated as a lost write.
  if (!copy.Sync()) throw ShortWriteError(copy.LastError());
  if (!copy.Close()) throw ShortWriteError(copy.LastError());
  // Until this rename succeeds the target is untouched; the folder sync then makes the new entry
  // durable.
  if (!side.Publish(target, error)) ThrowSystem(error, "rename");
  SyncFolder(folder);
}

}  // namespace

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // A path that does not exist yet falls back to its folder's device.
  const bool okA = stat(a.c_str(), &sa) == 0 || stat(FolderOf(a).c_str(), &sa) == 0;
  const bool okB = stat(b.c_str(), &sb) == 0 || stat(FolderOf(b).c_str(), &sb) == 0;
  return okA && okB && sa.st_dev == sb.st_dev;
}

void ReplaceArchiveFile(TTempFileStream& temp, const std::string& target, bool sameDrive,
                        const TReplaceHooks& hooks) {
  if (sameDrive) {
    // Attributes go on before the rename, so the target name never points at a file with the
    // temporary file's permissions.
    KeepTargetAttributes(temp.Handle(), target, hooks);
    int error = 0;
    if (temp.Publish(target, error)) {
      SyncFolder(FolderOf(target));
      return;
    }
    // Only EXDEV, a cross-device rename, falls through to the copy; any other error raises with
    // target unchanged.
    if (error != EXDEV) ThrowSystem(error, "rename");
  }
  // The temporary file was just written and its position lies at its end, so it is rewound before
  // being copied.
  temp.SetPosition(0);
  temp.ReadProgressEvent = hooks.Progress;
  temp.BytesLeft = hooks.BytesLeft;
  CopyIntoPlace(temp, target, hooks);
}

void WriteArchiveFile(TStream32& source, const std::string& target, const TReplaceHooks& hooks) {
  source.ReadProgressEvent = hooks.Progress;
  source.BytesLeft = hooks.BytesLeft;
  CopyIntoPlace(source, target, hooks);
}

// ---------------------------------------------------------------------------------------------

TTempFileStream::TOpened TTempFileStream::OpenFor(uint16_t mode, const std::string& archiveName,
                                                  const std::string& folder) {
  TOpened r;
  if (mode == kModeCreate) {
    if (r.Temp.Create(folder, ".plm", r.Error)) {
      r.Name = r.Temp.DisplayName();
      // The stream takes a duplicate descriptor; r.Temp keeps its own, so closing the stream does
      // not end the temporary file.
      r.Handle = ::fcntl(r.Temp.Fd(), F_DUPFD_CLOEXEC, 0);
      if (r.Handle < 0) r.Error = errno;
    }
  } else {
    r.Name = archiveName;
    r.Handle = OpenFileHandle(archiveName, mode, r.Error);
  }
  return r;
}

TTempFileStream::TTempFileStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName,
                                 const std::string& folder)
    : TTempFileStream(owner, mode, archiveName, OpenFor(mode, archiveName, folder)) {}

// Delegating through TOpened lets the base class receive the opened handle and name before the
// members are set.
TTempFileStream::TTempFileStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName,
                                 TOpened&& opened)
    : TFileStream32(opened.Name, opened.Handle, TAdopt{}),
      owner_(owner),
      archiveName_(mode == kModeCreate ? archiveName : std::string()),
      mode_(mode),
      isTemp_(mode == kModeCreate),
      createError_(opened.Error),
      temp_(std::move(opened.Temp)) {
  CancelFlag = owner_.CancelFlag;
  BytesLeft = owner_.ArchiveBytesLeft;
  ReadProgressEvent = owner_.TmpFileProgress;
  UiTurn = owner_.UiTurn;
}

TTempFileStream::~TTempFileStream() {
  // An uncommitted temporary file is dropped; a committed or discarded one has done_ set and is
  // left alone.
  if (isTemp_ && !done_) Discard();
}

void TTempFileStream::Discard() noexcept {
  Close();
  temp_.Discard();
  done_ = true;
}

bool TTempFileStream::Commit() {
  if (!isTemp_ || done_) return false;
  // A cancelled run, mode 0, no archive name or a stream that failed to open all discard instead
  // of replacing.
  if (CancelSet() || mode_ == 0 || archiveName_.empty() || !IsOpen()) {
    Discard();
    return false;
  }
  std::exception_ptr failure;
  bool replaced = false;
  bool began = false;
  try {
    if (!Sync()) throw ShortWriteError(LastError());
    struct stat folder {};
    const bool sameDrive =
        ::stat(FolderOf(archiveName_).c_str(), &folder) == 0 && folder.st_dev == temp_.Device();
    bool ownCancel = false;
    // Binding to the component's own flag lets a move-begin handler's cancel reach the component.
    bool& cancel = owner_.CancelFlag != nullptr ? *owner_.CancelFlag : ownCancel;
    if (owner_.MoveBegin) owner_.MoveBegin(this, archiveName_, TempName(), cancel);
    // Set only after MoveBegin returns, so a throw from it means no move-end event.
    began = true;
    if (!cancel) {
      if (owner_.MoveTempFile) {
        owner_.MoveTempFile(*this, archiveName_, TempName(), sameDrive);
      } else {
        ReplaceArchiveFile(*this, archiveName_, sameDrive, HooksOf(owner_, archiveName_));
      }
      replaced = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // For example, an old archive of 70000 bytes raises move-end, and a new archive (size 0) does
  // not.
  const bool raiseEnd = began && owner_.ArchiveSize && owner_.ArchiveSize() > 65536;
  FinishCommit(owner_, this, archiveName_, raiseEnd, failure);
  // Runs on success and failure alike and sets done_, so the destructor does nothing more.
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
  // A local flag: a handler's cancel stops this write but never reaches the component's flag.
  bool cancel = false;
  try {
    if (owner_.MoveBegin) owner_.MoveBegin(this, archiveName_, tempName_, cancel);
    if (!cancel) {
      // WriteArchiveFile reads through this stream and moves its position; the position is
      // restored only when the write succeeds.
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
