// The legacy decoders on archives made by other programs: each fixture's entry decodes to its file
// with a passing CRC, through any source piece size, and a truncated, size-capped or unwritable
// entry ends with a failure, never more output than the entry states.
#include <gtest/gtest.h>

#include <algorithm>

#include "legacyTestUtil.h"

namespace plm {
namespace {

using namespace test;

struct Fixture {
  const char* Zip;
  const char* Entry;
  int Method;
};

const Fixture kFixtures[] = {
    {"legacy/shrink.zip", "FIRST.TXT", 1},
    {"legacy/reduce.zip", "first.txt", 5},
    {"legacy/implode.zip", "first.txt", 6},
};

TRawEntry Load(const Fixture& f) {
  const auto e = EntryNamed(ReadBytes(LegacyData(f.Zip)), f.Entry);
  EXPECT_TRUE(e.has_value()) << f.Zip;
  return e.value_or(TRawEntry{});
}

TEST(LegacyFixtures, SmallFixturesDecodeToTheirText) {
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.Zip);
    const TRawEntry e = Load(f);
    EXPECT_EQ(e.Method, f.Method);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(piece);
      const TDecodeRun r = DecodeEntry(e, {.SourcePiece = piece});
      EXPECT_EQ(r.Result, TLegacyResult::Ok);
      EXPECT_EQ(r.Output, text);
      EXPECT_EQ(r.Crc, e.Crc);
      EXPECT_EQ(r.BytesLeft, 0);
      EXPECT_EQ(r.Progress, 1);  // one block: one flush at the end
    }
  }
}

TEST(LegacyFixtures, Deflate64EntryPassesItsCrc) {
  const auto e = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->Method, 9);
  const TDecodeRun r = DecodeEntry(*e);
  EXPECT_EQ(r.Result, TLegacyResult::Ok);
  EXPECT_EQ(r.Output.size(), e->Unpacked);
  EXPECT_EQ(r.Crc, e->Crc);
  EXPECT_EQ(r.BytesLeft, 0);
  // Output in whole 64 KiB windows and once at the end; input in pieces of at most 32 KiB.
  EXPECT_EQ(r.Progress, static_cast<int>((e->Unpacked + 65535) / 65536));
  EXPECT_EQ(r.SourceReads, static_cast<int64_t>((e->Packed.size() + 32767) / 32768));
}

// Every prefix of an entry fails (or, cut only in its padding, still gives the whole text).
void ExpectTruncationsFail(const TRawEntry& e, const Bytes& expected, const std::vector<size_t>& cuts) {
  for (size_t cut : cuts) {
    const Bytes prefix(e.Packed.begin(), e.Packed.begin() + static_cast<std::ptrdiff_t>(cut));
    const TDecodeRun r = DecodeRaw(e.Method, e.Flags, prefix, e.Unpacked);
    ASSERT_LE(r.Output.size(), expected.size()) << "cut at " << cut;
    ASSERT_TRUE(std::equal(r.Output.begin(), r.Output.end(), expected.begin())) << "cut at " << cut;
    if (cut + 1 < e.Packed.size()) {
      ASSERT_NE(r.Result, TLegacyResult::Ok) << "cut at " << cut;
    } else if (r.Result == TLegacyResult::Ok) {
      ASSERT_EQ(r.Output, expected);
    }
  }
}

TEST(LegacyFixtures, TruncationAtEveryOffsetFails) {
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.Zip);
    const TRawEntry e = Load(f);
    std::vector<size_t> cuts(e.Packed.size());
    for (size_t i = 0; i < cuts.size(); ++i) cuts[i] = i;
    ExpectTruncationsFail(e, text, cuts);
  }
}

TEST(LegacyFixtures, Deflate64TruncationsFail) {
  const auto e = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(e.has_value());
  const Bytes expected = DecodeEntry(*e).Output;
  std::vector<size_t> cuts = {
      0, 1, 2, 3, 4, 5, 100, 32767, 32768, 32769, e->Packed.size() - 2, e->Packed.size() - 1};
  for (size_t i = 1; i < 24; ++i) cuts.push_back(e->Packed.size() * i / 24 + i);
  ExpectTruncationsFail(*e, expected, cuts);
}

TEST(LegacyFixtures, NeverWritesPastTheStatedSize) {
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.Zip);
    const TDecodeRun r = DecodeEntry(Load(f), {.Unpacked = 500});
    ASSERT_LE(r.Output.size(), 500u);
    EXPECT_TRUE(std::equal(r.Output.begin(), r.Output.end(), text.begin()));
    // Unshrink has no count of its own: more data than stated is invalid. The others stop at the count.
    EXPECT_EQ(r.Result, f.Method == 1 ? TLegacyResult::DataError : TLegacyResult::Ok);
  }
  const auto d = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(d.has_value());
  const TDecodeRun r = DecodeEntry(*d, {.Unpacked = 100000});
  EXPECT_EQ(r.Result, TLegacyResult::DataError);
  EXPECT_LE(r.Output.size(), 100000u);
  const TDecodeRun more = DecodeEntry(*d, {.Unpacked = d->Unpacked + 1});
  EXPECT_EQ(more.Result, TLegacyResult::DataError);  // the stream ends short of the stated size
}

TEST(LegacyFixtures, WriteFailureEndsTheDecode) {
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.Zip);
    const TDecodeRun r = DecodeEntry(Load(f), {.FailWriteAfter = 0});
    EXPECT_EQ(r.Result, TLegacyResult::WriteFailed);
    EXPECT_TRUE(r.Output.empty());
  }
  const auto d = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(d.has_value());
  const TDecodeRun r = DecodeEntry(*d, {.FailWriteAfter = 3 * 65536});
  EXPECT_EQ(r.Result, TLegacyResult::WriteFailed);
  EXPECT_EQ(r.Output.size(), 3u * 65536);
  EXPECT_EQ(r.Progress, 3);
}

TEST(LegacyFixtures, CancelStopsAtTheNextInputRead) {
  const Bytes text = ReadBytes(LegacyData("legacy/first.txt"));
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.Zip);
    const TRawEntry e = Load(f);
    const int64_t halfway = static_cast<int64_t>(e.Packed.size() / 16 / 2);
    const TDecodeRun r = DecodeEntry(e, {.SourcePiece = 16, .CancelAtRead = halfway});
    EXPECT_EQ(r.Result, TLegacyResult::Cancelled);
    EXPECT_LE(r.SourceReads, halfway + 1);
    // Unshrink and unreduce still write what they decoded; explode writes nothing after a cancel.
    if (f.Method == 6) {
      EXPECT_TRUE(r.Output.empty());
    } else {
      EXPECT_GT(r.Output.size(), 0u);
      EXPECT_LT(r.Output.size(), text.size());
      EXPECT_TRUE(std::equal(r.Output.begin(), r.Output.end(), text.begin()));
    }
  }
}

TEST(LegacyFixtures, CancelledDeflate64WritesWhatTheWindowHolds) {
  const auto d = EntryNamed(ReadBytes(LegacyData("deflate64.zip")), "binary.wmv");
  ASSERT_TRUE(d.has_value());
  const Bytes whole = DecodeEntry(*d).Output;
  // Cancelled from the progress hook: the window was just written, the rest of the match is not copied.
  const TDecodeRun atFlush = DecodeEntry(*d, {.CancelAfter = 65536});
  EXPECT_EQ(atFlush.Result, TLegacyResult::Cancelled);
  EXPECT_GE(atFlush.Output.size(), 65536u);
  EXPECT_LT(atFlush.Output.size(), 2u * 65536);
  EXPECT_TRUE(std::equal(atFlush.Output.begin(), atFlush.Output.end(), whole.begin()));
  // Cancelled while input is read in the middle of a window: the pending part is written too.
  const TDecodeRun midWindow = DecodeEntry(*d, {.CancelAtRead = 3});
  EXPECT_EQ(midWindow.Result, TLegacyResult::Cancelled);
  EXPECT_NE(midWindow.Output.size() % 65536, 0u);
  EXPECT_TRUE(std::equal(midWindow.Output.begin(), midWindow.Output.end(), whole.begin()));
}

}  // namespace
}  // namespace plm
