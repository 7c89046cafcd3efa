// An advisory whole-file lock (flock) on a lock file. The kernel drops the lock when the process
// ends in any way, so a crashed holder never blocks the next one. Lock files belong in folders of
// the program's own (the user's runtime or data folder), where no file of the user's bears their
// names: an existing lock file is taken over there, as one that a crashed holder left. No Qt.
#pragma once

#include <sys/types.h>

#include <string>

#include "osUniqueFd.h"

namespace quorvel::os {

class TFileLock {
 public:
  enum class TResult { Acquired, Busy, Failed };

  // Opens (creating it with mode 0600 when missing) `path` and tries to lock it without waiting:
  // exclusively, or shared with other shared holders. Busy when another open file description holds
  // a conflicting lock; Failed with a reason in `error` when the file cannot be opened or locked.
  // A lock file that its holder removed while this call opened it is opened anew, so the lock
  // always belongs to the file that `path` names. Failed for anything but a regular file of this
  // user's (and, as for any open, for a symbolic link at `path`).
  TResult TryLock(const std::string& path, bool exclusive, std::string& error);
  // Removes the lock file `path` while the lock is still held (only when `path` still names the
  // file this lock holds), then drops the lock.
  void ReleaseAndRemove(const std::string& path);
  // Turns a held exclusive lock into a shared one (other shared holders may then join).
  bool Downgrade(std::string& error);
  // Drops the lock and closes the file; the lock file itself stays.
  void Release() { fd_.Reset(); }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace quorvel::os
