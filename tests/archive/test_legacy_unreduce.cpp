// Unreduce on hand-made streams for every compression factor: DLE literals, lengths and distances,
// follower sets, zeros before the start of the output, and invalid follower data.
#include <gtest/gtest.h>

#include <vector>

#include "legacyTestUtil.h"

namespace plm {
namespace {

using namespace test;

// Follower sets (set of byte 255 first), then the symbols: {bit count, value} pairs.
Bytes Reduced(const std::vector<std::vector<uint8_t>>& sets,
              std::initializer_list<std::pair<uint32_t, unsigned>> symbols) {
  TBitWriter w;
  for (int s = 255; s >= 0; --s) {
    const auto& set =
        static_cast<size_t>(s) < sets.size() ? sets[static_cast<size_t>(s)] : std::vector<uint8_t>{};
    w.Bits(static_cast<uint32_t>(set.size()), 6);
    for (uint8_t c : set) w.Bits(c, 8);
  }
  for (auto [value, bits] : symbols) w.Bits(value, bits);
  return w.Data();
}

// With empty follower sets every symbol is 8 plain bits.
Bytes Plain(std::initializer_list<uint8_t> bytes) {
  TBitWriter w;
  for (int s = 0; s < 256; ++s) w.Bits(0, 6);
  for (uint8_t b : bytes) w.Bits(b, 8);
  return w.Data();
}

Bytes Str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(LegacyUnreduce, DleSequencesForEveryFactor) {
  for (int factor = 1; factor <= 4; ++factor) {
    SCOPED_TRACE(factor);
    const uint8_t mask = static_cast<uint8_t>(0xFF >> factor);
    const uint8_t high = static_cast<uint8_t>(1 << (8 - factor));  // distance 256 + ...
    struct Case {
      const char* Name;
      Bytes Packed;
      Bytes Expected;
    };
    Bytes longRun = Str("xy");
    for (int i = 0; i < mask + 10 + 3; ++i) longRun.push_back(longRun[longRun.size() - 2]);
    Bytes zeros = Str("ab");
    zeros.insert(zeros.end(), 5, 0);
    const Case cases[] = {
        // The last symbol sits alone in the last byte and is still decoded.
        {"DLE 0 is a literal 144", Plain({'a', 144, 0, 'b'}), Bytes{'a', 144, 'b'}},
        {"length 2 + 3 from distance 4", Plain({'a', 'b', 'c', 'd', 144, 2, 3}), Str("abcdabcda")},
        {"length mask + extra byte", Plain({'x', 'y', 144, mask, 10, 1}), longRun},
        {"distance before the start reads zeros", Plain({'a', 'b', 144, static_cast<uint8_t>(high | 2), 0}),
         zeros},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      const TDecodeRun r = DecodeRaw(1 + factor, 0, c.Packed, static_cast<int64_t>(c.Expected.size()));
      EXPECT_EQ(r.Result, TLegacyResult::Ok);
      EXPECT_EQ(r.Output, c.Expected);
    }
  }
}

TEST(LegacyUnreduce, FollowerSets) {
  std::vector<std::vector<uint8_t>> sets(256);
  sets['a'] = {'b', 'c', 'a'};  // 2-bit indexes
  sets['c'] = {'a'};            // 1-bit index
  // a, follower 1 (c), follower 0 (a), follower 2 (a), not a follower: z.
  const Bytes packed =
      Reduced(sets, {{'a', 8}, {0, 1}, {1, 2}, {0, 1}, {0, 1}, {0, 1}, {2, 2}, {1, 1}, {'z', 8}});
  const TDecodeRun r = DecodeRaw(2, 0, packed, 5);
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_EQ(r.Output, Str("acaaz"));

  // Index 1 in the one-follower set of 'c', and an index past a set of 3.
  EXPECT_EQ(DecodeRaw(2, 0, Reduced(sets, {{'c', 8}, {0, 1}, {1, 1}}), 5).Result, TLegacyResult::DataError);
  EXPECT_EQ(DecodeRaw(2, 0, Reduced(sets, {{'a', 8}, {0, 1}, {3, 2}}), 5).Result, TLegacyResult::DataError);
  // A set of 33 followers does not fit its 32 places.
  std::vector<std::vector<uint8_t>> big(256);
  big[255] = std::vector<uint8_t>(33, 'q');
  EXPECT_EQ(DecodeRaw(2, 0, Reduced(big, {{'a', 8}}), 1).Result, TLegacyResult::DataError);
}

}  // namespace
}  // namespace plm
