/*
 * Checks the CRC routines. For CRC-32, the running accumulator starts at CrcInitial and the
 * finished value is acc ^ CrcInitial. Results must match zlib on random data fed in uneven pieces,
 * and must agree between the byte and buffer routines. CRC-16 starts at 0 with no final xor, and
 * this is checked against its ARC check value and split feeding.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "base/plmCrc.h"

namespace plm {
namespace {

const std::string kCheck = "123456789";

TEST(Crc32, CheckValueWithAccumulatorConvention) {
  uint32_t acc = CrcInitial;
  UpdateCrc32(kCheck.data(), static_cast<int64_t>(kCheck.size()), acc);
  // Crc32Of applies both the seed and the final xor itself.
  EXPECT_EQ(acc ^ CrcInitial, 0xCBF43926u);
  EXPECT_EQ(Crc32Of(kCheck.data(), 9), 0xCBF43926u);
}

TEST(Crc32, MatchesZlibOnOneMebibyteFedInOddPieces) {
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(12345);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));

  uint32_t acc = CrcInitial;
  size_t pos = 0;
  // Piece sizes run 1, 4, 13, 40, 121 and so on, with the last one clipped, so the pieces cross
  // every kind of alignment.
  for (size_t piece = 1; pos < data.size(); piece = piece * 3 + 1) {
    const size_t n = std::min(piece, data.size() - pos);
    UpdateCrc32(data.data() + pos, static_cast<int64_t>(n), acc);
    pos += n;
  }
  EXPECT_EQ(acc ^ CrcInitial, expected);

  // The byte step gives the same running value as the buffer routine.
  uint32_t byByte = CrcInitial;
  for (size_t i = 0; i < 4096; ++i) byByte = Crc32Byte(data[i], byByte);
  uint32_t byBuffer = CrcInitial;
  UpdateCrc32(data.data(), 4096, byBuffer);
  EXPECT_EQ(byByte, byBuffer);
}

// A length of zero or less leaves the accumulator unchanged.
TEST(Crc32, ZeroOrNegativeLengthLeavesAccumulator) {
  uint32_t acc = 0x12345678u;
  UpdateCrc32(kCheck.data(), 0, acc);
  UpdateCrc32(kCheck.data(), -5, acc);
  EXPECT_EQ(acc, 0x12345678u);
  uint32_t acc16 = 0x1234u;
  UpdateCrc16(kCheck.data(), -1, acc16);
  EXPECT_EQ(acc16, 0x1234u);
}

TEST(Crc32, TableIsTheStandardOne) {
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  EXPECT_EQ(Crc16Table[1], 0xC0C1u);
  EXPECT_EQ(Crc16Table[255], 0x4040u);
}

// Feeding 4 bytes and then 5 must give the same result as feeding all 9 at once.
TEST(Crc16, ArcCheckValueAndSplitFeeding) {
  uint32_t acc = 0;
  UpdateCrc16(kCheck.data(), 9, acc);
  EXPECT_EQ(acc, 0xBB3Du);
  uint32_t split = 0;
  UpdateCrc16(kCheck.data(), 4, split);
  UpdateCrc16(kCheck.data() + 4, 5, split);
  EXPECT_EQ(split, 0xBB3Du);
}

}  // namespace
}  // namespace plm
