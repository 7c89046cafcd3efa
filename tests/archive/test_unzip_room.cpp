// A restore into a target that fills up: the entry that met the full target is reported once, the
// run ends there, and the files restored before it stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TmpfsMount.h"
#include "unzipTestUtil.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

Bytes Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

TEST(UnZipRoom, AFullTargetIsSaidOnceAndEndsTheRun) {
  std::vector<BuiltEntry> entries;
  for (unsigned i = 0; i < 8; ++i)
    entries.emplace_back("f" + std::to_string(i) + ".bin", Noise(300u << 10, i));
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    WriteFileBytes(dir.path() / "a.zip", BuildZip(entries));
    const fs::path out = dir.path() / "out";
    quorvel::test::TmpfsMount small(out, "1m");
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << small.Error();
    UnzipRun run;
    run.u.DecodeThreads = threads;
    // Three files of 300 KiB fit in 1 MiB, the fourth does not.
    EXPECT_EQ(run.Extract(dir.path() / "a.zip", out), 3);
    ASSERT_EQ(run.Codes(), std::vector<int>{E_DISKFULL});
    EXPECT_EQ(run.errors[0].file, (out / "f3.bin").string());
    EXPECT_EQ(run.ends.size(), 4u);
    const auto tree = ReadTree(out);
    EXPECT_EQ(tree.size(), 3u);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_TRUE(tree.at("f" + std::to_string(i) + ".bin").data == entries[i].data);
  }
}

// A target that runs out of inodes ends the run as a full one does: one line, on the entry whose
// folder could not be made, that says why, and no entry after it is tried. Nineteen inodes: the
// root, and nine folders with their files; the tenth folder is the first that cannot be made,
// whether a folder entry or a file entry asks for it.
TEST(UnZipRoom, ATargetOutOfInodesIsSaidOnceAndEndsTheRun) {
  for (const bool folderEntries : {true, false}) {
    std::vector<BuiltEntry> entries;
    for (unsigned i = 0; i < 40; ++i) {
      const std::string folder = "d" + std::to_string(i) + "/";
      if (folderEntries) entries.emplace_back(folder, Bytes{}, 0, 0x031E, 040755u << 16);
      entries.emplace_back(folder + "f.bin", Noise(100 + i, i));
    }
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(folderEntries ? "folder entries" : "file entries") + " on " +
                   std::to_string(threads));
      TempDir dir;
      WriteFileBytes(dir.path() / "a.zip", BuildZip(entries));
      const fs::path out = dir.path() / "out";
      quorvel::test::TmpfsMount small(out, "1m", 19);
      if (!small.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << small.Error();
      UnzipRun run;
      run.u.DecodeThreads = threads;
      run.u.SetCreateStoredDirs(true);
      EXPECT_EQ(run.Extract(dir.path() / "a.zip", out), 9);
      ASSERT_EQ(run.Codes(), std::vector<int>{E_DISKFULL});
      EXPECT_EQ(run.errors[0].file, (out / "d9" / (folderEntries ? "" : "f.bin")).string());
      EXPECT_NE(run.errors[0].extended.find("inode"), std::string::npos) << run.errors[0].extended;
      EXPECT_NE(run.errors[0].extended.find("the restore stops here"), std::string::npos);
      ASSERT_FALSE(run.ends.empty());
      EXPECT_EQ(run.ends.back(), std::make_pair(run.errors[0].file, false));
      EXPECT_EQ(ReadFiles(out).size(), 9u);
    }
  }
}

// A target whose file system has no inode left before anything is restored: the write check says
// so, as a full target, and asks for no other folder (it is no question of permissions).
TEST(UnZipRoom, ATargetWithoutInodesAtTheStartIsSaidToBeFull) {
  TempDir dir;
  WriteFileBytes(dir.path() / "a.zip", BuildZip({BuiltEntry("f.bin", Noise(1000, 1))}));
  const fs::path out = dir.path() / "out";
  // One inode: the root's.
  quorvel::test::TmpfsMount full(out, "1m", 1);
  if (!full.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << full.Error();
  UnzipRun run;
  int asked = 0;
  run.u.OnLimitedUser = [&asked](TObject*, const std::string&, std::string&, bool& cancel) {
    ++asked;
    cancel = true;
  };
  EXPECT_EQ(run.Extract(dir.path() / "a.zip", out), 0);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(run.Codes(), std::vector<int>{E_DISKFULL});
  EXPECT_EQ(run.errors[0].file, out.string() + "/");
  EXPECT_NE(run.errors[0].extended.find("no inode left"), std::string::npos) << run.errors[0].extended;
  EXPECT_TRUE(ReadFiles(out).empty());
}

}  // namespace
