// The lock an update run holds on its archive from its start to the replacement, so that two runs
// on one archive (two backup sets with one destination, or a second program) never both replace
// it and lose the other run's entries. The lock is an flock on a lock file in the user's private
// runtime folder (never beside the archive, where a file of the user's could bear its name), named
// after the archive's real path, so that every spelling of one archive meets the same lock. The
// run removes its lock file when it ends; the kernel drops the lock of a run that dies, so a crash
// never blocks the next run.
#pragma once

#include <string>

#include "osFileLock.h"

namespace plm {

class TArchiveLock {
 public:
  enum class TResult { Acquired, InUse, Failed };

  // The lock file of an archive: "archive-<digest of its real path>.lock" in the runtime folder
  // (links in the archive's folder resolved). Empty with a reason in error when there is no
  // private runtime folder.
  static std::string LockFileName(const std::string& archive, std::string& error);

  // Takes the lock without waiting. InUse: another run holds it. Failed: the lock file cannot be
  // made or locked (error says why).
  TResult Acquire(const std::string& archive, std::string& error);
  // Removes the lock file and drops the lock.
  ~TArchiveLock();
  const std::string& LockFile() const { return path_; }

 private:
  quorvel::os::TFileLock lock_;
  std::string path_;
};

}  // namespace plm
