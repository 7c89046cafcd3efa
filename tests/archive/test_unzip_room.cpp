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

}  // namespace
