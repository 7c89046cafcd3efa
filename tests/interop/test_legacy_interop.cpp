// The legacy decoders against other tools. Deflate64 archives come from 7-Zip at test time; imploded
// and shrunk streams come from the small encoders below, and 7-Zip and Info-ZIP unzip must accept
// each of them before our decoders are asked to give back the same bytes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "TempFolder.h"
#include "legacyTestUtil.h"
#include "zipOracles.h"

namespace plm {
namespace {

using namespace test;

// Builds repeatable text from the words of legacy/first.txt, so the same seed always gives the
// same bytes. The words come from splitting on spaces and newlines. Then random words are joined
// with a newline about one time in nine (rng() % 9 == 0) and a space otherwise. The file must hold
// at least one word, or the modulo below divides by zero.
Bytes TextSample(size_t size, unsigned seed) {
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  std::vector<std::string> words;
  std::string word;
  for (uint8_t c : text) {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(c);
    }
  }
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string& w = words[rng() % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  // The last word is usually cut partway, so the result is exactly `size` bytes, e.g. 12000 for
  // the truncation test.
  out.resize(size);
  return out;
}

// Each byte is the low byte of one mt19937 draw, so a seed names one fixed noise block.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Deflate64 from 7-Zip.

struct D64Case {
  const char* Name;
  Bytes Data;
};

// Sizes are 300000 (text), 280240 (70000 'a', 40 × 256 ascending bytes, 200000 'b'), 185000 (far
// repeats) and 500000 (random).
std::vector<D64Case> Deflate64Sources() {
  std::vector<D64Case> cases;
  cases.push_back({"text", TextSample(300000, 1)});
  Bytes runs(70000, 'a');
  for (int i = 0; i < 40; ++i)
    for (int b = 0; b < 256; ++b) runs.push_back(static_cast<uint8_t>(b));
  runs.insert(runs.end(), 200000, 'b');  // long runs (7-Zip's writer caps a match at 257 bytes)
  cases.push_back({"long runs", runs});
  // Random data with blocks repeated 40,000 to 60,000 bytes later: distances above 32 KiB.
  const Bytes block = RandomBytes(20000, 2);
  // Each copy of the block starts 45000, 55000 and 65000 bytes after the one before it. All three
  // distances are above 32768 yet inside Deflate64's 64 KiB window.
  Bytes far = block;
  for (int i = 0; i < 3; ++i) {
    const Bytes noise = RandomBytes(25000 + 10000 * i, 3 + i);
    far.insert(far.end(), noise.begin(), noise.end());
    far.insert(far.end(), block.begin(), block.end());
  }
  cases.push_back({"random with far repeats", far});
  cases.push_back({"random", RandomBytes(500000, 9)});
  return cases;
}

// Runs 7z from inside `dir`, so the entry is stored under the bare `name`. A missing entry records
// a failure and returns a default-constructed TRawEntry instead of stopping.
TRawEntry SevenZipDeflate64(const ScopedTempFolder& dir, const std::string& name, const Bytes& data) {
  WriteBytes(dir.Path() / name, data);
  const std::string zip = (dir.Path() / (name + ".zip")).string();
  EXPECT_EQ(RunQuiet("cd " + ShellQuote(dir.Str()) + " && 7z a -tzip -mm=Deflate64 -mx=9 " + ShellQuote(zip) +
                     " " + ShellQuote(name)),
            0);
  const auto e = EntryNamed(ReadBytes(zip), name);
  EXPECT_TRUE(e.has_value());
  return e.value_or(TRawEntry{});
}

TEST(LegacyInterop, Deflate64From7ZipDecodesToItsSource) {
  ScopedTempFolder dir;
  for (const auto& c : Deflate64Sources()) {
    SCOPED_TRACE(c.Name);
    const TRawEntry e = SevenZipDeflate64(dir, "source.bin", c.Data);
    // Only the 500000-byte random case passes this bound. The other three must come back as method
    // 9.
    if (c.Data.size() > 400000) {
      // Incompressible: 7-Zip may store it; a Deflate64 entry must still decode.
      if (e.Method != 9) continue;
    }
    ASSERT_EQ(e.Method, 9);
    const TDecodeRun r = DecodeEntry(e);
    EXPECT_EQ(r.Result, TLegacyResult::Ok);
    EXPECT_TRUE(r.Output == c.Data);
    EXPECT_EQ(r.Crc, e.Crc);
  }
}

TEST(LegacyInterop, Deflate64FixtureMatches7ZipExtraction) {
  ScopedTempFolder dir;
  ASSERT_EQ(RunQuiet("cd " + ShellQuote(dir.Str()) + " && 7z x -y " +
                     ShellQuote(LegacyData("deflate64.zip")) + " binary.wmv"),
            0);
  const auto e = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(e.has_value());
  const TDecodeRun r = DecodeEntry(*e);
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_TRUE(r.Output == ReadBytes(dir.Path() / "binary.wmv"));
}

// Feeds every proper prefix of the packed stream, from 0 bytes up to one short of the whole, while
// stating the full unpacked size.
TEST(LegacyInterop, Deflate64TruncationAtEveryOffsetFails) {
  ScopedTempFolder dir;
  const Bytes source = TextSample(12000, 5);
  const TRawEntry e = SevenZipDeflate64(dir, "short.txt", source);
  ASSERT_EQ(e.Method, 9);
  for (size_t cut = 0; cut < e.Packed.size(); ++cut) {
    const Bytes prefix(e.Packed.begin(), e.Packed.begin() + static_cast<std::ptrdiff_t>(cut));
    const TDecodeRun r = DecodeRaw(9, 0, prefix, e.Unpacked);
    // A prefix may report Ok only if it still yields the whole source. Either way, whatever was
    // written must match the start of the source.
    ASSERT_TRUE(r.Result != TLegacyResult::Ok || r.Output == source) << "cut at " << cut;
    ASSERT_TRUE(std::equal(r.Output.begin(), r.Output.end(), source.begin())) << "cut at " << cut;
  }
}

// ---------------------------------------------------------------------------------------------
// Implode: a greedy encoder with fixed complete code-length layouts.

// A complete set of code lengths: counts[i] codes of length lengths[i], given to symbols in order.
std::vector<uint8_t> Layout(std::initializer_list<std::pair<int, int>> runs) {
  // Expands (count, length) runs in symbol order, e.g. {{2,3},{2,4}} gives {3,3,4,4}. Each layout
  // used below is complete: 16/64 + 32/128 + 48/256 + 160/512 = 1 over 256 literals, and 2/8 +
  // 2/16 + 20/64 + 40/128 = 1 over 64 symbols.
  std::vector<uint8_t> l;
  for (auto [count, length] : runs)
    l.insert(l.end(), static_cast<size_t>(count), static_cast<uint8_t>(length));
  return l;
}

// Canonical codes (shorter first, then by symbol): what the published Shannon-Fano trees give once
// their bits are inverted.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  // For the 64-symbol layout this gives 000 and 001, then 0100 and 0101, then 6-bit codes 24..43
  // and 7-bit codes 88..127. After the last length the counter reaches exactly 128, which confirms
  // the set is complete.
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == len) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// Writes an implode stream for the explode decoder. The trees come first, then a bit stream of
// literal and match records that Compress or direct Literal/Match calls produce.
class TImplodeWriter {
 public:
  // The trees are written at construction, before any record, in the order literal (only with
  // literalTree), length, distance.
  TImplodeWriter(bool literalTree, bool large) : literalTree_(literalTree), large_(large) {
    literal_ = Layout({{16, 6}, {32, 7}, {48, 8}, {160, 9}});
    length_ = Layout({{2, 3}, {2, 4}, {20, 6}, {40, 7}});
    distance_ = Layout({{2, 3}, {2, 4}, {20, 6}, {40, 7}});
    if (literalTree_) Tree(literal_);
    Tree(length_);
    Tree(distance_);
  }
  // Bit 4 marks the literal tree and bit 2 the larger window, so both give 6.
  uint16_t Flags() const { return static_cast<uint16_t>((literalTree_ ? 4 : 0) | (large_ ? 2 : 0)); }
  unsigned MinMatch() const { return literalTree_ ? 3 : 2; }
  unsigned LowBits() const { return large_ ? 7 : 6; }
  // 64 distance codes times the low-bit span: 4096 with 6 low bits, 8192 with 7.
  uint32_t MaxDistance() const { return 64u << LowBits(); }
  // Code 63 plus an 8-bit extra byte of at most 255 gives 320 without the literal tree and 321
  // with it.
  uint32_t MaxLength() const { return MinMatch() + 63 + 255; }

  void Literal(uint8_t b) {
    w_.Bits(1, 1);
    if (literalTree_)
      Code(literal_, b);
    else
      w_.Bits(b, 8);
  }
  // The flag bit 0 is followed by the raw low bits of distance-1, its high part through the
  // distance tree, then the length. For example, small window, distance 100, length 300, no
  // literal tree: 99 & 63 = 35 raw, 99 >> 6 = 1 coded, l = 298 gives code 63 plus byte 235.
  void Match(uint32_t length, uint32_t distance) {
    w_.Bits(0, 1);
    w_.Bits((distance - 1) & ((1u << LowBits()) - 1), LowBits());
    Code(distance_, (distance - 1) >> LowBits());
    const uint32_t l = length - MinMatch();
    Code(length_, std::min<uint32_t>(l, 63));
    if (l >= 63) w_.Bits(l - 63, 8);
  }
  // Greedy matching over hash chains of 3-byte prefixes.
  void Compress(const Bytes& data) {
    std::map<uint32_t, std::vector<size_t>> heads;
    size_t pos = 0;
    auto key = [&](size_t p) { return data[p] | data[p + 1] << 8 | data[p + 2] << 16; };
    while (pos < data.size()) {
      size_t bestLen = 0, bestDist = 0;
      if (pos + 3 <= data.size()) {
        auto& chain = heads[key(pos)];
        // Walks at most the 16 newest positions with the same 3-byte prefix, newest first. Older
        // ones are only farther away, hence the break.
        for (size_t i = chain.size(); i-- > 0 && chain.size() - i <= 16;) {
          const size_t cand = chain[i];
          if (pos - cand > MaxDistance()) break;
          size_t len = 0;
          while (pos + len < data.size() && len < MaxLength() && data[cand + len] == data[pos + len]) ++len;
          if (len > bestLen) bestLen = len, bestDist = pos - cand;
        }
      }
      // Any chain hit already shares 3 bytes, so a found match always meets MinMatch.
      const size_t step = bestLen >= MinMatch() ? bestLen : 1;
      if (step > 1)
        Match(static_cast<uint32_t>(bestLen), static_cast<uint32_t>(bestDist));
      else
        Literal(data[pos]);
      // Every position a record covers joins its chain, so later matches can start inside earlier
      // ones.
      for (size_t i = 0; i < step; ++i, ++pos) {
        if (pos + 3 <= data.size()) heads[key(pos)].push_back(pos);
      }
    }
  }
  const Bytes& Data() const { return w_.Data(); }

 private:
  // Each byte holds a run of up to 16 equal lengths, high nibble n-1 and low nibble length-1,
  // after a count byte of runs-1. The 64-symbol layout gives 0x12 0x13 0xF5 0x35 0xF6 0xF6 0x76
  // after a count of 6.
  void Tree(const std::vector<uint8_t>& lengths) {
    Bytes runs;
    for (size_t i = 0; i < lengths.size();) {
      size_t n = 1;
      while (i + n < lengths.size() && lengths[i + n] == lengths[i] && n < 16) ++n;
      runs.push_back(static_cast<uint8_t>((n - 1) << 4 | (lengths[i] - 1)));
      i += n;
    }
    w_.Byte(static_cast<uint8_t>(runs.size() - 1));
    for (uint8_t b : runs) w_.Byte(b);
  }
  void Code(const std::vector<uint8_t>& lengths, uint32_t symbol) {
    const auto codes = CanonicalCodes(lengths);
    // Codes are written with their bits inverted, which gives the published Shannon-Fano form.
    w_.Code(~codes[symbol] & ((1u << lengths[symbol]) - 1), lengths[symbol]);
  }
  bool literalTree_, large_;
  std::vector<uint8_t> literal_, length_, distance_;
  TBitWriter w_;
};

// The oracles accept the entry, then our decoder gives back the bytes.
void ExpectOraclesAndDecoder(const ScopedTempFolder& dir, int method, uint16_t flags, const Bytes& packed,
                             const Bytes& original) {
  // Every call overwrites the same made.zip. Both 7-Zip and Info-ZIP unzip must pass it before our
  // decoder's output is compared.
  const std::string zip = (dir.Path() / "made.zip").string();
  WriteBytes(zip, MakeZip("made.bin", static_cast<uint16_t>(method), flags, packed, original));
  EXPECT_EQ(Run7zTest(zip), 0);
  EXPECT_EQ(RunUnzipTest(zip), 0);
  const TDecodeRun r = DecodeRaw(method, flags, packed, static_cast<int64_t>(original.size()));
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_TRUE(r.Output == original);
}

TEST(LegacyInterop, ExplodeAllFourVariants) {
  ScopedTempFolder dir;
  Bytes data = TextSample(60000, 11);
  const Bytes noise = RandomBytes(3000, 12);
  data.insert(data.end(), noise.begin(), noise.end());
  // Runs of 'z' produce matches at MaxLength, which need the extra length byte.
  data.insert(data.end(), 1000, 'z');  // lengths past code 63
  for (bool literalTree : {false, true}) {
    for (bool large : {false, true}) {
      SCOPED_TRACE(testing::Message() << "literal tree " << literalTree << ", 8K " << large);
      TImplodeWriter w(literalTree, large);
      w.Compress(data);
      ExpectOraclesAndDecoder(dir, 6, w.Flags(), w.Data(), data);
    }
  }
}

TEST(LegacyInterop, ExplodeMatchBeforeTheStartGivesZeros) {
  ScopedTempFolder dir;
  TImplodeWriter w(false, false);
  w.Literal('a');
  w.Match(10, 100);  // 99 bytes before the start
  w.Match(4, 11);    // 9 zeros and the 'a' ... from inside the data
  Bytes expected = {'a'};
  expected.insert(expected.end(), 10, 0);
  expected.insert(expected.end(), {'a', 0, 0, 0});
  ExpectOraclesAndDecoder(dir, 6, w.Flags(), w.Data(), expected);
}

TEST(LegacyInterop, CancelledExplodeWritesNoPendingBytes) {
  const Bytes data = TextSample(100000, 13);
  TImplodeWriter w(true, true);
  w.Compress(data);
  // Cancelled at the first window flush: exactly that window, nothing after it.
  const TDecodeRun r =
      DecodeRaw(6, w.Flags(), w.Data(), static_cast<int64_t>(data.size()), {.CancelAfter = 1});
  EXPECT_EQ(r.Result, TLegacyResult::Cancelled);
  // One full 32768-byte window and nothing decoded after it.
  EXPECT_EQ(r.Output.size(), 32768u);
  // Cancelled while input is read mid-window: what was flushed before, nothing pending.
  const TDecodeRun mid = DecodeRaw(6, w.Flags(), w.Data(), static_cast<int64_t>(data.size()),
                                   {.SourcePiece = 1000, .CancelAtRead = 30});
  EXPECT_EQ(mid.Result, TLegacyResult::Cancelled);
  // Only whole windows reach the sink when cancelled mid-read.
  EXPECT_EQ(mid.Output.size() % 32768, 0u);
  EXPECT_TRUE(std::equal(mid.Output.begin(), mid.Output.end(), data.begin()));
  // A truncated entry writes what it decoded.
  const Bytes half(w.Data().begin(), w.Data().begin() + static_cast<std::ptrdiff_t>(w.Data().size() / 2));
  const TDecodeRun cut = DecodeRaw(6, w.Flags(), half, static_cast<int64_t>(data.size()));
  EXPECT_EQ(cut.Result, TLegacyResult::InputExhausted);
  // Unlike cancellation, the partial last window is flushed, so the size is not a multiple of
  // 32768.
  EXPECT_NE(cut.Output.size() % 32768, 0u);
  EXPECT_TRUE(std::equal(cut.Output.begin(), cut.Output.end(), data.begin()));
}

// ---------------------------------------------------------------------------------------------
// Shrink: LZW with the decoder's own table rules, partial clears before the table fills.

class TShrinkWriter {
 public:
  // Codes 0-255 are bytes, 256 is the control code, and 257-8191 are handed out from free_. A
  // parent of -1 marks an unused code.
  TShrinkWriter() : parent_(8192, -1), children_(8192, 0) {
    for (int c = 257; c < 8192; ++c) free_.push_back(c);
  }
  // Partial clears: when few codes are left free, and once after `extraClearAt` codes were emitted.
  void Compress(const Bytes& data, size_t extraClearAt = 0) {
    int w = data[0];
    size_t pos = 1;
    size_t emitted = 0;
    for (;;) {
      while (pos < data.size()) {
        auto it = dict_.find(Key(w, data[pos]));
        if (it == dict_.end()) break;
        w = it->second;
        ++pos;
      }
      Emit(w);
      ++emitted;
      if (pos == data.size()) break;
      const uint8_t c = data[pos];
      // Clear shortly before the table fills (Info-ZIP unzip refuses a code added to a full table), and
      // never while the previous code is a leaf: the clear would free it under the code added next.
      const bool leaf = w >= 257 && children_[w] == 0;
      if (!leaf && (free_.size() - nextFree_ < 64 || emitted == extraClearAt)) {
        // Control code 256 followed by 2 requests a partial clear, while Emit uses 256 followed by
        // 1 to widen codes.
        Emit(256);
        Emit(2);
        PartialClear();
        ++clears_;
      }
      // The new code's parent survives the clear, because w is either a byte or has children.
      Add(w, c);
      w = c;
      ++pos;
    }
  }
  const Bytes& Data() const { return w_.Data(); }
  unsigned Width() const { return width_; }
  int Clears() const { return clears_; }

 private:
  static uint32_t Key(int parent, uint8_t c) { return static_cast<uint32_t>(parent) << 8 | c; }
  void Emit(int code) {
    // Widens before a code that does not fit, e.g. code 512 at width 9 first sends 256,1 at width
    // 9. The width never shrinks, not even after a clear.
    while (code >= (1 << width_)) {
      w_.Bits(256, width_);
      w_.Bits(1, width_);
      ++width_;
    }
    w_.Bits(static_cast<uint32_t>(code), width_);
  }
  void Add(int parent, uint8_t c) {
    // Once every free code is used, new strings are no longer added.
    if (nextFree_ == free_.size()) return;
    const int code = free_[nextFree_++];
    parent_[code] = parent;
    char_[code] = c;
    ++children_[parent];
    dict_[Key(parent, c)] = code;
  }
  void PartialClear() {
    std::vector<int> leaves;
    // Collects childless codes, including unused ones, before any child count drops. A parent left
    // childless by this clear therefore stays until the next one.
    for (int c = 257; c < 8192; ++c) {
      if (children_[c] == 0) leaves.push_back(c);
    }
    free_.clear();
    // Walking backwards while inserting at the front leaves free_ in ascending order, so the
    // lowest freed code is reused first.
    for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
      const int c = *it;
      if (parent_[c] >= 0) {
        --children_[parent_[c]];
        dict_.erase(Key(parent_[c], char_[c]));
      }
      parent_[c] = -1;
      free_.insert(free_.begin(), c);
    }
    nextFree_ = 0;
  }
  std::vector<int> parent_;
  std::vector<int> children_;
  // The byte each used code appends to its parent's string, keyed by code.
  std::map<int, uint8_t> char_;
  std::vector<int> free_;
  size_t nextFree_ = 0;
  // Maps parent << 8 | byte to the code for that string, so lookups during matching and erasures
  // in PartialClear use the same key.
  std::map<uint32_t, int> dict_;
  unsigned width_ = 9;
  int clears_ = 0;
  TBitWriter w_;
};

TEST(LegacyInterop, UnshrinkWithWiderCodesAndPartialClears) {
  ScopedTempFolder dir;
  struct Case {
    const char* Name;
    Bytes Data;
    size_t ExtraClear;
  };
  Bytes mixed = TextSample(120000, 21);
  const Bytes noise = RandomBytes(20000, 22);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const Bytes more = TextSample(60000, 23);
  mixed.insert(mixed.end(), more.begin(), more.end());
  const Case cases[] = {
      {"runs (codes defined by the step that uses them)", Bytes(5000, 'q'), 0},
      {"text with an early clear", TextSample(20000, 24), 300},
      {"table fills, width 13, clears", mixed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TShrinkWriter w;
    w.Compress(c.Data, c.ExtraClear);
    // Only the 200000-byte mixed case is large enough to reach 13-bit codes and force clears.
    if (c.Data.size() > 100000) {
      EXPECT_EQ(w.Width(), 13u);
      EXPECT_GT(w.Clears(), 0);
    }
    // Shrink is method 1 and uses no flags.
    ExpectOraclesAndDecoder(dir, 1, 0, w.Data(), c.Data);
  }
}

}  // namespace
}  // namespace plm
