/*
 * Takes an exclusive, non-waiting lock on one byte of a file of this user through an open file
 * description the lock owns. It remembers the file's device and inode, so Holds can match any path
 * to the locked file.
 */
#include "osByteLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::os {

TByteLock::TResult TByteLock::TryLock(const std::string& path, off_t offset, std::string& error) {
  // Any lock already held is dropped first, so a failed try leaves nothing held.
  Release();
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat info {};
  if (!fd || fstat(fd.Get(), &info) != 0) {
    error = path + ": " + std::strerror(errno);
    return TResult::Failed;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    error = path + ": not a file of this user";
    return TResult::Failed;
  }
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = offset;
  byte.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd.Get(), F_OFD_SETLK, &byte);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Either errno means another description holds the byte.
    if (errno == EAGAIN || errno == EACCES) return TResult::Busy;
    error = path + ": " + std::strerror(errno);
    return TResult::Failed;
  }
  fd_ = std::move(fd);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return TResult::Acquired;
}

bool TByteLock::Holds(const std::string& path) const {
  struct stat named {};
  return fd_ && stat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

}  // namespace quorvel::os
