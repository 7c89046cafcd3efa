// An exclusive advisory lock (flock) on a folder itself, held through a descriptor of its own. It
// belongs to the folder, not to any file in it, so no file that is moved, replaced or cleaned away
// takes it along; the kernel drops it when the holder releases it or ends in any way. It conflicts
// with every other descriptor's lock on the folder, also in the same process. No Qt.
#pragma once

#include <string>

#include "osUniqueFd.h"

namespace quorvel::os {

class TFolderLock {
 public:
  enum class TResult { Acquired, Busy, Failed };

  // Locks the folder `path` (a symbolic link to a folder is followed) without waiting. Busy when
  // another descriptor holds it; Failed with a reason in `error` when it cannot be opened or locked
  // (some network file systems lock no folder).
  TResult TryLock(const std::string& path, std::string& error);
  void Release() { fd_.Reset(); }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

}  // namespace quorvel::os
