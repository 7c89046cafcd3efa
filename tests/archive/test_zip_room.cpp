// Where the room for a new archive is taken: on the destination's disk, never in the temporary
// folder. A backup larger than a small temporary folder succeeds, and a destination that fills up
// is named in the report (not the file that was being read).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "EnvGuard.h"
#include "TmpfsMount.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// count files of size bytes that deflate cannot shrink.
void WriteNoise(const fs::path& folder, int count, size_t size) {
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < count; ++i) {
    Bytes data(size);
    for (auto& b : data) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<uint8_t>(x);
    }
    test::WriteFileBytes(folder / ("noise" + std::to_string(i) + ".bin"), data);
  }
}

struct ZipRoom : ::testing::Test, test::WriterRun<TZip> {
  void SetUp() override { PrepareWriter(fs::path("out") / "backup.zip"); }
  int Run() {
    errors.clear();
    return z.Compress();
  }
};

// A 20 MB temporary folder (as "Temp", TMPDIR and the writer's TempDir, as the backup run sets
// them) and a 24 MB backup onto a roomy disk: it succeeds, and the temporary folder stays empty.
TEST_F(ZipRoom, ABackupLargerThanTheTemporaryFolderSucceeds) {
  quorvel::test::TmpfsMount small(dir.path() / "smalltmp", "20m");
  if (!small.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << small.Error();
  EnvGuard env;
  env.Set("Temp", (dir.path() / "smalltmp").string());
  env.Set("TMPDIR", (dir.path() / "smalltmp").string());
  z.SetTempDir((dir.path() / "smalltmp").string());
  WriteNoise(src, 6, 4 << 20);
  EXPECT_EQ(Run(), 6);
  EXPECT_EQ(errors, std::vector<int>{});
  EXPECT_TRUE(fs::is_empty(dir.path() / "smalltmp"));
  EXPECT_EQ(test::RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(test::Run7zTest(zip.string()), 0);
  EXPECT_EQ(test::RunPythonTestzip(zip.string()), 0);
}

// A destination of 2 MB and 4 MB to store: the run fails with "Disk full" naming the destination's
// folder and its disk; nothing is left there.
TEST_F(ZipRoom, AFullDestinationIsNamedInTheReport) {
  quorvel::test::TmpfsMount small(dir.path() / "out", "2m");
  if (!small.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << small.Error();
  WriteNoise(src, 2, 2 << 20);
  std::string file, extended;
  z.OnError = [&](TObject*, const std::string& f, const std::string& e, const std::string&, int code) {
    errors.push_back(code);
    if (code == E_DISKFULL) {
      file = f;
      extended = e;
    }
  };
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(errors, std::vector<int>{E_DISKFULL});
  EXPECT_EQ(file, (dir.path() / "out").string() + "/");
  EXPECT_NE(extended.find("disk " + (dir.path() / "out").string()), std::string::npos) << extended;
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// A full run over an old archive whose directory is damaged, while a source fails, keeps the old
// archive aside; when the destination then has no room for the rest of the new archive, the old
// archive gets its own name back and nothing stays aside.
TEST_F(ZipRoom, AnOldArchiveSetAsideGetsItsNameBackWhenTheNewOneCannotBeWritten) {
  const fs::path out = dir.path() / "out";
  quorvel::test::TmpfsMount small(out, "1m");
  if (!small.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << small.Error();
  WriteNoise(src, 1, 500 << 10);
  ASSERT_EQ(Run(), 1);
  Bytes damaged = test::ReadFileBytes(zip);
  const size_t end = damaged.size() - 22;  // no archive comment
  const size_t central = damaged[end + 16] | (damaged[end + 17] << 8) | (damaged[end + 18] << 16);
  damaged[central + 3] = 0x7F;
  test::WriteFileBytes(zip, damaged);
  WriteNoise(src, 1, 700 << 10);  // the old archive and the new one do not fit together
  z.FreshArchive = z.KeepLastCopies = true;
  z.SetFileSpec({(src / "*.*").string(), (dir.path() / "gone.txt").string()});  // matches no file
  const fs::path aside = out / "aside.zip";
  z.KeepUncarriedAs = aside.string();
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(std::find(errors.begin(), errors.end(), E_DISKFULL), errors.end());
  EXPECT_FALSE(z.OldArchiveKept);
  EXPECT_EQ(test::ReadFileBytes(zip), damaged);
  EXPECT_FALSE(fs::exists(aside));
}

}  // namespace
}  // namespace plm
