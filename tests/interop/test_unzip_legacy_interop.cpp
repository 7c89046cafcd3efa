// Deflate64 archives through TUnZip, judged by 7-Zip: the public fixture extracts to the same tree as
// `7z x` gives, and an archive 7-Zip writes with Deflate64 extracts to its source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "legacyTestUtil.h"
#include "unzipTestUtil.h"
#include "zipOracles.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

TEST(UnZipLegacyInterop, Deflate64FixtureMatches7Zip) {
  TempDir dir;
  ASSERT_EQ(RunQuiet("7z x -y -o" + ShellQuote((dir.path() / "7z").string()) + " " +
                     ShellQuote(LegacyData("deflate64.zip"))),
            0);
  UnzipRun run;
  EXPECT_EQ(run.Extract(LegacyData("deflate64.zip"), dir.path() / "ours"), 4);
  EXPECT_TRUE(run.errors.empty());
  // Files only: TUnZip writes no folder entry unless asked to, 7-Zip does.
  const auto ours = ReadFiles(dir.path() / "ours");
  EXPECT_EQ(ours.size(), 4u);
  EXPECT_TRUE(ours == ReadFiles(dir.path() / "7z"));
}

TEST(UnZipLegacyInterop, SevenZipDeflate64ArchiveExtractsToItsSource) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "sub");
  std::mt19937 rng(31);
  Bytes text, noise(50000), runs(300000, 'r');
  const Bytes first = ReadBytes(LegacyData("legacy/first.txt"));
  while (text.size() < 400000) text.insert(text.end(), first.begin() + rng() % 500, first.end());
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  const Bytes head(noise.begin(), noise.begin() + 40000);
  noise.insert(noise.end(), head.begin(), head.end());  // a repeat 50,000 bytes back
  WriteFileBytes(src / "text.txt", text);
  WriteFileBytes(src / "sub" / "noise.bin", noise);
  WriteFileBytes(src / "sub" / "runs.bin", runs);
  WriteFileBytes(src / "empty", {});
  const fs::path zip = dir.path() / "d64.zip";
  ASSERT_EQ(RunQuiet("cd " + ShellQuote(src.string()) + " && 7z a -tzip -mm=Deflate64 " +
                     ShellQuote(zip.string()) + " ."),
            0);
  int deflate64 = 0;
  for (const auto& e : LocalEntries(ReadBytes(zip))) deflate64 += e.Method == 9 ? 1 : 0;
  EXPECT_EQ(deflate64, 3);
  UnzipRun run;
  EXPECT_EQ(run.Extract(zip, dir.path() / "out"), 4);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.Failed(), 0);
  EXPECT_TRUE(ReadFiles(dir.path() / "out") == ReadFiles(src));
}

}  // namespace
