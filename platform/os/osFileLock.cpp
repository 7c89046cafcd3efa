/*
 * Takes a non-blocking flock on a lock file and remembers the device and inode it locked, so that
 * ReleaseAndRemove unlinks only that same file. TryLock loops because a holder may unlink the file
 * between this open and flock, leaving the lock on a nameless inode; comparing fstat with lstat
 * detects that.
 */
#include "osFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::os {

TFileLock::TResult TFileLock::TryLock(const std::string& path, bool exclusive, std::string& error) {
  // Any earlier lock of this object is dropped first, so it holds at most one.
  Release();
  // The attempts are bounded, so a name that keeps being replaced ends in Failed rather than
  // looping forever.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      error = path + ": " + std::strerror(errno);
      return TResult::Failed;
    }
    int rc;
    do {
      // LOCK_NB makes a conflicting lock return EWOULDBLOCK at once; a signal's EINTR is retried.
      rc = flock(fd.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return TResult::Busy;
      error = path + ": " + std::strerror(errno);
      return TResult::Failed;
    }
    struct stat held {
    }, named{};
    if (fstat(fd.Get(), &held) != 0) {
      error = path + ": " + std::strerror(errno);
      return TResult::Failed;
    }
    // Only a lock file of this user's is ever taken: never another kind of file or someone else's.
    if (!S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
      error = path + ": not a lock file of this user";
      return TResult::Failed;
    }
    // When the name now points to another inode, or to none, the locked file is stale and the path
    // is opened again.
    if (lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = std::move(fd);
      device_ = held.st_dev;
      inode_ = held.st_ino;
      return TResult::Acquired;
    }
  }
  error = path + ": the lock file keeps being replaced";
  return TResult::Failed;
}

void TFileLock::ReleaseAndRemove(const std::string& path) {
  struct stat named {};
  // Unlinked before Release drops the lock, and only while `path` still names the locked inode, so
  // a newer holder's lock file is left alone.
  if (fd_ && lstat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
    unlink(path.c_str());
  Release();
}

bool TFileLock::Downgrade(std::string& error) {
  if (!fd_) {
    error = "no lock held";
    return false;
  }
  int rc;
  do {
    // No LOCK_NB here: the call waits; EINTR is retried as in TryLock.
    rc = flock(fd_.Get(), LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quorvel::os
