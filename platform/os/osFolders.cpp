/*
 * Creates folders component by component and makes files private; every failure puts the path and
 * the errno text into `error` through Reason.
 */
#include "osFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "osUniqueFd.h"

namespace quorvel::os {

namespace {

std::string Reason(const std::string& path) {
  // Reads errno, so it must be called right after the call that failed.
  return path + ": " + std::strerror(errno);
}

}  // namespace

bool ForcePrivateFolders(const std::string& path, std::string& error) {
  if (path.empty() || path.front() != '/') {
    error = "not an absolute folder name: \"" + path + "\"";
    return false;
  }
  // Walk the components from the root; each missing one is made private.
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    // Empty components are skipped: "/a//b/" makes "/a", then "/a//b", and the trailing slash adds
    // nothing.
    if (next > pos) {
      std::string part = path.substr(0, next);
      // With EEXIST accepted, existing parents keep their own mode; only the newly made ones get
      // 0700.
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Reason(part);
        return false;
      }
    }
    pos = next + 1;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = Reason(path);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    // Set so that Reason gives the ENOTDIR text.
    errno = ENOTDIR;
    error = Reason(path);
    return false;
  }
  // The 07777 mask includes the setuid, setgid and sticky bits, so any of them also leads to
  // chmod.
  if ((info.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) {
    error = Reason(path);
    return false;
  }
  return true;
}

bool EnsurePrivateFile(const std::string& path, std::string& error) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    error = Reason(path);
    return false;
  }
  // open's mode applies only on creation; fchmod also narrows an existing file's wider mode.
  if (fchmod(fd.Get(), 0600) != 0) {
    error = Reason(path);
    return false;
  }
  return true;
}

}  // namespace quorvel::os
