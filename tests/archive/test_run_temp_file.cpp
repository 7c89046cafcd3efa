// Temporary files that cannot outlive their run: an unnamed file leaves nothing at any moment, a
// published one replaces its target whole, and the named files of a process that died are removed
// by the next run, exactly those and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "EnvGuard.h"
#include "base/plmHelpers.h"
#include "fs/plmRunTempFile.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

void Write(TRunTempFile& file, const std::string& text) {
  ASSERT_EQ(::write(file.Fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string Text(const fs::path& p) {
  const test::Bytes b = test::ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

class RunTempFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    env.Set("XDG_STATE_HOME", (dir.path() / "state").string());
    folder = dir.path() / "out";
    fs::create_directories(folder);
    TRunTempFile::AllowUnnamed(GetParam());
  }
  void TearDown() override { TRunTempFile::AllowUnnamed(true); }

  test::TempDir dir;
  EnvGuard env;
  fs::path folder;
};

// Unnamed (O_TMPFILE) and named (a file system that refuses it) alike: until published the file
// is no file of the folder's but its own; publishing makes a new name or replaces an old one whole;
// a file never published leaves nothing.
TEST_P(RunTempFileTest, PublishReplacesWholeAndDiscardLeavesNothing) {
  test::WriteFileText(folder / "a.zip", "old");
  int error = 0;
  for (const std::string target : {"a.zip", "b.zip"}) {
    TRunTempFile file;
    ASSERT_TRUE(file.Create(folder.string(), ".plm", error)) << error;
    EXPECT_EQ(file.Unnamed(), GetParam());
    Write(file, "new " + target);
    ASSERT_TRUE(file.Publish((folder / target).string(), error)) << error;
    EXPECT_EQ(file.DisplayName(), (folder / target).string());
  }
  EXPECT_EQ(Text(folder / "a.zip"), "new a.zip");
  EXPECT_EQ(Text(folder / "b.zip"), "new b.zip");
  {
    TRunTempFile file;
    ASSERT_TRUE(file.Create(folder.string(), ".plm", error));
    Write(file, "dropped");
  }
  EXPECT_EQ(Names(folder), (std::set<std::string>{"a.zip", "b.zip"}));
  EXPECT_EQ(fs::status(folder / "b.zip").permissions() & fs::perms::all, fs::perms(0600));
}

// A process killed with its files unpublished: an unnamed file is gone with it, a named one is
// removed by the next run's clean-up, which leaves every other file alone, also files named like
// ours and the files of a live process.
TEST_P(RunTempFileTest, DeadProcessFilesAreRemovedAndNothingElse) {
  test::WriteFileText(folder / ".plm0123456789abcdef", "user");
  test::WriteFileText(folder / "plmreport", "user");
  TRunTempFile mine;
  int error = 0;
  ASSERT_TRUE(mine.Create(folder.string(), ".plm", error));
  const std::set<std::string> before = Names(folder);

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRunTempFile a, b;
    int e = 0;
    const bool made = a.Create(folder.string(), ".plm", e) && b.Create(folder.string(), ".plm", e);
    const char done = made ? 'y' : 'n';
    if (::write(gate[1], &done, 1) != 1) _exit(2);
    ::pause();  // killed here
    _exit(0);
  }
  ::close(gate[1]);
  char made = 0;
  ASSERT_EQ(::read(gate[0], &made, 1), 1);
  ::close(gate[0]);
  EXPECT_EQ(made, 'y');
  EXPECT_EQ(Names(folder).size(), before.size() + (GetParam() ? 0 : 2));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  RemoveDeadRunFiles();
  EXPECT_EQ(Names(folder), before);
  EXPECT_EQ(Text(folder / ".plm0123456789abcdef"), "user");
  EXPECT_TRUE(mine.IsOpen());
  // The dead process's record went with its files; a named file of this process keeps its own.
  EXPECT_EQ(Names(dir.path() / "state" / "quorvel" / "runs").size(), GetParam() ? 0u : 1u);
}

// A dead process's record may name a file it was about to make: that file is removed when it is
// one file of one link made since it was named, and left alone otherwise (made before it was
// named, or linked elsewhere too), as is a name whose file was never made.
TEST(RunTempFileRecord, AFileNamedBeforeItWasMadeIsRemovedOnlyWhenItCanBeThatFile) {
  test::TempDir dir;
  EnvGuard env;
  env.Set("XDG_STATE_HOME", (dir.path() / "state").string());
  const fs::path folder = dir.path() / "out";
  fs::create_directories(folder);
  RemoveDeadRunFiles();  // makes the private folder of the records
  const fs::path runs = dir.path() / "state" / "quorvel" / "runs";
  ASSERT_TRUE(fs::is_directory(runs));

  const long long now = static_cast<long long>(::time(nullptr));
  const struct {
    const char* name;
    long long namedAt;
    bool exists, secondLink, removed;
  } cases[] = {
      {".qv-made", now, true, false, true},
      {".qv-older", now + 3600, true, false, false},
      {".qv-linked", now, true, true, false},
      {".qv-never", now, false, false, false},
  };
  std::string record = "quorvel run record 1\n";
  for (const auto& c : cases) {
    const std::string path = (folder / c.name).string();
    record += "? " + std::to_string(c.namedAt) + " " + HexText(path.data(), path.size()) + "\n";
    if (c.exists) test::WriteFileText(folder / c.name, "user");
    if (c.secondLink) fs::create_hard_link(folder / c.name, dir.path() / "elsewhere");
  }
  test::WriteFileText(runs / "run-1-00000000.rec", record);
  fs::permissions(runs / "run-1-00000000.rec", fs::perms::owner_read | fs::perms::owner_write);

  RemoveDeadRunFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(folder / c.name), c.exists && !c.removed);
  }
}

// The state folder cannot be had (XDG_STATE_HOME names a plain file): the records go to the runtime
// folder, where the next run's clean-up finds them, and the notice for the log says so; without a
// runtime folder either, the notice says what may stay behind.
TEST(RunTempFileRecord, WithoutAStateFolderTheRecordIsKeptInTheRuntimeFolder) {
  test::TempDir dir;
  EnvGuard env;
  test::WriteFileText(dir.path() / "not-a-folder", "a file");
  env.Set("XDG_STATE_HOME", (dir.path() / "not-a-folder").string());
  env.Set("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
  fs::create_directories(dir.path() / "runtime");
  fs::permissions(dir.path() / "runtime", fs::perms::owner_all);
  const fs::path folder = dir.path() / "out";
  fs::create_directories(folder);
  TRunTempFile::AllowUnnamed(false);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRunTempFile file;
    int error = 0;
    _exit(file.Create(folder.string(), ".plm", error) ? 0 : 1);  // dies without its clean-up
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  TRunTempFile::AllowUnnamed(true);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(Names(folder).size(), 1u);
  EXPECT_EQ(Names(dir.path() / "runtime" / "runs").size(), 1u);

  RemoveDeadRunFiles();
  EXPECT_TRUE(Names(folder).empty());
  const std::string notice = RunRecordNotice();
  EXPECT_NE(notice.find("cannot be kept in the state folder"), std::string::npos) << notice;
  EXPECT_NE(notice.find("it is kept in " + (dir.path() / "runtime" / "runs").string()), std::string::npos)
      << notice;

  env.Set("XDG_RUNTIME_DIR", (dir.path() / "not-a-folder").string());
  EXPECT_NE(RunRecordNotice().find("a temporary file of a run that is killed may stay behind"),
            std::string::npos);
  env.Set("XDG_STATE_HOME", (dir.path() / "state").string());
  EXPECT_EQ(RunRecordNotice(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunTempFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace plm
