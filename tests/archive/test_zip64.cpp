// Standard ZIP64 in the records the writer produces: which central fields go into the ZIP64 block,
// when the end of an archive needs the ZIP64 end record, and how a copied entry's central header
// follows it to its new offset (the engine's old size extension turned into ZIP64 on the way).
#include <gtest/gtest.h>

#include <vector>

#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmZip64.h"

using namespace plm;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t k4G = 0x100000000ull;

Bytes Block(uint16_t id, std::vector<uint64_t> values) {
  Bytes b(4 + 8 * values.size());
  PutU16(b.data(), id);
  PutU16(b.data() + 2, static_cast<uint16_t>(8 * values.size()));
  for (size_t i = 0; i < values.size(); ++i) PutU64(&b[4 + 8 * i], values[i]);
  return b;
}

Bytes SizeExtension(uint64_t packed, uint64_t unpacked, uint64_t offset) {
  const auto e = TSizeExtension::Make(packed, unpacked, offset).Encode();
  return Bytes(e.begin(), e.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kTimestamp = {0x55, 0x54, 5, 0, 1, 0x10, 0x20, 0x30, 0x40};  // a peer's block, kept as it is

// The 64-bit values a reader takes from a central header and its extra field.
struct Read64 {
  uint64_t unpacked, packed, offset;
};
Read64 ReadBack(const TCentralHeader& c, const Bytes& extra) {
  TExtraSizeFields f{c.PackedSize, c.UnpackedSize, c.LocalOffset};
  const TExtraFieldInfo x = ParseExtraField(extra, TExtraHeaderKind::Central, f);
  return {Combine64(f.UnpackedSize, x.Zip64.UnpackedHigh), Combine64(f.PackedSize, x.Zip64.PackedHigh),
          Combine64(f.LocalOffset, x.Zip64.OffsetHigh)};
}

}  // namespace

TEST(Zip64Central, OnlyTheValuesThatOverflowGoIntoTheBlockInTheirOrder) {
  struct Case {
    const char* what;
    uint64_t unpacked, packed, offset;
    std::vector<uint64_t> inBlock;
  } cases[] = {
      {"all fit", 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, {}},
      // A size of the marker value itself stands in its field when nothing else needs the block (as
      // zip writes it); beside a value that does, it goes into the block too.
      {"a size of the marker value itself", 0xFFFFFFFF, 0xFFFFFFFF, 20, {}},
      {"a size of the marker value beside an offset that overflows", 0xFFFFFFFF, 10, k4G, {0xFFFFFFFF, k4G}},
      {"an offset of the marker value itself", 10, 10, 0xFFFFFFFF, {0xFFFFFFFF}},
      {"compressed size only", 10, k4G + 5, 20, {k4G + 5}},
      {"offset only", 10, 10, k4G, {k4G}},
      {"uncompressed size and offset", k4G + 1, 4000000, k4G + 90, {k4G + 1, k4G + 90}},
      {"all three", k4G + 1, k4G + 1, k4G + 2, {k4G + 1, k4G + 1, k4G + 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCentralHeader h;
    const Bytes extra = CentralZip64(h, c.unpacked, c.packed, c.offset);
    EXPECT_EQ(extra, c.inBlock.empty() ? Bytes{} : Block(ExtraIdZip64, c.inBlock));
    EXPECT_EQ(h.VersionNeeded, c.inBlock.empty() ? ZipVersionNeeded : ZipVersionZip64);
    EXPECT_EQ(h.UnpackedSize, Overflows32(c.unpacked) ? Zip64Marker32 : c.unpacked);
    EXPECT_EQ(h.PackedSize, Overflows32(c.packed) ? Zip64Marker32 : c.packed);
    EXPECT_EQ(h.LocalOffset, Overflows32(c.offset) ? Zip64Marker32 : c.offset);
    const Read64 r = ReadBack(h, extra);
    EXPECT_EQ(r.unpacked, c.unpacked);
    EXPECT_EQ(r.packed, c.packed);
    EXPECT_EQ(r.offset, c.offset);
  }
}

TEST(Zip64End, TheEndRecordsFollowTheLimitsOfTheClassicFields) {
  struct Case {
    const char* what;
    TDirectoryEnd end;
    bool zip64;
  } cases[] = {
      {"65,534 entries", {65534, 3000000, 100000, 0}, false},
      {"65,535 entries", {65535, 3000000, 100000, 0}, true},
      {"directory starting at 0xFFFFFFFE", {2, 120, 0xFFFFFFFE, 5}, false},
      {"directory starting at 0xFFFFFFFF", {2, 120, 0xFFFFFFFF, 5}, true},
      {"directory beyond 4 GiB", {3, 200, k4G + 77, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = c.end.Encode();
    const size_t expected =
        TEndOfCentralDir::Size + (c.zip64 ? TZip64EndRecord::Size + TZip64Locator::Size : 0);
    ASSERT_EQ(b.size(), expected);
    TEndOfCentralDir e;
    ASSERT_TRUE(TEndOfCentralDir::Decode(std::span(b).last(TEndOfCentralDir::Size), e));
    EXPECT_EQ(e.Signature, SigEnding);
    EXPECT_EQ(e.DiskNumber, 0);
    EXPECT_EQ(e.CommentLength, c.end.CommentLength);
    // A field that overflows holds its marker; the others their values.
    EXPECT_EQ(e.TotalEntries, c.end.Entries >= 0xFFFF ? 0xFFFF : c.end.Entries);
    EXPECT_EQ(e.EntriesOnDisk, e.TotalEntries);
    EXPECT_EQ(e.CentralSize, c.end.CentralSize);
    EXPECT_EQ(e.CentralOffset, Overflows32(c.end.CentralOffset) ? Zip64Marker32 : c.end.CentralOffset);
    if (!c.zip64) continue;
    TZip64EndRecord z;
    TZip64Locator l;
    ASSERT_TRUE(TZip64EndRecord::Decode(b, z));
    ASSERT_TRUE(TZip64Locator::Decode(std::span(b).subspan(TZip64EndRecord::Size), l));
    EXPECT_EQ(z.Signature, SigZip64End);
    EXPECT_EQ(z.RecordSize, 44u);
    EXPECT_EQ(z.VersionNeeded, ZipVersionZip64);
    EXPECT_EQ(z.TotalEntries, c.end.Entries);
    EXPECT_EQ(z.EntriesOnDisk, c.end.Entries);
    EXPECT_EQ(z.CentralSize, c.end.CentralSize);
    EXPECT_EQ(z.CentralOffset, c.end.CentralOffset);
    EXPECT_EQ(l.Signature, SigZip64Locator);
    EXPECT_EQ(l.End64Disk, 0u);
    EXPECT_EQ(l.TotalDisks, 1u);
    // The ZIP64 end record stands right after the directory.
    EXPECT_EQ(l.End64Offset, c.end.CentralOffset + c.end.CentralSize);
  }
}

TEST(Zip64CopiedEntry, TheCentralHeaderFollowsTheEntryToItsNewOffset) {
  struct Case {
    const char* what;
    uint32_t unpackedField, packedField, offsetField;  // the old central header's fields
    Bytes extra;                                       // and its extra field
    uint64_t unpacked, packed, newOffset;              // the entry's real values
    Bytes expectedExtra;
    uint16_t expectedVersion;
  } cases[] = {
      {"classic entry, classic offset: only the offset changes", 500, 300, 1000, kTimestamp, 500, 300, 2000,
       kTimestamp, ZipVersionNeeded},
      {"classic entry moved past 4 GiB gets a ZIP64 offset", 500, 300, 1000, kTimestamp, 500, 300, k4G + 3,
       Concat({Block(ExtraIdZip64, {k4G + 3}), kTimestamp}), ZipVersionZip64},
      {"a peer's ZIP64 block takes the offset in its place", Zip64Marker32, 300, Zip64Marker32,
       Concat({kTimestamp, Block(ExtraIdZip64, {500, 1000})}), 500, 300, k4G + 9,
       Concat({kTimestamp, Block(ExtraIdZip64, {500, k4G + 9})}), ZipVersionNeeded},
      {"old size extension above 4 GiB becomes ZIP64", 1, 1, 0,
       Concat({SizeExtension(k4G + 1, k4G + 1, 0), kTimestamp}), k4G + 1, k4G + 1, 0,
       Concat({Block(ExtraIdZip64, {k4G + 1, k4G + 1}), kTimestamp}), ZipVersionZip64},
      {"old size extension of an entry that fits is dropped", 500, 300, 1000,
       Concat({kTimestamp, SizeExtension(300, 500, 1000)}), 500, 300, 40, kTimestamp, ZipVersionNeeded},
      {"old size extension with a high offset", 7, 7, 0x10, SizeExtension(7, 7, k4G + 0x10), 7, 7, k4G + 0x40,
       Block(ExtraIdZip64, {k4G + 0x40}), ZipVersionZip64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCentralHeader h;
    h.UnpackedSize = c.unpackedField;
    h.PackedSize = c.packedField;
    h.LocalOffset = c.offsetField;
    Bytes extra = c.extra;
    PlaceCopiedCentral(h, extra, c.unpacked, c.packed, c.newOffset);
    EXPECT_EQ(extra, c.expectedExtra);
    EXPECT_EQ(h.VersionNeeded, c.expectedVersion);
    EXPECT_FALSE(HasExtraBlock(extra, ExtraIdSizeExtension));
    const Read64 r = ReadBack(h, extra);
    EXPECT_EQ(r.unpacked, c.unpacked);
    EXPECT_EQ(r.packed, c.packed);
    EXPECT_EQ(r.offset, c.newOffset);
  }
}
