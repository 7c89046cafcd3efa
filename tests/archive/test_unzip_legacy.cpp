// Entries of the legacy methods (shrunk, reduced, imploded, Deflate64) through TUnZip: the fixtures
// extract with passing checks, and a damaged entry is reported and leaves no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "legacyTestUtil.h"
#include "unzipTestUtil.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

// Three legacy fixtures each hold one entry that must decode to the same bytes as
// legacy/first.txt; the Deflate64 archive is checked apart.
TEST(UnZipLegacy, FixturesExtract) {
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  struct Case {
    const char* Zip;
    const char* File;
  };
  const Case cases[] = {{"legacy/shrink.zip", "FIRST.TXT"},
                        {"legacy/reduce.zip", "first.txt"},
                        {"legacy/implode.zip", "first.txt"}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Zip);
    // Each case extracts into its own folder named after the archive's stem, so
    // "legacy/shrink.zip" goes to "shrink" and the three runs cannot overwrite one another's
    // output.
    const fs::path out = dir.path() / fs::path(c.Zip).stem();
    UnzipRun run;
    EXPECT_EQ(run.Extract(LegacyData(c.Zip), out), 1);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.Failed(), 0);
    // The shrink fixture stores its entry as FIRST.TXT, so the expected name keeps the case as
    // written in the archive.
    EXPECT_EQ(ReadBytes(out / c.File), text);
  }
  UnzipRun run;
  const fs::path out = dir.path() / "d64";
  EXPECT_EQ(run.Extract(LegacyData("deflate64.zip"), out), 4);  // four files and a folder entry
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.Failed(), 0);
  EXPECT_EQ(fs::file_size(out / "binary.wmv"), 2703788u);
}

TEST(UnZipLegacy, DamagedEntriesAreReportedAndLeaveNoFile) {
  const auto implode = EntryNamed(ReadBytes(LegacyData("legacy/implode.zip")), "first.txt");
  const auto d64 = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(implode && d64);
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  auto entry = [](const std::string& name, Bytes packed, uint16_t method, uint16_t flags, uint32_t crc,
                  uint64_t size) {
    // Version made by 0x031E and external attributes 0100644 << 16 give each entry Unix attributes
    // of a regular file with mode 644.
    BuiltEntry e(name, std::move(packed), method, 0x031E, 0100644u << 16, flags, crc);
    e.unpacked = size;
    return e;
  };
  // Only the first 300 packed bytes are kept, so the decoder runs out of input before the stated
  // size is reached.
  Bytes cutImplode(implode->Packed.begin(), implode->Packed.begin() + 300);
  Bytes cutD64(d64->Packed.begin(), d64->Packed.begin() + 100000);
  Bytes badD64 = d64->Packed;
  // Bits 1 and 2 of a deflate block header hold its type, so OR-ing in 6 sets type 3, which the
  // format reserves.
  badD64[0] |= 6;  // block type 3
  const std::vector<BuiltEntry> entries = {
      entry("shrink-one-byte", {0x41}, 1, 0, 0, 1),
      entry("implode-cut", cutImplode, 6, implode->Flags, implode->Crc, text.size()),
      entry("d64-cut", cutD64, 9, 0, d64->Crc, d64->Unpacked),
      entry("d64-bad", badD64, 9, 0, d64->Crc, d64->Unpacked),
      entry("implode-whole", implode->Packed, 6, implode->Flags, implode->Crc, text.size()),
  };
  TempDir dir;
  const fs::path zip = dir.path() / "damaged.zip";
  WriteFileBytes(zip, BuildZip(entries));
  const fs::path out = dir.path() / "out";
  UnzipRun run;
  // Only implode-whole decodes whole, so one file is restored; the other four entries fail.
  EXPECT_EQ(run.Extract(zip, out), 1);
  EXPECT_EQ(run.Failed(), 4);
  const std::vector<int> codes = run.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E_BADBLOCK), 1);  // the unshrink decoder's own report
  for (const char* name : {"shrink-one-byte", "implode-cut", "d64-cut", "d64-bad"}) {
    EXPECT_FALSE(fs::exists(out / name)) << name;
  }
  EXPECT_EQ(ReadBytes(out / "implode-whole"), text);
}

}  // namespace
