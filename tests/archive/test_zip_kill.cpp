// Runs that die: a writer killed with SIGKILL at any moment leaves nothing behind, in the
// temporary folder or beside the archive, once the next run has started; the archive is always
// either the old one or the new one, whole; and no file of the user's is ever touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "EnvGuard.h"
#include "KillChild.h"
#include "fs/plmRunTempFile.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class ZipKill : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::UseOwnRunFolders(env, dir.path());
    fs::create_directories(tmp);
    fs::create_directories(out);
    std::mt19937 random(7);
    for (int i = 0; i < 24; ++i) {
      Bytes data(256 * 1024);
      for (auto& b : data) b = static_cast<uint8_t>(random() % (i % 3 == 0 ? 256 : 16));
      test::WriteFileBytes(src / ("f" + std::to_string(i) + ".bin"), data);
    }
    for (const std::string& name : users) test::WriteFileText(out / name, "the user's " + name);
  }

  // One run of the writer in a child, killed at its killAfter-th event (progress or move).
  int Run(int killAfter) {
    const bool unnamed = GetParam();
    return test::RunChild(
        [this, unnamed](int report) {
          TRunTempFile::AllowUnnamed(unnamed);
          TZip z;
          std::vector<int> errors;
          test::SetUpWriter(z, src, zip, errors);
          z.SetTempDir(tmp.string());
          auto step = [report] { test::ReportStep(report); };
          z.OnProgress = [step](TObject*, uint8_t, uint8_t) { step(); };
          z.OnTmpFileMoveBegin = [step](TObject*, const std::string&, const std::string&, bool&) { step(); };
          z.Compress();
        },
        killAfter);
  }

  void ExpectUsersFilesWhole() {
    for (const std::string& name : users) {
      const Bytes b = test::ReadFileBytes(out / name);
      EXPECT_EQ(std::string(b.begin(), b.end()), "the user's " + name);
    }
  }

  test::TempDir dir;
  EnvGuard env;
  fs::path src = dir.path() / "src", tmp = dir.path() / "tmp", out = dir.path() / "out";
  fs::path zip = out / "backup.zip";
  const std::vector<std::string> users = {"plmreport", "plm2024Q3", "backup.zip.lock"};
};

// Twelve kills at random moments among the events of a run, each followed by a change of a
// source, then a run to its end: nothing of the dead runs is left, the archive is whole and holds
// the last change, and the user's files are as they were.
TEST_P(ZipKill, KilledRunsLeaveNothingBehind) {
  const int events = Run(1 << 30);  // a whole run: the events there are to kill at
  ASSERT_GT(events, 4);
  std::set<std::string> expected(users.begin(), users.end());
  expected.insert("backup.zip");
  std::mt19937 random(2024);
  for (int kill = 0; kill < 12; ++kill) {
    test::WriteFileText(src / "changed.txt", "change " + std::to_string(kill));
    const int at = std::uniform_int_distribution<int>(1, events)(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " at event " + std::to_string(at));
    Run(at);
    EXPECT_TRUE(fs::is_empty(tmp));
    // What a killed run made is gone once the next run has started: an unnamed file with its
    // process; a named one, or the second name a whole archive takes beside the one it replaces,
    // with the next run's clean-up.
    RemoveDeadRunFiles();
    EXPECT_EQ(Names(out), expected);
    EXPECT_EQ(test::RunUnzipTest(zip.string()), 0);  // the old archive or the new one, whole
    ExpectUsersFilesWhole();
  }
  test::WriteFileText(src / "changed.txt", "the last change");
  Run(1 << 30);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(Names(out), expected);
  // The records the runs kept of their named files are all of ended processes now, with nothing
  // left to remove: a clean-up leaves none of them.
  RemoveDeadRunFiles();
  const fs::path records = dir.path() / "state" / "quorvel" / "runs";
  EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
  ExpectUsersFilesWhole();
  EXPECT_EQ(test::RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(test::Run7zTest(zip.string()), 0);
  EXPECT_EQ(test::RunPythonTestzip(zip.string()), 0);
  EXPECT_NE(test::RunTool("unzip -p " + test::ShellQuote(zip.string()) + " changed.txt")
                .output.find("the last change"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZipKill, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace plm
