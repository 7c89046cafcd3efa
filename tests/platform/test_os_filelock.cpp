// The lock file behind the single-instance check and the archive lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"
#include "osFileLock.h"

using quorvel::os::TFileLock;
using TResult = TFileLock::TResult;

TEST(OsFileLock, ExclusiveAndSharedHolders) {
  ScopedTempFolder tmp;
  const std::string path = (tmp.Path() / "x.lock").string();
  std::string error;
  TFileLock first, second, third;
  ASSERT_EQ(first.TryLock(path, true, error), TResult::Acquired) << error;
  EXPECT_EQ(second.TryLock(path, true, error), TResult::Busy);
  EXPECT_EQ(second.TryLock(path, false, error), TResult::Busy);
  // Downgrade turns the exclusive hold into a shared one without releasing it, so a second shared
  // holder gets in while an exclusive one is still refused.
  ASSERT_TRUE(first.Downgrade(error)) << error;
  EXPECT_EQ(second.TryLock(path, false, error), TResult::Acquired);
  EXPECT_EQ(third.TryLock(path, true, error), TResult::Busy);

  // Both shared holders must release before third can take the lock exclusively.
  first.Release();
  second.Release();
  EXPECT_EQ(third.TryLock(path, true, error), TResult::Acquired);
}

TEST(OsFileLock, UnopenableFileFails) {
  ScopedTempFolder tmp;
  std::string error;
  TFileLock lock;
  // The missing parent folder is not created, so opening fails.
  EXPECT_EQ(lock.TryLock((tmp.Path() / "missing" / "x.lock").string(), true, error), TResult::Failed);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(lock.Held());
}

TEST(OsFileLock, KilledHolderLeavesNothingBehind) {
  ScopedTempFolder tmp;
  const std::string path = (tmp.Path() / "x.lock").string();
  // The pipe holds the parent until the child reports whether it got the lock, so the parent's
  // Busy check cannot run ahead of the child.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    TFileLock lock;
    const char answer = lock.TryLock(path, true, error) == TResult::Acquired ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  std::string error;
  TFileLock lock;
  EXPECT_EQ(lock.TryLock(path, true, error), TResult::Busy);

  // SIGKILL gives the child no chance to clean up, so the lock must come free with the process
  // itself; waitpid makes sure the child is gone before the retry.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(lock.TryLock(path, true, error), TResult::Acquired) << error;
}
