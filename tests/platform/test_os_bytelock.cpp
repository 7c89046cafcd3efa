// The lock on one byte of the database file that keeps a second copy of the program away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "KillChild.h"
#include "TempFolder.h"
#include "osByteLock.h"
#include "osUniqueFd.h"

using quorvel::os::TByteLock;
using quorvel::os::UniqueFd;
using TResult = TByteLock::TResult;

namespace {

constexpr off_t kByte = 0x40000200;

// A classic record lock of this process on `length` bytes from `start`, as SQLite takes them; F_UNLCK
// drops it.
bool RecordLock(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return fcntl(fd, F_SETLK, &range) == 0;
}

}  // namespace

TEST(OsByteLock, OneHolderWhateverTheProcessDoesWithTheFile) {
  ScopedTempFolder tmp;
  const std::string path = (tmp.Path() / "Quorvel.db").string();
  std::string error;
  TByteLock first, second;
  ASSERT_EQ(first.TryLock(path, kByte, error), TResult::Acquired) << error;
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(second.TryLock(path, kByte, error), TResult::Busy);

  // What SQLite does in this process: record locks on its own bytes, taken and dropped, and other
  // descriptors of the file opened and closed (which drops every record lock of the process).
  {
    UniqueFd other(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    EXPECT_TRUE(RecordLock(other.Get(), F_WRLCK, 0x40000000, 0x200));
    EXPECT_TRUE(RecordLock(other.Get(), F_UNLCK, 0x40000000, 0x200));
  }
  EXPECT_EQ(second.TryLock(path, kByte, error), TResult::Busy);
  // The bytes SQLite locks stay free for other descriptions: another program's SQLite reads on.
  {
    UniqueFd reader(open(path.c_str(), O_RDWR | O_CLOEXEC));
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = 0x40000002;
    shared.l_len = 510;
    EXPECT_EQ(fcntl(reader.Get(), F_OFD_SETLK, &shared), 0) << std::strerror(errno);
  }

  first.Release();
  EXPECT_EQ(second.TryLock(path, kByte, error), TResult::Acquired) << error;
}

TEST(OsByteLock, TheFileIsKnownByEverySpellingAndNotAfterItIsReplaced) {
  ScopedTempFolder tmp;
  std::filesystem::create_directory(tmp.Path() / "data");
  std::filesystem::create_directory_symlink(tmp.Path() / "data", tmp.Path() / "link");
  const std::string path = (tmp.Path() / "data/Quorvel.db").string();
  std::string error;
  TByteLock lock;
  ASSERT_EQ(lock.TryLock(path, kByte, error), TResult::Acquired) << error;
  TByteLock other;
  for (const std::string& spelling :
       {path, tmp.Str() + "/link/Quorvel.db", tmp.Str() + "//data/./Quorvel.db"}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(lock.Holds(spelling));
    EXPECT_EQ(other.TryLock(spelling, kByte, error), TResult::Busy);
  }
  std::filesystem::copy_file(path, tmp.Path() / "data/new.db");
  std::filesystem::rename(tmp.Path() / "data/new.db", path);
  EXPECT_FALSE(lock.Holds(path));
}

TEST(OsByteLock, NoLockOnALinkOrAFolder) {
  ScopedTempFolder tmp;
  std::filesystem::create_directory(tmp.Path() / "folder");
  std::filesystem::create_symlink(tmp.Path() / "target", tmp.Path() / "link");
  for (const char* name : {"folder", "link", "missing/x.db"}) {
    SCOPED_TRACE(name);
    std::string error;
    TByteLock lock;
    EXPECT_EQ(lock.TryLock((tmp.Path() / name).string(), kByte, error), TResult::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(lock.Held());
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.Path() / "target"));
}

TEST(OsByteLock, KilledHolderLeavesNothingBehind) {
  ScopedTempFolder tmp;
  const std::string path = (tmp.Path() / "Quorvel.db").string();
  const int steps = plm::test::RunChild(
      [&path](int report) {
        std::string error;
        TByteLock lock;
        if (lock.TryLock(path, kByte, error) != TResult::Acquired) return;
        plm::test::ReportStep(report);
        pause();
      },
      1);
  ASSERT_EQ(steps, 1);
  std::string error;
  TByteLock lock;
  EXPECT_EQ(lock.TryLock(path, kByte, error), TResult::Acquired) << error;
}
