// The traditional cipher's seeds and keys belong to each writer and reader: a writer and a reader
// with different seeds run side by side on two threads, each with its own archive right.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Gate.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

struct TSeeds {
  TSeedKeyRecord Data;
  TSeedKeyRecord Header;
};

const TSeeds kWriterSeeds{{0x01020304u, 0x05060708u, 0x090A0B0Cu}, {0x11111111u, 0x22222222u, 0x33333333u}};
const TSeeds kReaderSeeds{{0x0D0E0F10u, 0x11121314u, 0x15161718u}, {0x44444444u, 0x55555555u, 0x66666666u}};
const std::string kPassword = "side by side";

template <typename Component>
void UseSeeds(Component& c, const TSeeds& seeds) {
  c.SeedDataKeys.SetDefaults(seeds.Data);
  c.SeedHeaderKeys.SetDefaults(seeds.Header);
}

// A few files, one large enough for several blocks of its own.
void MakeTree(const fs::path& root, unsigned salt) {
  for (int i = 0; i < 6; ++i) {
    Bytes data(2000 + static_cast<size_t>(i) * 700);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * (i + 3) + salt + (k >> 7));
    WriteFileBytes(root / ("dir" + std::to_string(i % 2)) / ("f" + std::to_string(i) + ".bin"), data);
  }
  Bytes large(3u << 20);
  for (size_t k = 0; k < large.size(); ++k) large[k] = static_cast<uint8_t>((k * 2654435761u) >> 13) ^ salt;
  WriteFileBytes(root / "large.bin", large);
}

// An archive of src with enciphered headers and data, written with seeds.
void PrepareEncipheredWriter(WriterRun<TZip>& w, const TSeeds& seeds) {
  w.PrepareWriter("a.zip");
  w.z.SetStoredDirNames(sdRelative);
  w.z.SetEncryptHeaders(true);
  w.z.SetEncryptionMethod(emZip_V2);
  w.z.SetPassword(kPassword);
  UseSeeds(w.z, seeds);
}

int ExtractWith(UnzipRun& run, const TSeeds& seeds, const fs::path& zip, const fs::path& out) {
  UseSeeds(run.u, seeds);
  run.u.SetPasswords({kPassword});
  return run.Extract(zip, out);
}

TEST(ComponentKeys, WriterAndReaderWithDifferentSeedsRunSideBySide) {
  // The archive the reader reads, written beforehand with the reader's seeds.
  WriterRun<TZip> earlier;
  MakeTree(earlier.src, 1);
  PrepareEncipheredWriter(earlier, kReaderSeeds);
  ASSERT_EQ(earlier.z.Compress(), 7);
  ASSERT_TRUE(earlier.errors.empty());

  // The writer and the reader are set up with their seeds before either runs; each then meets the
  // other at its first entry, so that both are in the middle of their runs at once.
  WriterRun<TZip> w;
  MakeTree(w.src, 2);
  PrepareEncipheredWriter(w, kWriterSeeds);
  UnzipRun reader;
  UseSeeds(reader.u, kReaderSeeds);
  reader.u.SetPasswords({kPassword});
  quorvel::test::Gate writerBegun, readerBegun;
  w.z.OnBegin = [&](TObject*, const std::string&, int, bool&) {
    if (writerBegun.IsOpen()) return;
    writerBegun.Open();
    readerBegun.Wait();
  };
  reader.u.OnBegin = [&](TObject*, const std::string&, int, bool&) {
    if (readerBegun.IsOpen()) return;
    readerBegun.Open();
    writerBegun.Wait();
  };
  const fs::path readerOut = earlier.dir.path() / "out";
  int written = 0, extracted = 0;
  std::thread writing([&] { written = w.z.Compress(); });
  std::thread reading([&] { extracted = reader.Extract(earlier.zip, readerOut); });
  writing.join();
  reading.join();

  EXPECT_EQ(written, 7);
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(extracted, 7);
  EXPECT_TRUE(reader.errors.empty());
  EXPECT_EQ(ReadTree(readerOut), ReadTree(earlier.src));

  // The new archive has enciphered headers and reads back with the writer's seeds, not with the
  // reader's.
  const Bytes head = ReadFileBytes(w.zip);
  ASSERT_GE(head.size(), 2u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 2), "PL");
  UnzipRun back;
  EXPECT_EQ(ExtractWith(back, kWriterSeeds, w.zip, w.dir.path() / "back"), 7);
  EXPECT_TRUE(back.errors.empty());
  EXPECT_EQ(ReadTree(w.dir.path() / "back"), ReadTree(w.src));
  UnzipRun wrongSeeds;
  EXPECT_EQ(ExtractWith(wrongSeeds, kReaderSeeds, w.zip, w.dir.path() / "wrong"), 0);
}

// The seeds a component is given stay its own: making another component, with its defaults, leaves
// them as they were.
TEST(ComponentKeys, AnotherComponentLeavesTheSeedsAlone) {
  TZip writer;
  UseSeeds(writer, kWriterSeeds);
  const TUnZip reader;
  const TZip other;
  EXPECT_EQ(writer.CipherKeys().DataSeed, kWriterSeeds.Data);
  EXPECT_EQ(writer.CipherKeys().HeaderSeed, kWriterSeeds.Header);
  EXPECT_EQ(reader.CipherKeys().DataSeed, DataKeyDefaults);
  EXPECT_EQ(reader.CipherKeys().HeaderSeed, HeaderKeyDefaults);
  EXPECT_EQ(other.CipherKeys().HeaderSeed, HeaderKeyDefaults);
}

}  // namespace
