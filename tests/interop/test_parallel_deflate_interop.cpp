// A deflate stream made of blocks compressed on several threads, as the data of a ZIP entry:
// Info-ZIP unzip, 7-Zip and Python's zipfile read it and find its CRC right, whatever the block
// size and whether the last block is full or nearly empty.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "codecs/plmParallelDeflate.h"
#include "writerTestUtil.h"
#include "zipBuilder.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;

namespace {

// Compressible text with a stretch of noise in the middle.
Bytes Mixed(size_t n) {
  std::mt19937 rng(11);
  Bytes d;
  d.reserve(n);
  while (d.size() < n) {
    const std::string line = "line " + std::to_string(rng() % 5000) + " of a backed-up source file\n";
    d.insert(d.end(), line.begin(), line.end());
  }
  d.resize(n);
  for (size_t i = n / 3; i < n / 3 + n / 10; ++i) d[i] = static_cast<uint8_t>(rng());
  return d;
}

}  // namespace

TEST(ParallelDeflateInterop, EntriesOfJoinedBlocksPassTheOutsideTools) {
  const Bytes data = Mixed((3u << 20) + 5);
  struct Case {
    const char* name;
    size_t block;
    size_t size;
  } cases[] = {{"quarter.txt", 256u << 10, data.size()},  // last block of 5 bytes
               {"mebi.txt", 1u << 20, 3u << 20},          // last block full
               {"tiny-blocks.txt", 4096, 200000},         // blocks smaller than the window
               {"empty.txt", 1u << 20, 0}};
  std::vector<BuiltEntry> entries;
  for (const Case& c : cases) {
    const Bytes input(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.size));
    size_t at = 0;
    Bytes packed;
    TParallelDeflateOptions o;
    o.Threads = 4;
    o.BlockSize = c.block;
    const auto r = ParallelDeflate(
        [&](uint8_t* p, size_t n) {
          n = std::min(n, input.size() - at);
          if (n > 0) std::memcpy(p, input.data() + at, n);
          at += n;
          return n;
        },
        [&](const uint8_t* p, size_t n) { packed.insert(packed.end(), p, p + n); }, o);
    ASSERT_TRUE(r.Completed) << c.name;
    BuiltEntry e(c.name, packed, 8);
    e.crc = r.Crc;
    e.unpacked = input.size();
    entries.push_back(e);
  }
  TempDir dir;
  const std::string zip = (dir.path() / "blocks.zip").string();
  WriteFileBytes(zip, BuildZip(entries));
  EXPECT_EQ(RunUnzipTest(zip), 0);
  EXPECT_EQ(Run7zTest(zip), 0);
  EXPECT_EQ(RunPythonTestzip(zip), 0);
}
