#include "fs/plmSafeOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "fs/plmFileUtil.h"

namespace plm {

namespace {

constexpr size_t OutputBuffer = 1 << 20;
constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One folder below parent, not following a link; created when missing and create is set.
int OpenChild(int parent, const std::string& name, bool create, TOutputError& why, int& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = openat(parent, name.c_str(), DirFlags | O_NOFOLLOW);
    if (fd >= 0) return fd;
    error = errno;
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

std::string TempNameFor(const std::string& finalName) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char tail[24];
  std::snprintf(tail, sizeof tail, ".%016llx", static_cast<unsigned long long>(rng()));
  // Short enough for any file system, and recognisable beside the file it becomes.
  return ".qv-" + finalName.substr(0, 64) + tail;
}

}  // namespace

TOutputDir TOutputDir::OpenRoot(const std::string& path, bool create, int& error) {
  int fd = open(path.c_str(), DirFlags);
  if (fd < 0 && errno == ENOENT && create && ForceDirs(path)) fd = open(path.c_str(), DirFlags);
  error = fd < 0 ? errno : 0;
  return TOutputDir(UniqueFd(fd));
}

TOutputDir TOutputDir::OpenPath(const std::vector<std::string>& parts, bool create, TOutputError& why,
                                int& error) const {
  why = TOutputError::None;
  error = 0;
  UniqueFd current(fcntl(Fd(), F_DUPFD_CLOEXEC, 0));
  if (!current) {
    why = TOutputError::System;
    error = errno;
    return {};
  }
  for (const std::string& part : parts) {
    const int next = OpenChild(current.Get(), part, create, why, error);
    if (next < 0) return {};
    current.Reset(next);
  }
  return TOutputDir(std::move(current));
}

TExistingKind ExistingKind(const TOutputDir& dir, const std::string& name) {
  struct stat st {};
  if (fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TExistingKind::None;
  if (S_ISDIR(st.st_mode)) return TExistingKind::Folder;
  if (!S_ISREG(st.st_mode)) return TExistingKind::Other;
  return TExistingKind::File;
}

TSafeOutputFile::TSafeOutputFile(const TOutputDir& dir, const std::string& finalName)
    : dir_(fcntl(dir.Fd(), F_DUPFD_CLOEXEC, 0)), finalName_(finalName) {
  if (!dir_) {
    error_ = errno;
    return;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempName_ = TempNameFor(finalName);
    const int fd =
        openat(dir_.Get(), tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.Reset(fd);
      buffer_.reserve(OutputBuffer);
      return;
    }
    error_ = errno;
    if (error_ != EEXIST) break;
  }
  tempName_.clear();
}

TSafeOutputFile::~TSafeOutputFile() {
  Discard();
}

bool TSafeOutputFile::WriteAll(const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_.Get(), data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (n == 0) {
      error_ = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TSafeOutputFile::Flush() {
  if (!WriteAll(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool TSafeOutputFile::WriteThrough(const uint8_t* data, size_t count) {
  return fd_ && Flush() && WriteAll(data, count);
}

bool TSafeOutputFile::Write(const uint8_t* data, size_t count) {
  if (!fd_) return false;
  if (buffer_.size() + count > OutputBuffer && !Flush()) return false;
  if (count >= OutputBuffer) {
    buffer_.assign(data, data + count);
    return Flush();
  }
  buffer_.insert(buffer_.end(), data, data + count);
  return true;
}

bool TSafeOutputFile::Commit(mode_t mode, const struct timespec times[2], TOutputError& why) {
  why = TOutputError::None;
  if (!fd_) {
    why = TOutputError::System;
    return false;
  }
  bool ok = Flush();
  if (ok && fchmod(fd_.Get(), mode & 0777) != 0) {
    error_ = errno;
    ok = false;
  }
  if (ok) futimens(fd_.Get(), times);  // a date that cannot be set does not fail the file
  if (ok && ::close(fd_.Release()) != 0) {
    error_ = errno;
    ok = false;
  }
  if (!ok) {
    why = TOutputError::System;
    Discard();
    return false;
  }
  if (renameat(dir_.Get(), tempName_.c_str(), dir_.Get(), finalName_.c_str()) != 0) {
    error_ = errno;
    // A folder standing at the final name refuses the rename.
    why = (error_ == EISDIR || error_ == ENOTEMPTY || error_ == EEXIST) ? TOutputError::NotAFile
                                                                        : TOutputError::System;
    Discard();
    return false;
  }
  tempName_.clear();
  return true;
}

bool TSafeOutputFile::TakeOver(TSafeOutputFile& other) {
  if (!fd_ || !other.fd_ || !other.Flush()) {
    error_ = other.fd_ ? other.error_ : EBADF;
    return false;
  }
  buffer_.clear();
  if (renameat(other.dir_.Get(), other.tempName_.c_str(), dir_.Get(), tempName_.c_str()) == 0) {
    fd_ = std::move(other.fd_);
    other.tempName_.clear();
    return true;
  }
  if (errno != EXDEV) {
    error_ = errno;
    return false;
  }
  UniqueFd in(openat(other.dir_.Get(), other.tempName_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    error_ = errno;
    return false;
  }
  std::vector<uint8_t> block(OutputBuffer);
  for (;;) {
    const ssize_t n = ::read(in.Get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return false;
    }
    if (n == 0) break;
    if (!Write(block.data(), static_cast<size_t>(n))) return false;
  }
  other.Discard();
  return true;
}

void TSafeOutputFile::Discard() {
  fd_.Reset();
  if (!tempName_.empty()) {
    unlinkat(dir_.Get(), tempName_.c_str(), 0);
    tempName_.clear();
  }
}

}  // namespace plm
