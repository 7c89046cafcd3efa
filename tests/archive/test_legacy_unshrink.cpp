// Unshrink on hand-made code sequences: the order in which a partial clear hands codes out again, and
// the invalid streams that end as "Bad block" or "Stack overflow".
#include <gtest/gtest.h>

#include "legacyTestUtil.h"

namespace plm {
namespace {

using namespace test;

// Codes of the given widths, each a {code, width} pair.
Bytes Codes(std::initializer_list<std::pair<uint32_t, unsigned>> codes) {
  TBitWriter w;
  for (auto [code, width] : codes) w.Bits(code, width);
  return w.Data();
}

std::string Text(const TDecodeRun& r) {
  return std::string(r.Output.begin(), r.Output.end());
}

TEST(LegacyUnshrink, PartialClearHandsOutTheLowestFreedCodeFirst) {
  // a b c x define 257 "ab", 258 "bc", 259 "cx"; the clear frees all three (leaves); then d defines
  // 257 "xd", and 257, 258, 259 are the codes defined next, each used right after.
  const Bytes packed = Codes(
      {{'a', 9}, {'b', 9}, {'c', 9}, {'x', 9}, {256, 9}, {2, 9}, {'d', 9}, {257, 9}, {258, 9}, {259, 9}});
  const TDecodeRun r = DecodeRaw(1, 0, packed, 12);
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_EQ(Text(r), "abcxdxddxxdd");
}

TEST(LegacyUnshrink, WiderCodesAfterControlCode) {
  // 256,1 twice: the codes after it are 11 bits wide; 258 is defined by the step that uses it.
  const Bytes packed = Codes({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {'b', 11}, {258, 11}});
  const TDecodeRun r = DecodeRaw(1, 0, packed, 4);
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_EQ(Text(r), "abbb");  // 257 "ab", 258 "b" + its own first character
}

TEST(LegacyUnshrink, InvalidStreams) {
  struct Case {
    const char* Name;
    Bytes Packed;
    TLegacyResult Expected;
  };
  const Case cases[] = {
      {"a single byte: no first code", {0x41}, TLegacyResult::BadBlock},
      {"control code then 3", Codes({{'a', 9}, {256, 9}, {3, 9}}), TLegacyResult::BadBlock},
      {"control code at the end", Codes({{'a', 9}, {256, 9}}), TLegacyResult::BadBlock},
      {"code above 8191",
       Codes({{'a', 9},
              {256, 9},
              {1, 9},
              {256, 10},
              {1, 10},
              {256, 11},
              {1, 11},
              {256, 12},
              {1, 12},
              {256, 13},
              {1, 13},
              {8192, 14}}),
       TLegacyResult::BadBlock},
      // 257 "ab" and 258 "ba"; 257 is a leaf, so the clear frees it while it is the previous code;
      // 'c' then defines 257 as a child of itself, and expanding it never ends.
      {"a code that is its own parent",
       Codes({{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}}),
       TLegacyResult::StackOverflow},
      // 259 is free: expanding the previous code 258 reaches 257 freed by the clear.
      {"a chain through a free code", Codes({{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {258, 9}}),
       TLegacyResult::BadBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDecodeRun r = DecodeRaw(1, 0, c.Packed, 100000);
    EXPECT_EQ(r.Result, c.Expected);
    EXPECT_LE(r.Output.size(), 100000u);
  }
}

}  // namespace
}  // namespace plm
