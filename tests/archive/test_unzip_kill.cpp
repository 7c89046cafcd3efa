// Restores that die: a restore killed with SIGKILL at any moment leaves no temporary file in the
// target once the next run has started, and each file of the user's there is either as it was
// or wholly restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "EnvGuard.h"
#include "KillChild.h"
#include "fs/plmRunTempFile.h"
#include "reader/plmUnZip.h"
#include "zipBuilder.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

std::vector<std::string> TemporaryFiles(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(".qv-", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

class UnZipKill : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::UseOwnRunFolders(env, dir.path());
    // Two entries large enough to be decoded ahead into temporary files, among small ones.
    std::mt19937 random(5);
    std::vector<test::BuiltEntry> entries;
    for (int i = 0; i < 26; ++i) {
      const size_t size = i % 13 == 0 ? (9u << 19) : 20000;
      Bytes data(size);
      for (auto& b : data) b = static_cast<uint8_t>('a' + random() % 4);
      const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
      test::BuiltEntry e(name, test::Deflated(data), 8);
      e.crc = test::CrcOf(data);
      e.unpacked = data.size();
      entries.push_back(e);
      contents[name] = data;
    }
    test::WriteFileBytes(zip, test::BuildZip(entries));
    for (const auto& [name, data] : contents) test::WriteFileText(out / name, "the user's " + name);
  }

  // One restore in a child, killed at its killAfter-th progress event.
  int Run(int killAfter) {
    const bool unnamed = GetParam();
    return test::RunChild(
        [this, unnamed](int report) {
          TRunTempFile::AllowUnnamed(unnamed);
          TUnZip u;
          u.SetArchiveFile(zip.string());
          u.SetExtractDir(out.string());
          u.SetFileSpec({"*.*"});
          u.OnProgress = [report](TObject*, uint8_t, uint8_t) { test::ReportStep(report); };
          u.Extract();
        },
        killAfter);
  }

  void ExpectEachFileOldOrWhole() {
    for (const auto& [name, data] : contents) {
      const Bytes now = test::ReadFileBytes(out / name);
      const std::string old = "the user's " + name;
      EXPECT_TRUE(now == data || now == Bytes(old.begin(), old.end())) << name;
    }
  }

  test::TempDir dir;
  EnvGuard env;
  fs::path zip = dir.path() / "a.zip", out = dir.path() / "out";
  std::map<std::string, Bytes> contents;
};

TEST_P(UnZipKill, KilledRestoresLeaveNothingBehind) {
  const int events = Run(1 << 30);
  ASSERT_GT(events, 10);
  for (const auto& [name, data] : contents) test::WriteFileText(out / name, "the user's " + name);
  std::mt19937 random(2025);
  for (int kill = 0; kill < 8; ++kill) {
    const int at = std::uniform_int_distribution<int>(1, events - 1)(random);
    SCOPED_TRACE("kill at event " + std::to_string(at));
    EXPECT_EQ(Run(at), at);
    // What a killed restore made is gone once the next run has started: an unnamed file with its
    // process; a named one, or the second name a whole file takes beside the user's file it
    // replaces, with the next run's clean-up.
    RemoveDeadRunFiles();
    EXPECT_EQ(TemporaryFiles(out), std::vector<std::string>{});
    ExpectEachFileOldOrWhole();
  }
  Run(1 << 30);
  EXPECT_EQ(TemporaryFiles(out), std::vector<std::string>{});
  for (const auto& [name, data] : contents) EXPECT_EQ(test::ReadFileBytes(out / name), data) << name;
  RemoveDeadRunFiles();
  const fs::path records = dir.path() / "state" / "quorvel" / "runs";
  EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnZipKill, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
}  // namespace plm
