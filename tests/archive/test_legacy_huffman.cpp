// The canonical code tables that Deflate64 and explode share: which length sets build, and that
// codes (short, long, inverted) decode to their symbols.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/legacy/plmHuffman.h"
#include "legacyTestUtil.h"

namespace plm {
namespace {

using test::TBitWriter;

// One case pairs a set of code lengths, one per symbol, with the verdict Build must return for
// that set.
struct BuildCase {
  const char* Name;
  std::vector<uint8_t> Lengths;
  THuffBuild Expected;
};

// The verdict comes from how much code space the lengths fill. For example, {1,2,0} fills a half
// plus a quarter and leaves a quarter free, so it is Incomplete. {1,2,3,3,3} needs 1/2 + 1/4 +
// 3/8, more than the whole space, so it is BadLengths. An all-zero set and a lone length-1 code
// both still count as Complete.
TEST(LegacyHuffman, BuildVerdicts) {
  const BuildCase cases[] = {
      {"complete", {2, 1, 3, 3}, THuffBuild::Complete},
      {"all zero is an empty code", {0, 0, 0}, THuffBuild::Complete},
      {"single code of length 1", {0, 1, 0}, THuffBuild::Complete},
      {"single code of length 2", {0, 2}, THuffBuild::Incomplete},
      {"incomplete", {1, 2, 0}, THuffBuild::Incomplete},
      {"over-subscribed", {1, 1, 1}, THuffBuild::BadLengths},
      {"over-subscribed deep", {1, 2, 3, 3, 3}, THuffBuild::BadLengths},
      {"length above 16", {1, 17}, THuffBuild::BadLengths},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THuffTable t;
    // Every case is built with a 7-bit lookup width.
    EXPECT_EQ(t.Build(c.Lengths, THuffSymbols{256, {}, {}}, 7), c.Expected);
  }
}

// Symbols with their canonical codes: shorter codes first, then by symbol.
struct CodeCase {
  uint32_t Symbol;
  uint32_t Code;
  unsigned Length;
};

// The codes are written in order. With invert, each code is flipped within its own length, so code
// 10 of length 2 becomes 01. The source hands out at most the requested byte count per call. The
// same codes are then decoded one by one, and the input must not be read past its end.
void ExpectDecodes(const std::vector<uint8_t>& lengths, const std::vector<CodeCase>& codes, unsigned width,
                   bool invert) {
  TBitWriter w;
  for (const auto& c : codes) w.Code(invert ? ~c.Code & ((1u << c.Length) - 1) : c.Code, c.Length);
  TLegacyContext ctx;
  const test::Bytes data = w.Data();
  size_t taken = 0;
  ctx.Source = [&](uint8_t* b, size_t n) {
    n = std::min(n, data.size() - taken);
    std::copy_n(data.data() + taken, n, b);
    taken += n;
    return n;
  };
  ctx.PackedSize = static_cast<int64_t>(data.size());
  TBitInput in(ctx);
  THuffTable t;
  // Incomplete sets are accepted here; only BadLengths stops the test.
  ASSERT_NE(t.Build(lengths, THuffSymbols{256, {}, {}}, width), THuffBuild::BadLengths);
  for (const auto& c : codes) {
    const THuffEntry& e = t.Decode(in, invert);
    EXPECT_EQ(e.Kind, THuffKind::Literal);
    EXPECT_EQ(e.Value, c.Symbol);
  }
  EXPECT_FALSE(in.Overrun());
}

TEST(LegacyHuffman, DecodesShortLongAndInvertedCodes) {
  // Lengths 2,1,3,3: symbol 1 = 0, symbol 0 = 10, symbol 2 = 110, symbol 3 = 111.
  const std::vector<uint8_t> small = {2, 1, 3, 3};
  // Each entry is {symbol, code, length}. Symbol 1 appears twice, so its 1-bit code is decoded
  // both first and after longer codes.
  const std::vector<CodeCase> smallCodes = {{3, 7, 3}, {1, 0, 1}, {0, 2, 2}, {2, 6, 3}, {1, 0, 1}};
  // The widths lie below, at and above the longest code length of 3.
  for (unsigned width : {1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(width);
    ExpectDecodes(small, smallCodes, width, false);
    ExpectDecodes(small, smallCodes, width, true);
  }
  // Lengths 1..15 then 16, 16: a chain of codes down to 16 bits, most of them past the lookup width.
  std::vector<uint8_t> deep;
  for (uint8_t len = 1; len <= 15; ++len) deep.push_back(len);
  deep.push_back(16);
  deep.push_back(16);
  std::vector<CodeCase> deepCodes;
  // Symbol s gets s+1 bits: s ones then a zero, so s=2 is 110. The two 16-bit codes are fifteen
  // ones followed by 0 or 1.
  for (uint32_t s = 0; s < 15; ++s) deepCodes.push_back({s, ((1u << s) - 1) << 1, s + 1});
  deepCodes.push_back({15, 0xFFFE, 16});
  deepCodes.push_back({16, 0xFFFF, 16});
  // Both widths are shorter than the longest codes, so those codes are resolved beyond the first
  // lookup.
  for (unsigned width : {7u, 9u}) {
    SCOPED_TRACE(width);
    ExpectDecodes(deep, deepCodes, width, false);
    ExpectDecodes(deep, deepCodes, width, true);
  }
}

TEST(LegacyHuffman, BasesAndInvalidSymbols) {
  const uint16_t bases[] = {3, 10};
  const uint8_t extras[] = {0, 4};
  THuffTable t;
  // Symbols 0..255 literal, 256 end of block, 257 and 258 bases, 259 beyond the bases.
  std::vector<uint8_t> lengths(260, 0);
  lengths[65] = 2;
  lengths[256] = 2;
  lengths[257] = 3;
  lengths[258] = 3;
  lengths[259] = 2;
  // Three 2-bit and two 3-bit codes fill 3/4 + 2/8 of the code space exactly, so the set is
  // Complete.
  ASSERT_EQ(t.Build(lengths, THuffSymbols{257, bases, extras}, 9), THuffBuild::Complete);
  TBitWriter w;
  // In canonical order, the 2-bit codes 0, 1, 2 go to 65, 256 and 259, and the 3-bit codes 6 and 7
  // go to 257 and 258.
  w.Code(0, 2);  // 65
  w.Code(1, 2);  // 256
  w.Code(2, 2);  // 259
  w.Code(6, 3);  // 257
  w.Code(7, 3);  // 258
  TLegacyContext ctx;
  const test::Bytes data = w.Data();
  ctx.Source = [&](uint8_t* b, size_t n) {
    std::copy_n(data.data(), std::min(n, data.size()), b);
    return std::min(n, data.size());
  };
  ctx.PackedSize = static_cast<int64_t>(data.size());
  TBitInput in(ctx);
  EXPECT_EQ(t.Decode(in).Kind, THuffKind::Literal);
  EXPECT_EQ(t.Decode(in).Kind, THuffKind::EndOfBlock);
  // Symbol 259 has a length but lies past the two bases, so it decodes as Invalid.
  EXPECT_EQ(t.Decode(in).Kind, THuffKind::Invalid);
  // Symbol 257 yields base 3 with no extra bits; symbol 258 yields base 10 with 4 extra bits.
  const THuffEntry a = t.Decode(in);
  EXPECT_EQ(a.Kind, THuffKind::Base);
  EXPECT_EQ(a.Value, 3u);
  const THuffEntry b = t.Decode(in);
  EXPECT_EQ(b.Value, 10u);
  EXPECT_EQ(b.Extra, 4u);
}

}  // namespace
}  // namespace plm
