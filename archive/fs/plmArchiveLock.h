// The lock an update run holds on its archive from its start to the
// replacement, so that two runs on one archive (two backup sets with one
// destination, or a second program) never both replace it and lose the other
// run's entries. The lock is an flock on a lock file beside the archive,
// "<archive>.lock", which the run removes again when it ends; the kernel
// drops the lock of a run that dies, so a crash never blocks the next run.
#pragma once

#include <string>

#include "osFileLock.h"

namespace plm {

class TArchiveLock {
 public:
  enum class TResult { Acquired, InUse, Failed };

  // The lock file of an archive (its real path, links resolved).
  static std::string LockFileName(const std::string& archive) { return archive + ".lock"; }

  // Takes the lock without waiting. InUse: another run holds it. Failed: the
  // lock file cannot be made or locked (error says why).
  TResult Acquire(const std::string& archive, std::string& error);
  // Removes the lock file and drops the lock.
  ~TArchiveLock();

 private:
  quorvel::os::TFileLock lock_;
  std::string path_;
};

// Removes the temporary files ("plm" and six letters or digits) that runs
// which died left in folder: regular files of this user that no live run
// holds locked (a run locks each temporary file it makes, LockTempFile).
void RemoveDeadTempFiles(const std::string& folder);

// Locks a temporary file the run has just made, so that RemoveDeadTempFiles
// leaves it alone; returns a descriptor that keeps the lock until it is
// closed, also when fd itself is closed earlier (-1 when it failed).
int LockTempFile(int fd);

}  // namespace plm
