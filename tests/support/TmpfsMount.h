// A small memory-backed file system (tmpfs) of a given size mounted on a folder of the test's, for
// tests of a full disk; inodes, when not 0, is the most files and folders it holds (its root
// among them). Mounting needs root: Mounted() tells whether it worked, so that a test can
// skip itself elsewhere. The folder is unmounted (lazily, so that nothing still open keeps it) when
// the object ends; declare it after the folder that holds it.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorvel::test {

class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& folder, const std::string& size, unsigned inodes = 0)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    std::string options = "size=" + size + ",mode=0755";
    if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace quorvel::test
