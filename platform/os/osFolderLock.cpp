/*
 * Takes an exclusive non-blocking flock on a folder through a read-only O_DIRECTORY descriptor
 * kept in fd_ until Release.
 */
#include "osFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace quorvel::os {

TFolderLock::TResult TFolderLock::TryLock(const std::string& path, std::string& error) {
  // Drops this object's earlier lock, which would otherwise conflict with the new one.
  Release();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    error = path + ": " + std::strerror(errno);
    return TResult::Failed;
  }
  int rc;
  do {
    rc = flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return TResult::Busy;
    error = path + ": " + std::strerror(errno);
    return TResult::Failed;
  }
  fd_ = std::move(fd);
  return TResult::Acquired;
}

}  // namespace quorvel::os
