/*
 * Writes output files so that a final name only ever holds a complete file. TOutputDir holds a
 * folder descriptor and opens subfolders one name at a time, never following a link.
 * TSafeOutputFile gathers writes in a buffer of up to 1 MiB and sends them to a TRunTempFile made
 * in the target folder. Commit flushes the buffer, sets the mode and times, and publishes the file
 * under its final name. Until then, Discard or the destructor removes the file.
 */
#include "fs/plmSafeOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/plmFileUtil.h"

namespace plm {

namespace {

// Writes smaller than this collect in buffer_ until the next one would push it past 1 MiB. Writes
// of this size or larger go straight to the file.
constexpr size_t OutputBuffer = 1 << 20;
constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The file system is full (or the user's quota is).
bool NoRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

// One folder below parent, not following a link; created when missing and create is set.
int OpenChild(int parent, const std::string& name, bool create, TOutputError& why, int& error) {
  // The first attempt opens the folder. On ENOENT with create set, mkdirat runs and a second open
  // is tried. EEXIST from mkdirat still leads to that retry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = openat(parent, name.c_str(), DirFlags | O_NOFOLLOW);
    if (fd >= 0) return fd;
    error = errno;
    // O_NOFOLLOW gives ELOOP when the name is a link. ENOTDIR means a non-folder stands there, and
    // fstatat tells whether that is a link.
    if (error == ELOOP || error == ENOTDIR) {
      struct stat st {};
      const bool link = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      why = link || error == ELOOP ? TOutputError::LinkInTheWay : TOutputError::FileInTheWay;
      return -1;
    }
    if (error != ENOENT || !create || attempt > 0) break;
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      error = errno;
      break;
    }
  }
  why = TOutputError::System;
  return -1;
}

}  // namespace

TOutputDir TOutputDir::OpenRoot(const std::string& path, bool create, int& error) {
  int fd = open(path.c_str(), DirFlags);
  // The path is built only on ENOENT with create set, and then opened once more. On failure, error
  // takes errno as the last failing call left it.
  if (fd < 0 && errno == ENOENT && create && ForceDirs(path)) fd = open(path.c_str(), DirFlags);
  error = fd < 0 ? errno : 0;
  return TOutputDir(UniqueFd(fd));
}

TOutputDir TOutputDir::OpenPath(const std::vector<std::string>& parts, bool create, TOutputError& why,
                                int& error) const {
  why = TOutputError::None;
  error = 0;
  if (parts.empty()) return *this;
  UniqueFd current;
  for (const std::string& part : parts) {
    // The first part opens under this folder and each later part under the one before it. Any
    // failure returns an empty TOutputDir, with why and error set by OpenChild.
    const int next = OpenChild(current ? current.Get() : Fd(), part, create, why, error);
    if (next < 0) return {};
    current.Reset(next);
  }
  return TOutputDir(std::move(current));
}

TExistingKind ExistingKind(const TOutputDir& dir, const std::string& name, struct timespec* changed) {
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW a link counts as Other, whatever it points to. changed is filled only
  // when something exists.
  if (fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TExistingKind::None;
  if (changed != nullptr) *changed = st.st_ctim;
  if (S_ISDIR(st.st_mode)) return TExistingKind::Folder;
  if (!S_ISREG(st.st_mode)) return TExistingKind::Other;
  return TExistingKind::File;
}

TSafeOutputFile::TSafeOutputFile(const TOutputDir& dir, const std::string& finalName)
    : dir_(dir), finalName_(finalName) {
  if (!dir_.IsOpen()) {
    error_ = EBADF;
    return;
  }
  // Recognisable beside the file it becomes, when the file system makes it take a name.
  if (!file_.Create(dir_.Fd(), ".qv-", error_)) file_.Discard();
}

TSafeOutputFile::~TSafeOutputFile() {
  Discard();
}

bool TSafeOutputFile::WriteAll(const uint8_t* data, size_t count, size_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t n = ::write(file_.Fd(), data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // A write that returns 0 for a nonzero count is reported as a full disk.
    if (n == 0) {
      error_ = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TSafeOutputFile::Flush() {
  size_t done = 0;
  const bool ok = WriteAll(buffer_.data(), buffer_.size(), done);
  // Only the written prefix is dropped, so a failed flush leaves the unwritten tail first in
  // buffer_ for a later try.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return ok;
}

bool TSafeOutputFile::WriteOrKeep(const uint8_t* data, size_t count) {
  if (!Flush()) {
    // The new bytes go after the pending ones, which keeps their order. For example, if 300 of
    // 1000 bytes are written, the other 700 stay.
    buffer_.insert(buffer_.end(), data, data + count);
    return false;
  }
  size_t done = 0;
  if (WriteAll(data, count, done)) return true;
  buffer_.assign(data + done, data + count);
  return false;
}

bool TSafeOutputFile::WriteThrough(const uint8_t* data, size_t count) {
  return IsOpen() && WriteOrKeep(data, count);
}

bool TSafeOutputFile::Write(const uint8_t* data, size_t count) {
  if (!IsOpen()) return false;
  if (count >= OutputBuffer) return WriteOrKeep(data, count);
  // With 900 KiB pending and 200 KiB arriving, the buffer is flushed first. The data is appended
  // even when that flush fails, and false is returned.
  const bool ok = buffer_.size() + count <= OutputBuffer || Flush();
  buffer_.insert(buffer_.end(), data, data + count);
  return ok;
}

bool TSafeOutputFile::Commit(mode_t mode, const struct timespec times[2], TOutputError& why) {
  why = TOutputError::None;
  if (!IsOpen()) {
    why = TOutputError::System;
    return false;
  }
  bool ok = Flush();
  if (ok && fchmod(file_.Fd(), mode & 0777) != 0) {
    error_ = errno;
    ok = false;
  }
  if (ok) futimens(file_.Fd(), times);  // a date that cannot be set does not fail the file
  if (ok && !file_.Publish(dir_.Fd(), finalName_, error_)) {
    // A folder standing at the final name refuses it.
    why = (error_ == EISDIR || error_ == ENOTEMPTY || error_ == EEXIST) ? TOutputError::NotAFile
                                                                        : TOutputError::System;
    // On ENOSPC or EDQUOT the file and buffer stay, so a later Commit can retry once room is
    // freed.
    if (why == TOutputError::NotAFile || !NoRoom(error_)) Discard();
    return false;
  }
  if (!ok) {
    why = TOutputError::System;
    if (!NoRoom(error_)) Discard();
    return false;
  }
  file_.Discard();  // published: this only closes it
  buffer_ = {};
  return true;
}

bool TSafeOutputFile::TakeOver(TSafeOutputFile& other) {
  if (!IsOpen() || !other.IsOpen() || !other.Flush()) {
    error_ = other.IsOpen() ? other.error_ : EBADF;
    return false;
  }
  buffer_.clear();
  // On one device the other's file can still be renamed into place. The move assignment discards
  // this object's own file first. Otherwise the content is copied in 1 MiB blocks.
  if (other.file_.Device() == file_.Device()) {
    // One file system: other's file is published under this one's name in due course.
    file_ = std::move(other.file_);
    return true;
  }
  if (::lseek(file_.Fd(), 0, SEEK_SET) != 0 || ::ftruncate(file_.Fd(), 0) != 0) {
    error_ = errno;
    return false;
  }
  std::vector<uint8_t> block(OutputBuffer);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(other.file_.Fd(), block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return false;
    }
    if (n == 0) break;
    size_t done = 0;
    if (!WriteAll(block.data(), static_cast<size_t>(n), done)) return false;
    at += n;
  }
  other.Discard();
  return true;
}

void TSafeOutputFile::Discard() {
  file_.Discard();
  buffer_ = {};
}

}  // namespace plm
