// The archive a run writes, seen as a file among others: reached through a
// link, wanted by two runs at once, beside files of the user's that look like
// a run's own; and the run's own temporary file is never one of its sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "fs/plmRunTempFile.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

struct ZipTarget : ::testing::Test, WriterRun<TZip> {
  void SetUp() override {
    WriteFileText(src / "a.txt", std::string(3000, 'a'));
    WriteFileText(src / "b.txt", "bee");
    PrepareWriter(fs::path("out") / "backup.zip");
  }
  int Run() {
    errors.clear();
    return z.Compress();
  }
  void ExpectToolsPass(const fs::path& archive) {
    EXPECT_EQ(RunUnzipTest(archive.string()), 0);
    EXPECT_EQ(Run7zTest(archive.string()), 0);
    EXPECT_EQ(RunPythonTestzip(archive.string()), 0);
  }
  // The entry names of an archive, as Info-ZIP lists them, sorted.
  static std::vector<std::string> Entries(const fs::path& archive) {
    std::vector<std::string> names;
    std::istringstream lines(RunTool("unzip -Z1 " + ShellQuote(archive.string())).output);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

// The archive is built in the source, which is named another way, on a file system where its
// temporary file has a name there: the temporary file is never a source.
TEST_F(ZipTarget, TheRunsOwnTemporaryFileIsNeverASource) {
  fs::create_directory_symlink(src, dir.path() / "link");
  TRunTempFile::AllowUnnamed(false);
  const fs::path inside = src / "backup.zip";
  z.SetArchiveFile(inside.string());
  for (const fs::path& spec : {src / "." / "*.*", dir.path() / "link" / "*.*"}) {
    SCOPED_TRACE(spec.string());
    fs::remove(inside);
    z.SetFileSpec({spec.string()});
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Entries(inside), (std::vector<std::string>{"a.txt", "b.txt"}));
    ExpectToolsPass(inside);
    EXPECT_EQ(std::distance(fs::directory_iterator(src), {}), 3);  // no temporary file left
  }
  TRunTempFile::AllowUnnamed(true);
}

// The archive's path is a symbolic link: the file it points to is updated
// (the link stays a link) and keeps its owner and group.
TEST_F(ZipTarget, ALinkedArchiveUpdatesTheRealFileAndKeepsItsOwner) {
  const fs::path real = dir.path() / "real" / "backup.zip";
  z.SetArchiveFile(real.string());
  ASSERT_EQ(Run(), 2);
  fs::create_directories(zip.parent_path());
  fs::create_symlink(real, zip);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);  // a test user's archive
  }
  fs::permissions(real, fs::perms(0640));

  WriteFileText(src / "c.txt", "new");
  z.SetArchiveFile(zip.string());
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(fs::is_symlink(zip));
  EXPECT_EQ(Entries(real), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  ExpectToolsPass(real);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Two runs on one archive: the second one, started while the first holds the
// archive, reports that it is in use and touches nothing.
TEST_F(ZipTarget, ASecondRunOnTheSameArchiveIsRefusedWhileTheFirstHoldsIt) {
  ASSERT_EQ(Run(), 2);
  WriteFileText(src / "c.txt", "first run's file");
  TZip second;
  std::vector<int> secondErrors;
  std::string secondReason;
  SetUpWriter(second, src, zip, secondErrors);
  second.SetTempDir(tmp.string());
  second.OnError = [&](TObject*, const std::string&, const std::string& ext, const std::string&, int code) {
    secondErrors.push_back(code);
    secondReason = ext;
  };
  int secondCount = -1;
  z.OnBegin = [&](TObject*, const std::string&, int, bool&) {
    if (secondCount < 0) secondCount = second.Compress();
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(secondCount, 0);
  EXPECT_EQ(secondErrors, std::vector<int>{E_OPEN});
  EXPECT_NE(secondReason.find("in use"), std::string::npos);
  EXPECT_EQ(Entries(zip), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  ExpectToolsPass(zip);
  // The lock is gone with the run: the second writer can now update the archive.
  z.OnBegin = nullptr;
  EXPECT_EQ(std::distance(fs::directory_iterator(zip.parent_path()), {}), 1);
  WriteFileText(src / "d.txt", "second run's file");
  secondErrors.clear();
  EXPECT_EQ(second.Compress(), 1);
  EXPECT_TRUE(secondErrors.empty());
  ExpectToolsPass(zip);
}

// Files of the user's beside the archive, whatever their names, are never taken for the run's own:
// names like the temporary files of old ("plm" and six letters or digits), like a lock file of
// old ("<archive>.lock"), or like the hidden temporary files of today all survive run after run.
TEST_F(ZipTarget, FilesBesideTheArchiveAreNeverTakenForTheRunsOwn) {
  const fs::path folder = zip.parent_path();
  const std::vector<std::string> users = {"plmreport", "plm2024Q3", "plmAb12Cd", "backup.zip.lock",
                                          ".plm0123456789abcdef"};
  for (const std::string& name : users) WriteFileText(folder / name, "the user's " + name);
  for (int run = 0; run < 20; ++run) {
    WriteFileText(src / ("c" + std::to_string(run) + ".txt"), "run " + std::to_string(run));
    ASSERT_EQ(Run(), run == 0 ? 3 : 1) << run;
    EXPECT_TRUE(errors.empty()) << run;
  }
  for (const std::string& name : users) {
    const Bytes b = ReadFileBytes(folder / name);
    EXPECT_EQ(std::string(b.begin(), b.end()), "the user's " + name);
  }
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder), {})), users.size() + 1);
  ExpectToolsPass(zip);
}
