// The deflate and bzip2 drivers over the engine's streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/plmCrc.h"
#include "codecs/plmBzip2.h"
#include "codecs/plmDeflate.h"
#include "streams/plmStreamsMemory.h"

using namespace plm;

namespace {

std::vector<uint8_t> Text(size_t n) {
  std::vector<uint8_t> d;
  while (d.size() < n) {
    std::string s = std::to_string(d.size()) + " lorem ipsum dolor sit amet\n";
    d.insert(d.end(), s.begin(), s.end());
  }
  d.resize(n);
  return d;
}

std::vector<uint8_t> Contents(TMemoryStream32& m) {
  const uint8_t* p = m.Memory();
  return std::vector<uint8_t>(p, p + m.Size());
}

void Fill(TMemoryStream32& m, const std::vector<uint8_t>& d) {
  m.Write(d.data(), static_cast<int64_t>(d.size()));
  m.SetPosition(0);
}

// A stand-in cipher: the drivers must apply it to every produced or taken byte.
void Xor(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] ^= 0xA5;
}

}  // namespace

TEST(DeflateDriver, RoundTripWithCrcAndSourceLeftAfterTheData) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{300000}}) {
    SCOPED_TRACE(size);
    auto data = Text(size);
    TMemoryStream32 src, packed;
    Fill(src, data);
    int64_t left = static_cast<int64_t>(size);
    bool cancel = false;
    TCodecParams params;
    params.Crc = CrcInitial;
    params.BytesLeft = &left;
    params.Cancel = &cancel;
    int progress = 0;
    uint32_t crc = 1;
    ASSERT_TRUE(DeflateStream(
        src, packed, params, kZipWindowBits, dtDeflateN, [&](TStream32&) { ++progress; }, crc));
    EXPECT_EQ(crc, Crc32Of(data.data(), static_cast<int64_t>(data.size())));
    EXPECT_EQ(left, 0);
    EXPECT_GT(packed.Size(), 0);  // an empty source still gives a final block
    EXPECT_EQ(packed.Position(), packed.Size());
    if (size > 0) {
      EXPECT_GT(progress, 0);
    }

    // Trailing bytes after the deflate data stay unread for the next header.
    const char tail[] = "PK\1\2";
    packed.Write(tail, 4);
    packed.SetPosition(0);
    std::vector<uint8_t> back(size + 10);
    {
      TDecompressStream ds(packed, kZipWindowBits, emNone);
      int64_t got = ds.ReadInflated(back.data(), 32768, static_cast<int64_t>(back.size()));
      ASSERT_EQ(got, static_cast<int64_t>(size));
      EXPECT_EQ(ds.EndFlag, 1);
    }
    back.resize(size);
    EXPECT_EQ(back, data);
    EXPECT_EQ(packed.Position(), packed.Size() - 4);
  }
}

TEST(DeflateDriver, EncryptedEntryIsEncipheredAndKeepsItsCrc) {
  auto data = Text(200000);
  TMemoryStream32 src, packed, plain;
  Fill(src, data);
  TCodecParams params;
  params.Encryption = emZip_V2;
  params.Cipher = Xor;
  uint32_t crc = 0x12345678;  // computed beforehand; the driver leaves it alone
  ASSERT_TRUE(DeflateStream(src, packed, params, kZipWindowBits, dtDeflateX, nullptr, crc));
  EXPECT_EQ(crc, 0x12345678u);
  // Deciphering by hand gives the same bytes as deflating without the cipher.
  src.SetPosition(0);
  uint32_t crc2 = 0;
  ASSERT_TRUE(DeflateStream(src, plain, TCodecParams{}, kZipWindowBits, dtDeflateX, nullptr, crc2));
  auto enc = Contents(packed);
  Xor(enc.data(), enc.size());
  EXPECT_EQ(enc, Contents(plain));
  // And the inflater deciphers what it takes.
  packed.SetPosition(0);
  TCodecParams rp;
  rp.Cipher = Xor;
  TDecompressStream ds(packed, kZipWindowBits, emZip_V2, rp);
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(ds.Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(data.size()));
  EXPECT_EQ(back, data);
}

TEST(DeflateDriver, StoredLevelGrowsAndCancelStopsBeforeTheNextBlock) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(1 << 20);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  TMemoryStream32 src, packed;
  Fill(src, data);
  uint32_t crc = 0;
  ASSERT_TRUE(DeflateStream(src, packed, TCodecParams{}, kZipWindowBits, dtDeflateS, nullptr, crc));
  EXPECT_GT(packed.Size(), static_cast<int64_t>(data.size()));

  bool cancel = false;
  TCodecParams params;
  params.Cancel = &cancel;
  TMemoryStream32 cut;
  int blocks = 0;
  src.SetPosition(0);
  EXPECT_FALSE(DeflateStream(
      src, cut, params, kZipWindowBits, dtDeflateN,
      [&](TStream32&) {
        if (++blocks == 2) cancel = true;
      },
      crc));
  EXPECT_LT(cut.Size(), 3 * 131072);
  EXPECT_GT(cut.Size(), 0);  // what was pending is still written
}

TEST(Bzip2Driver, RoundTripAndEmptyAndDamagedEntries) {
  auto data = Text(100000);
  TMemoryStream32 src, packed;
  Fill(src, data);
  TBz2Owner owner;
  int64_t reports = 0;
  owner.Progress = [&](int64_t done, int64_t total) {
    EXPECT_LE(done, total);
    ++reports;
  };
  uint32_t packCrc = 0;
  ASSERT_TRUE(BZipStream(owner, src, packed, Bz2BlockSize(dtDeflateF), src.Size(), packCrc));
  EXPECT_EQ(packCrc, Crc32Of(data.data(), static_cast<int64_t>(data.size())));
  EXPECT_GT(reports, 0);

  std::vector<uint8_t> out;
  TBz2Owner reader;
  reader.WriteBlock = [&](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
  packed.SetPosition(0);
  uint32_t crc = UnBZipStream(reader, packed, static_cast<int64_t>(data.size()), packed.Size());
  EXPECT_EQ(crc ^ CrcInitial, Crc32Of(data.data(), static_cast<int64_t>(data.size())));
  EXPECT_EQ(out, data);

  // Empty source: no compressed bytes at all; an empty entry reads nothing.
  TMemoryStream32 empty, none;
  uint32_t emptyCrc = 1;
  ASSERT_TRUE(BZipStream(owner, empty, none, 9, 0, emptyCrc));
  EXPECT_EQ(emptyCrc, 0u);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(UnBZipStream(reader, none, 0, 0), CrcInitial);

  // Damaged data after a good start: the blocks before the damage are
  // written, and the result makes the CRC check fail.
  auto bytes = Contents(packed);
  for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] ^= 0x33;
  TMemoryStream32 bad;
  Fill(bad, bytes);
  out.clear();
  EXPECT_EQ(UnBZipStream(reader, bad, static_cast<int64_t>(data.size()), bad.Size()), CrcInitial);
  // A stated size beyond the data ends too.
  TMemoryStream32 cut;
  Fill(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  EXPECT_EQ(UnBZipStream(reader, cut, static_cast<int64_t>(data.size()), 1 << 20), CrcInitial);
}
