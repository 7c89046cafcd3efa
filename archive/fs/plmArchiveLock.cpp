#include "fs/plmArchiveLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "base/plmPaths.h"
#include "osUniqueFd.h"

namespace plm {

namespace {

// "plm" followed by the six letters or digits mkstemp puts in its place.
bool IsTempFileName(const std::string& name) {
  if (name.size() != 9 || name.compare(0, 3, "plm") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TArchiveLock::TResult TArchiveLock::Acquire(const std::string& archive, std::string& error) {
  path_ = LockFileName(archive);
  const auto result = lock_.TryLock(path_, true, error);
  if (result == quorvel::os::TFileLock::TResult::Acquired) return TResult::Acquired;
  path_.clear();
  return result == quorvel::os::TFileLock::TResult::Busy ? TResult::InUse : TResult::Failed;
}

TArchiveLock::~TArchiveLock() {
  if (lock_.Held()) lock_.ReleaseAndRemove(path_);
}

void RemoveDeadTempFiles(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (!IsTempFileName(name)) continue;
    const std::string path = AppendSlash(folder) + name;
    quorvel::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {
    }, named{};
    if (!fd || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid())
      continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live run's file
    if (::lstat(path.c_str(), &named) == 0 && SameFile(held, named)) ::unlink(path.c_str());
  }
}

int LockTempFile(int fd) {
  quorvel::os::UniqueFd keep(::dup(fd));
  if (!keep || ::flock(keep.Get(), LOCK_EX | LOCK_NB) != 0) return -1;
  return keep.Release();
}

}  // namespace plm
