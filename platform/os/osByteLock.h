// An exclusive advisory lock on one byte of a file, held through an open file description of its own
// (F_OFD_SETLK). A process's classic record locks all go when it closes any descriptor of the file,
// as SQLite does with its own; this one goes only with its own description, when the holder releases
// it or ends in any way, so a crashed holder never blocks the next one. It conflicts with every other
// description's lock on that byte, also in the same process, and with nothing else: a byte that no
// other program locks leaves the file free for them. No Qt.
#pragma once

#include <sys/types.h>

#include <string>

#include "osUniqueFd.h"

namespace quorvel::os {

class TByteLock {
 public:
  enum class TResult { Acquired, Busy, Failed };

  // Opens the regular file `path` of this user's for reading and writing, creating it empty with
  // mode 0600 when missing (a symbolic link is not followed), and locks the byte at `offset` without
  // waiting. Busy when another description holds it; Failed with a reason in `error` otherwise.
  TResult TryLock(const std::string& path, off_t offset, std::string& error);
  void Release() { fd_.Reset(); }
  bool Held() const { return static_cast<bool>(fd_); }
  // Whether `path` names the file whose byte is locked (the same device and inode), by whatever
  // spelling or link it is reached.
  bool Holds(const std::string& path) const;

 private:
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace quorvel::os
