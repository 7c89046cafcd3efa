/*
 * Resolves the user's home, runtime and state folders from environment variables, with the
 * password database or a per-user folder under a base as fallbacks. HomeFolder feeds
 * UserStateFolder, which leaves creation and mode to ForcePrivateFolders. UserRuntimeFolder falls
 * back to UserPrivateFolder, which checks ownership and mode itself.
 */
#include "osEnvironment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "osFolders.h"

namespace quorvel::os {

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = GetEnvironment("HOME");
  // Only an absolute HOME is taken; an empty or relative one falls through to the password
  // database.
  if (!home.empty() && home.front() == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with `found` null when the user has no entry, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::string UserRuntimeFolder(std::string& error) {
  std::string folder = GetEnvironment("XDG_RUNTIME_DIR");
  if (!folder.empty() && folder.front() == '/') return folder;
  return UserPrivateFolder("/tmp", error);
}

std::string UserStateFolder(std::string& error) {
  std::string base = GetEnvironment("XDG_STATE_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = HomeFolder();
    if (home.empty()) {
      error = "no home folder";
      return {};
    }
    base = home + "/.local/state";
  }
  const std::string folder = base + "/quorvel";
  if (!ForcePrivateFolders(folder, error)) return {};
  return folder;
}

std::string UserPrivateFolder(const std::string& base, std::string& error) {
  const std::string folder = base + "/quorvel-" + std::to_string(getuid());
  // EEXIST is accepted so an existing folder is reused; the checks below decide whether it may be.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return {};
  }
  struct stat info {};
  // lstat rather than stat, so a symbolic link at the name is seen as a link and refused by
  // S_ISDIR.
  if (lstat(folder.c_str(), &info) != 0) {
    error = folder + ": " + std::strerror(errno);
    return {};
  }
  // Any group or other permission bit refuses the folder, e.g. mode 0750 leaves 050 under the 077
  // mask.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    error = folder + ": not a private folder of this user";
    return {};
  }
  return folder;
}

}  // namespace quorvel::os
