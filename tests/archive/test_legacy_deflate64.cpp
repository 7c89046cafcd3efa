// Deflate64 streams written here bit by bit: the Deflate64-only codes (length code 285, distance
// codes 30 and 31), window wrap-around, stored and dynamic blocks, and the invalid streams that must
// end as invalid data rather than as output.
#include <gtest/gtest.h>

#include <variant>

#include "TempFolder.h"
#include "legacyTestUtil.h"
#include "zipOracles.h"

namespace plm {
namespace {

using namespace test;

struct Match {
  uint32_t Length;
  uint32_t Distance;
};
using Op = std::variant<uint8_t, Match>;

// What a list of literals and matches stands for, copied byte by byte.
Bytes Expand(const std::vector<Op>& ops) {
  Bytes out;
  for (const Op& op : ops) {
    if (const auto* b = std::get_if<uint8_t>(&op)) {
      out.push_back(*b);
    } else {
      const Match m = std::get<Match>(op);
      for (uint32_t i = 0; i < m.Length; ++i) out.push_back(out[out.size() - m.Distance]);
    }
  }
  return out;
}

constexpr uint16_t kLenBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
constexpr uint8_t kLenExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t kDistBase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Fixed-code blocks. Lengths above 258 (and, when asked, every length) use code 285.
class TFixedWriter {
 public:
  void Header(bool last) {
    w.Bits(last, 1);
    w.Bits(1, 2);
  }
  void Symbol(uint32_t s) {
    if (s < 144)
      w.Code(0x30 + s, 8);
    else if (s < 256)
      w.Code(0x190 + s - 144, 9);
    else if (s < 280)
      w.Code(s - 256, 7);
    else
      w.Code(0xC0 + s - 280, 8);
  }
  void Put(const Op& op, bool use285 = false) {
    if (const auto* b = std::get_if<uint8_t>(&op)) return Symbol(*b);
    const Match m = std::get<Match>(op);
    if (m.Length > 258 || use285) {
      Symbol(285);
      w.Bits(m.Length - 3, 16);
    } else {
      int c = 27;
      while (kLenBase[c] > m.Length) --c;
      Symbol(257 + c);
      w.Bits(m.Length - kLenBase[c], kLenExtra[c]);
    }
    int d = 31;
    while (kDistBase[d] > m.Distance) --d;
    w.Code(d, 5);
    w.Bits(m.Distance - kDistBase[d], kDistExtra[d]);
  }
  TBitWriter w;
};

Bytes FixedStream(const std::vector<Op>& ops, bool use285 = false) {
  TFixedWriter f;
  f.Header(true);
  for (const Op& op : ops) f.Put(op, use285);
  f.Symbol(256);
  return f.w.Data();
}

TDecodeRun Decode64(const Bytes& packed, int64_t size) {
  return DecodeRaw(9, 0, packed, size);
}

// 7-Zip and Info-ZIP unzip read the stream the same way (7-Zip's own writer never uses code 285).
void ExpectOraclesAccept(const Bytes& packed, const Bytes& original) {
  ScopedTempFolder dir;
  const std::string zip = (dir.Path() / "d64.zip").string();
  WriteBytes(zip, MakeZip("d64.bin", 9, 0, packed, original));
  EXPECT_EQ(Run7zTest(zip), 0);
  EXPECT_EQ(RunUnzipTest(zip), 0);
}

TEST(LegacyDeflate64, LongestMatchAndFarthestDistanceAfterTheWindowWrapped) {
  std::vector<Op> ops;
  for (int i = 0; i < 300; ++i) ops.push_back(static_cast<uint8_t>(i * 7 % 251));
  ops.push_back(Match{65538, 300});           // code 285, all 16 extra bits set
  ops.push_back(Match{65538, 65536});         // distance 65536 after the window wrapped
  ops.push_back(Match{1000, 49153 + 16383});  // code 31, highest distance
  ops.push_back(Match{258, 32769});           // code 30
  ops.push_back(static_cast<uint8_t>(0xAB));
  const Bytes expected = Expand(ops);
  const TDecodeRun r = Decode64(FixedStream(ops), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_EQ(r.Output, expected);
  // The same data with every length through code 285.
  const TDecodeRun all285 = Decode64(FixedStream(ops, true), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(all285.Output, expected);
  ExpectOraclesAccept(FixedStream(ops), expected);
  ExpectOraclesAccept(FixedStream(ops, true), expected);
}

TEST(LegacyDeflate64, DistanceBeforeTheStartIsInvalid) {
  const std::vector<Op> ops = {uint8_t{'a'}, uint8_t{'b'}, Match{5, 3}};
  const TDecodeRun r = Decode64(FixedStream(ops), 7);
  EXPECT_EQ(r.Result, TLegacyResult::DataError);
  EXPECT_TRUE(r.Output.empty());
}

TEST(LegacyDeflate64, StoredBlocks) {
  TBitWriter w;
  w.Bits(0, 1);  // stored, not last
  w.Bits(0, 2);
  w.AlignToByte();
  w.Bits(5, 16);
  w.Bits(5 ^ 0xFFFF, 16);
  for (char c : std::string("hello")) w.Byte(static_cast<uint8_t>(c));
  TFixedWriter f;  // then a fixed block that copies from the stored bytes
  f.w = w;
  f.Header(true);
  f.Put(Match{10, 5});
  f.Symbol(256);
  const TDecodeRun r = Decode64(f.w.Data(), 15);
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_EQ(std::string(r.Output.begin(), r.Output.end()), "hellohellohello");

  Bytes bad = w.Data();
  bad[3] ^= 1;  // NLEN no longer the complement of LEN
  EXPECT_EQ(Decode64(bad, 5).Result, TLegacyResult::DataError);
}

// One dynamic block whose literal/length code has four 2-bit codes: 'a', 'b', end of block and length
// code 257; the distance code has one length, 0 (empty).
Bytes DynamicLiteralsOnly(const std::vector<uint32_t>& symbols, uint32_t clenOf2 = 2) {
  TBitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(258 - 257, 5);  // HLIT
  w.Bits(0, 5);          // HDIST = 1
  w.Bits(16 - 4, 4);     // HCLEN = 16: up to code-length symbol 2
  const uint8_t order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2};
  for (uint8_t s : order) w.Bits(s == 18 ? 1 : s == 0 ? 2 : s == 2 ? clenOf2 : 0, 3);
  // Code-length code: 18 = 0, 0 = 10, 2 = 11.
  auto zeros = [&](uint32_t n) {
    w.Code(0, 1);
    w.Bits(n - 11, 7);
  };
  auto two = [&] { w.Code(3, 2); };
  zeros(97);
  two();
  two();  // 'a', 'b'
  zeros(138);
  zeros(19);  // 99..255
  two();
  two();         // 256, 257
  w.Code(2, 2);  // the one distance length: 0
  // Literal/length code: 'a' = 00, 'b' = 01, 256 = 10, 257 = 11.
  for (uint32_t s : symbols) w.Code(s == 'a' ? 0 : s == 'b' ? 1 : s == 256 ? 2 : 3, 2);
  return w.Data();
}

TEST(LegacyDeflate64, EmptyDistanceCodeAllowsOnlyLiterals) {
  const TDecodeRun ok = Decode64(DynamicLiteralsOnly({'a', 'b', 'b', 'a', 256}), 4);
  EXPECT_EQ(ok.Result, TLegacyResult::Ok);  // the 2-bit end code sits in the last byte
  EXPECT_EQ(std::string(ok.Output.begin(), ok.Output.end()), "abba");
  EXPECT_EQ(Decode64(DynamicLiteralsOnly({'a', 'b', 257, 0, 256}), 7).Result, TLegacyResult::DataError);
}

TEST(LegacyDeflate64, InvalidStreams) {
  struct Case {
    const char* Name;
    Bytes Packed;
  };
  TBitWriter type3;
  type3.Bits(7, 3);
  TBitWriter repeatPast;  // HLIT + HDIST = 258, then 18 with 138 zeros twice
  repeatPast.Bits(1, 1);
  repeatPast.Bits(2, 2);
  repeatPast.Bits(1, 5);
  repeatPast.Bits(0, 5);
  repeatPast.Bits(0, 4);                             // HCLEN 4: 16, 17, 18, 0
  for (int l : {0, 0, 1, 1}) repeatPast.Bits(l, 3);  // 18 = 0, 0 = 1
  for (int i = 0; i < 2; ++i) {
    repeatPast.Code(1, 1);  // 18 (0 is the other 1-bit code)
    repeatPast.Bits(127, 7);
  }
  TBitWriter overSubscribed;  // code-length code 18, 0, 1 all of length 1
  overSubscribed.Bits(1, 1);
  overSubscribed.Bits(2, 2);
  overSubscribed.Bits(0, 5);
  overSubscribed.Bits(0, 5);
  overSubscribed.Bits(1, 4);  // HCLEN 5: 16, 17, 18, 0, 8
  for (int l : {0, 0, 1, 1, 1}) overSubscribed.Bits(l, 3);
  const Case cases[] = {
      {"block type 3", type3.Data()},
      {"repeat past the code-length count", repeatPast.Data()},
      {"over-subscribed code-length code", overSubscribed.Data()},
      {"incomplete code-length code", DynamicLiteralsOnly({'a', 256}, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Decode64(c.Packed, 10).Result, TLegacyResult::DataError);
  }
}

}  // namespace
}  // namespace plm
