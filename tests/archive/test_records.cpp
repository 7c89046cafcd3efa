// The ZIP record codecs: round trips of every record kind, field placement, short input, the
// signature operations and the extra-field walk.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "base/plmDosTime.h"
#include "format/plmRecords.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"

namespace plm {
namespace {

// One value of each record with every field distinct and the widest fields near their maximum.
TLocalHeader SampleLocal() {
  TLocalHeader h;
  h.Signature = SigLocalPL;
  h.VersionNeeded = 20;
  h.Flags = 0x0005;
  h.Method = 8;
  h.DosTime = 0x7BCD;
  h.DosDate = 0x5A21;
  h.Crc32 = 0xDEADBEEF;
  h.PackedSize = 0xFFFFFFF0;
  h.UnpackedSize = 0x80000001;
  h.NameLength = 0xFFFF;
  h.ExtraLength = 12;
  return h;
}

TCentralHeader SampleCentral() {
  TCentralHeader h;
  h.Signature = SigCentral;
  h.VersionMadeBy = 0x0B14;
  h.VersionNeeded = 20;
  h.Flags = 3;
  h.Method = 12;
  h.DosTime = 0x1234;
  h.DosDate = 0x5678;
  h.Crc32 = 0x89ABCDEF;
  h.PackedSize = 0x01020304;
  h.UnpackedSize = 0xFFFFFFFF;
  h.NameLength = 7;
  h.ExtraLength = 0x8000;
  h.CommentLength = 0xFFFF;
  h.DiskStart = 2;
  h.InternalAttr = 1;
  h.ExternalAttr = 0x81A40020;
  h.LocalOffset = 0xFFFFFFFE;
  return h;
}

TEndOfCentralDir SampleEnding() {
  TEndOfCentralDir e;
  e.DiskNumber = 3;
  e.CentralDisk = 1;
  e.EntriesOnDisk = 65534;
  e.TotalEntries = 65533;
  e.CentralSize = 0xCAFEBABE;
  e.CentralOffset = 0x7FFFFFFF;
  e.CommentLength = 0xFFFF;
  return e;
}

TEnd64Record SampleEnd64() {
  TEnd64Record e;
  e.DiskNumber = 0x01020304;
  e.CentralDisk = 0x05060708;
  e.EntriesOnDisk = 65535;
  e.TotalEntries = 0x0000FFFFFFFFFFFFull;
  e.CentralSize = 0x123456789ABCull;
  e.CentralOffset = 0xFFFFFFFFFFFFFFFFull;
  e.CommentLength = 9;
  return e;
}

TZip64Locator SampleLocator() {
  TZip64Locator l;
  l.End64Disk = 7;
  l.End64Offset = 0x0000000100000010ull;
  l.TotalDisks = 1;
  return l;
}

TZip64EndRecord SampleZip64End() {
  TZip64EndRecord e;
  e.RecordSize = 44;
  e.VersionMadeBy = 0x031E;
  e.VersionNeeded = 45;
  e.DiskNumber = 1;
  e.CentralDisk = 2;
  e.EntriesOnDisk = 70000;
  e.TotalEntries = 70001;
  e.CentralSize = 0x1122334455ull;
  e.CentralOffset = 0x66778899AAull;
  return e;
}

TSizeExtension SampleSizeExtension() {
  return TSizeExtension::Make(0x0000ABCD00000000ull, 0x1234FFFFFFFFull, 0x0001000000000000ull);
}

TAesBlock SampleAes() {
  TAesBlock a;
  a.Version = 1;
  a.Strength = 3;
  a.Method = 8;
  return a;
}

// Sample<T>::Get maps each record type to its sample value, so the typed tests below can fetch one
// from TypeParam alone.
template <typename T>
struct Sample;
template <>
struct Sample<TLocalHeader> {
  static TLocalHeader Get() { return SampleLocal(); }
};
template <>
struct Sample<TCentralHeader> {
  static TCentralHeader Get() { return SampleCentral(); }
};
template <>
struct Sample<TEndOfCentralDir> {
  static TEndOfCentralDir Get() { return SampleEnding(); }
};
template <>
struct Sample<TEnd64Record> {
  static TEnd64Record Get() { return SampleEnd64(); }
};
template <>
struct Sample<TZip64Locator> {
  static TZip64Locator Get() { return SampleLocator(); }
};
template <>
struct Sample<TZip64EndRecord> {
  static TZip64EndRecord Get() { return SampleZip64End(); }
};
template <>
struct Sample<TSizeExtension> {
  static TSizeExtension Get() { return SampleSizeExtension(); }
};
template <>
struct Sample<TAesBlock> {
  static TAesBlock Get() { return SampleAes(); }
};

// Empty fixture; TYPED_TEST_SUITE runs each test in it once for every type listed in RecordKinds.
template <typename T>
class RecordRoundTrip : public ::testing::Test {};
using RecordKinds = ::testing::Types<TLocalHeader, TCentralHeader, TEndOfCentralDir, TEnd64Record,
                                     TZip64Locator, TZip64EndRecord, TSizeExtension, TAesBlock>;
TYPED_TEST_SUITE(RecordRoundTrip, RecordKinds);

// value -> bytes -> value, and bytes -> value -> bytes for arbitrary bytes (every field is placed and
// read at the same offset, none overlaps another or is left out).
TYPED_TEST(RecordRoundTrip, ValueAndBytesSurviveEncodeDecode) {
  const TypeParam Original = Sample<TypeParam>::Get();
  const auto Bytes = Original.Encode();
  // Encode returns exactly Size bytes: the fixed part of the record, without any name, extra field
  // or comment that follows it.
  ASSERT_EQ(Bytes.size(), TypeParam::Size);
  TypeParam Back;
  ASSERT_TRUE(TypeParam::Decode(Bytes, Back));
  EXPECT_EQ(Back, Original);

  // A fixed seed makes every run draw the same bytes, so a failing round can be repeated.
  std::mt19937 Rng(42);
  for (int Round = 0; Round < 50; ++Round) {
    // Three bytes beyond Size check that Decode ignores trailing input; the comparison below
    // covers only the Size bytes that Encode writes back.
    std::vector<uint8_t> Random(TypeParam::Size + 3);
    for (auto& B : Random) B = static_cast<uint8_t>(Rng());
    if constexpr (std::is_same_v<TypeParam, TAesBlock>) {  // its head is fixed: id 0x9901, length 7
      Random[0] = 0x01, Random[1] = 0x99, Random[2] = 7, Random[3] = 0;
    }
    TypeParam Decoded;
    // For every kind but TAesBlock the first four bytes stay random, so this assertion requires
    // Decode to accept any signature value for those kinds.
    ASSERT_TRUE(TypeParam::Decode(Random, Decoded));
    const auto Encoded = Decoded.Encode();
    EXPECT_TRUE(std::equal(Encoded.begin(), Encoded.end(), Random.begin())) << "round " << Round;
  }
}

TYPED_TEST(RecordRoundTrip, ShortInputIsRefusedWithoutReadingIt) {
  const auto Bytes = Sample<TypeParam>::Get().Encode();
  // Zero bytes, one byte and Size - 1 bytes: the empty case, the smallest nonempty one and the
  // longest that is still one byte short.
  for (size_t Length : {size_t{0}, size_t{1}, TypeParam::Size - 1}) {
    // A heap copy of exactly Length bytes, so that the sanitizers catch any read beyond it.
    std::vector<uint8_t> Short(Bytes.begin(), Bytes.begin() + Length);
    TypeParam Out;
    EXPECT_FALSE(TypeParam::Decode(Short, Out)) << "length " << Length;
  }
}

TEST(RecordLayout, FieldsSitAtTheirOffsets) {
  // A local header as the engine writes one: "PK\3\4", version 20, deflated with dtDeflateX (flag 2).
  TLocalHeader Local;
  // Signature and VersionNeeded keep their defaults, which the expected bytes show as the local
  // signature and 20.
  Local.Flags = 2;
  Local.Method = 8;
  Local.DosTime = 0x2863;
  Local.DosDate = 0x5264;
  Local.Crc32 = 0x0B598800;
  Local.PackedSize = 11;
  Local.UnpackedSize = 24;
  Local.NameLength = 5;
  // Every multi-byte field is little-endian: DosTime 0x2863 appears as 0x63, 0x28 at offsets 10
  // and 11, and Crc32 fills offsets 14 to 17.
  const std::vector<uint8_t> Expected = {0x50, 0x4B, 0x03, 0x04, 20,   0,    2,    0,    8,  0,
                                         0x63, 0x28, 0x64, 0x52, 0x00, 0x88, 0x59, 0x0B, 11, 0,
                                         0,    0,    24,   0,    0,    0,    5,    0,    0,  0};
  const auto Bytes = Local.Encode();
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.end()), Expected);

  // The engine's empty ending: the signature and 18 zero bytes.
  const auto Empty = TEndOfCentralDir{}.Encode();
  EXPECT_EQ(std::vector<uint8_t>(Empty.begin(), Empty.end()),
            (std::vector<uint8_t>{0x50, 0x4B, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The own 64-bit end record: "P[\5\6", 64-bit counts, size and offset, comment length at 44.
  TEnd64Record End64;
  // Bytes 4 to 11 hold the two disk fields, here zero, so EntriesOnDisk starts at 12 and the fixed
  // part ends after the comment length, at 46 bytes.
  End64.EntriesOnDisk = End64.TotalEntries = 65535;
  End64.CentralSize = 0x0102030405ull;
  End64.CentralOffset = 0x0100000000ull;
  End64.CommentLength = 3;
  const auto B64 = End64.Encode();
  EXPECT_EQ(std::string(B64.begin(), B64.begin() + 2), "P[");
  EXPECT_EQ(GetU64(&B64[12]), 65535u);
  EXPECT_EQ(GetU64(&B64[28]), 0x0102030405ull);
  EXPECT_EQ(GetU64(&B64[36]), 0x0100000000ull);
  EXPECT_EQ(GetU16(&B64[44]), 3);
  // The end-record buffer keeps its first 16 bytes in the 22-byte layout.
  const TEndOfCentralDir AsEnding = End64.ToEnding();
  EXPECT_EQ(AsEnding.Signature, SigEnd64);
  EXPECT_EQ(AsEnding.DiskNumber, 0);
  EXPECT_EQ(AsEnding.CentralSize, 65535u);
  EXPECT_EQ(AsEnding.CentralOffset, 0u);

  // The spanning marker.
  const auto Marker = EncodeSpanMarker();
  // The marker consists of the four signature bytes alone; IsSpanMarker refuses a three-byte
  // prefix of it.
  EXPECT_EQ(std::vector<uint8_t>(Marker.begin(), Marker.end()), (std::vector<uint8_t>{'P', 'K', 7, 8}));
  EXPECT_TRUE(IsSpanMarker(Marker));
  EXPECT_FALSE(IsSpanMarker(std::vector<uint8_t>{'P', 'K', 7}));
}

TEST(RecordLayout, CentralHeaderCopiesTheLocalFieldsByteForByte) {
  const TLocalHeader Local = SampleLocal();
  TCentralHeader Central;
  // CopyFromLocal moves one contiguous run of local-header fields, LocalCopyLength bytes long,
  // into the central header; the check compares that run on the two encoded forms.
  Central.CopyFromLocal(Local);
  const auto L = Local.Encode();
  const auto C = Central.Encode();
  EXPECT_TRUE(std::equal(L.begin() + TCentralHeader::LocalCopySourceOffset,
                         L.begin() + TCentralHeader::LocalCopySourceOffset + TCentralHeader::LocalCopyLength,
                         C.begin() + TCentralHeader::LocalCopyOffset));
  // The signature lies outside the copied run, so it is taken from the original before the whole
  // records are compared.
  TLocalHeader Back = Central.ToLocal();
  Back.Signature = Local.Signature;
  EXPECT_EQ(Back, Local);
}

TEST(RecordLengths, EntryAndHeaderLengthsUseTheHighWords) {
  TLocalHeader Local;
  Local.NameLength = 0xFFFF;
  Local.ExtraLength = 0xFFFF;
  Local.PackedSize = 0xFFFFFFFF;
  // 30 + 65535 + 65535 = 131100 only fits in a type wider than the 16-bit length fields.
  EXPECT_EQ(Local.HeaderLength(), 30u + 0xFFFF + 0xFFFF);  // no 16-bit wrap
  EXPECT_EQ(Local.EntryLength(), 30ull + 0xFFFF + 0xFFFF + 0xFFFFFFFFull);
  // The argument is the high word of the packed size: 0xFFFF above 0xFFFFFFFF gives a 48-bit size
  // of 0xFFFFFFFFFFFF.
  EXPECT_EQ(Local.EntryLength(0xFFFF), 30ull + 0xFFFF + 0xFFFF + 0xFFFFFFFFFFFFull);

  TCentralHeader Central;
  Central.NameLength = Central.ExtraLength = Central.CommentLength = 0xFFFF;
  // A central entry is 46 fixed bytes plus its name, extra field and comment.
  EXPECT_EQ(Central.TotalLength(), 46u + 3u * 0xFFFF);

  // Combine64(low, high) places high above bit 32; High16 takes bits 32 to 47 back out.
  EXPECT_EQ(Combine64(1, 1), 0x100000001ull);
  EXPECT_EQ(High16(0xABCD00000000ull), 0xABCD);

  // RangeFits(offset, length, limit) holds when offset + length <= limit: 10 + 5 reaches 15
  // exactly, 10 + 6 passes it, and offset 16 alone is already beyond.
  EXPECT_TRUE(RangeFits(0, 0, 0));
  EXPECT_TRUE(RangeFits(10, 5, 15));
  EXPECT_FALSE(RangeFits(10, 6, 15));
  EXPECT_FALSE(RangeFits(16, 0, 15));
  EXPECT_FALSE(RangeFits(1, UINT64_MAX, 100));  // no overflow into a false "fits"
}

TEST(ByteReader, NeverReadsPastItsSpan) {
  const std::vector<uint8_t> Bytes = {1, 2, 3, 4, 5};
  TByteReader R(Bytes);
  // Bytes 1, 2, 3, 4 read little-endian give 0x04030201.
  EXPECT_EQ(R.U32(), 0x04030201u);
  EXPECT_TRUE(R.Ok());
  EXPECT_EQ(R.U16(), 0);  // only one byte left
  EXPECT_FALSE(R.Ok());
  // The failed U16 returned 0, cleared Ok and left the last byte unread, so U8 still gets 5.
  EXPECT_EQ(R.U8(), 5);
  EXPECT_TRUE(R.Bytes(1).empty());
  // Skip stops at the end of the span rather than moving past it.
  R.Skip(100);
  EXPECT_EQ(R.Remaining(), 0u);
}

// ---- signatures ----

TEST(Signatures, HeaderSignatureByKindAndForm) {
  // The enciphered form differs only in its second byte, 0x4C instead of 0x4B, which reads as "PL"
  // instead of "PK".
  EXPECT_EQ(HeaderSignature(htLocal, false), 0x04034B50u);
  EXPECT_EQ(HeaderSignature(htLocal, true), 0x04034C50u);
  EXPECT_EQ(HeaderSignature(htCentral, false), 0x02014B50u);
  EXPECT_EQ(HeaderSignature(htCentral, true), 0x02014C50u);
  EXPECT_EQ(HeaderSignature(htEnding, false), 0x06054B50u);
  EXPECT_EQ(HeaderSignature(htEnding, true), 0x06054B50u);  // the end record is always written plain
  EXPECT_EQ(HeaderSignature(htLocator, false), 0x08074B50u);
  // htNone, which has no signature of its own, gets the same value as htLocator.
  EXPECT_EQ(HeaderSignature(htNone, true), 0x08074B50u);
}

TEST(Signatures, ClassifyAgainstTheExpectedKind) {
  struct Case {
    uint32_t Value;
    THeaderType Expected;
    THeaderType Type;
    bool Enciphered;
  };
  // Each case gives a signature, the kind the caller expects, the kind ClassifySignature must
  // report (htNone on a mismatch) and whether the enciphered form is seen; under htEnding both
  // ending forms pass, while the ZIP64 end record and locator do not.
  const Case Cases[] = {
      {SigLocal, htLocal, htLocal, false},        {SigLocalPL, htLocal, htLocal, true},
      {SigCentral, htLocal, htNone, false},       {SigCentral, htCentral, htCentral, false},
      {SigCentralPL, htCentral, htCentral, true}, {SigLocal, htCentral, htNone, false},
      {SigEnding, htEnding, htEnding, false},     {SigEndingPL, htEnding, htEnding, true},
      {SigEnd64, htEnding, htEnding, false},      {SigEnd64PL, htEnding, htEnding, true},
      {SigZip64End, htEnding, htNone, false},     {SigZip64Locator, htEnding, htNone, false},
      {SigSpanMarker, htLocal, htNone, false},    {SigEnding, htLocator, htNone, false},
      {0x04034D50, htLocal, htNone, false},       {0, htCentral, htNone, false},
  };
  for (const Case& C : Cases) {
    const TSignatureClass Got = ClassifySignature(C.Value, C.Expected);
    EXPECT_EQ(Got.Type, C.Type) << std::hex << C.Value;
    EXPECT_EQ(Got.Enciphered, C.Enciphered) << std::hex << C.Value;
  }
}

TEST(Signatures, EncryptedEntryAndBodyLength) {
  for (uint32_t Sig : {SigLocalPL, SigCentralPL, SigEndingPL, SigEnd64PL})
    EXPECT_TRUE(IsEncryptedSignature(Sig));
  for (uint32_t Sig : {SigLocal, SigCentral, SigEnding, SigEnd64, SigSpanMarker, SigZip64End})
    EXPECT_FALSE(IsEncryptedSignature(Sig));
  for (uint32_t Sig : {SigLocal, SigLocalPL, SigCentral, SigCentralPL}) EXPECT_TRUE(IsEntrySignature(Sig));
  for (uint32_t Sig : {SigEnding, SigEnd64PL, SigSpanMarker}) EXPECT_FALSE(IsEntrySignature(Sig));

  // Each body is the fixed record size minus the four signature bytes: 30, 46 and 22 give 26, 42
  // and 18, and the own 64-bit ending's 46 gives 42; a locator has no body.
  EXPECT_EQ(HeaderBodyLength(htLocal, SigLocalPL), 26u);
  EXPECT_EQ(HeaderBodyLength(htCentral, SigCentralPL), 42u);
  EXPECT_EQ(HeaderBodyLength(htEnding, SigEndingPL), 18u);
  EXPECT_EQ(HeaderBodyLength(htEnding, SigEnd64PL), 42u);
  EXPECT_EQ(HeaderBodyLength(htLocator, SigZip64Locator), 0u);
}

TEST(Signatures, NoZipHeaderFoundAndOctal) {
  // It holds when the list is empty or contains only htSfx; any ZIP kind, even an ending alone,
  // makes it false.
  EXPECT_TRUE(NoZipHeaderFound({}));
  EXPECT_TRUE(NoZipHeaderFound({htSfx}));
  EXPECT_FALSE(NoZipHeaderFound({htSfx, htLocal}));
  EXPECT_FALSE(NoZipHeaderFound({htEnding}));

  EXPECT_EQ(OctalToInt(""), 0u);
  // The digits are read as octal, so "0000644" gives 0644, that is 420.
  EXPECT_EQ(OctalToInt("0000644"), 0644u);
  EXPECT_EQ(OctalToInt(" 17 \0"), 017u);   // blanks and NULs of a tar field are skipped
  // Only 1 and 7 here are octal digits, giving 017, that is 15.
  EXPECT_EQ(OctalToInt("1a8 9-7"), 017u);  // so is every character other than 0..7
  EXPECT_EQ(OctalToInt("00011064"), 011064u);
}

// ---- extra field ----

std::vector<uint8_t> Block(uint16_t Id, std::vector<uint8_t> Data, int LengthOverride = -1) {
  // Builds a 4-byte head (the id, then the data length, both little-endian) followed by the data;
  // LengthOverride lets the length claim a size other than the real one, for damaged fields.
  std::vector<uint8_t> B(4 + Data.size());
  PutU16(B.data(), Id);
  PutU16(B.data() + 2,
         static_cast<uint16_t>(LengthOverride >= 0 ? LengthOverride : static_cast<int>(Data.size())));
  std::copy(Data.begin(), Data.end(), B.begin() + 4);
  return B;
}

// The eight little-endian bytes of V, as ZIP64 and NTFS values are stored.
std::vector<uint8_t> U64Bytes(uint64_t V) {
  std::vector<uint8_t> B(8);
  PutU64(B.data(), V);
  return B;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

TEST(ExtraField, SizeExtensionGivesTheHighWords) {
  // A 4 GiB + 1 byte source at offset 0: uncompressed size 1 (low half), high word 1.
  const TSizeExtension Ext = TSizeExtension::Make(0x100000001ull, 0x100000001ull, 0);
  const auto Bytes = Ext.Encode();
  EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.end()),
            (std::vector<uint8_t>{0x64, 0, 8, 0, 1, 0, 1, 0, 0, 0, 0, 0}));

  // Behind a foreign block, as a reader meets it.
  const auto Field = Concat({Block(0x5455, {3, 1, 2, 3, 4}), {Bytes.begin(), Bytes.end()}});
  // The fields are the packed size, the unpacked size and the local offset; the low halves stay in
  // Sizes, the block gives only the high words, and Combine64 joins the two.
  TExtraSizeFields Sizes{1, 1, 0};
  const TExtraFieldInfo Info = ParseExtraField(Field, TExtraHeaderKind::Local, Sizes);
  EXPECT_EQ(Info.Zip64.Id, ExtraIdSizeExtension);
  EXPECT_EQ(Combine64(Sizes.UnpackedSize, Info.Zip64.UnpackedHigh), 0x100000001ull);
  EXPECT_EQ(Combine64(Sizes.PackedSize, Info.Zip64.PackedHigh), 0x100000001ull);
  EXPECT_FALSE(Info.HasUnsupportedEncryption());
}

TEST(ExtraField, Zip64ValuesReplaceOnlyTheMarkedFields) {
  // Central header: uncompressed and offset marked, compressed not: two values in APPNOTE order.
  const auto Field = Block(ExtraIdZip64, Concat({U64Bytes(0x100000005ull), U64Bytes(0x0000BEEF00000010ull)}));
  // 0xFFFFFFFF marks a field whose value lives in the ZIP64 block; 77 is a real compressed size,
  // so the block holds only the uncompressed size and the offset, in that order.
  TExtraSizeFields Sizes{77, 0xFFFFFFFF, 0xFFFFFFFF};
  const TExtraFieldInfo Info = ParseExtraField(Field, TExtraHeaderKind::Central, Sizes);
  EXPECT_EQ(Info.Zip64.Id, ExtraIdZip64);
  // 0x100000005 splits into the low half 5 in Sizes and the high word 1 in Info; the offset
  // 0x0000BEEF00000010 likewise gives 0x10 and 0xBEEF.
  EXPECT_EQ(Sizes.UnpackedSize, 5u);
  EXPECT_EQ(Info.Zip64.UnpackedHigh, 1);
  EXPECT_EQ(Sizes.PackedSize, 77u);
  EXPECT_EQ(Info.Zip64.PackedHigh, 0);
  EXPECT_EQ(Sizes.LocalOffset, 0x10u);
  EXPECT_EQ(Info.Zip64.OffsetHigh, 0xBEEF);

  // Local header: no offset is taken even when the field would hold the marker.
  TExtraSizeFields Local{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  const auto Both = Block(ExtraIdZip64, Concat({U64Bytes(24), U64Bytes(11), U64Bytes(99)}));
  // 24 and 11 fill the uncompressed and compressed sizes, in that order; the third value, 99, is
  // not taken for a local header.
  ParseExtraField(Both, TExtraHeaderKind::Local, Local);
  EXPECT_EQ(Local.UnpackedSize, 24u);
  EXPECT_EQ(Local.PackedSize, 11u);
  EXPECT_EQ(Local.LocalOffset, 0xFFFFFFFFu);

  // A ZIP64 block too short for a marked value leaves the field alone.
  TExtraSizeFields Short{0xFFFFFFFF, 0xFFFFFFFF, 0};
  // Four data bytes cannot hold an 8-byte value, so the marker stays in place.
  ParseExtraField(Block(ExtraIdZip64, {1, 2, 3, 4}), TExtraHeaderKind::Local, Short);
  EXPECT_EQ(Short.UnpackedSize, 0xFFFFFFFFu);
}

TEST(ExtraField, NtfsTimesAreReadWhereverTheirAttributeStands) {
  // 2026-03-04 05:06:07.1234567 UTC.
  const int64_t Ns = 1772600767123456789LL;
  const TNtfsTimes Times{UnixNsToNtfsTicks(Ns), UnixNsToNtfsTicks(0), UnixNsToNtfsTicks(-1)};
  EXPECT_EQ(Times.Modified, 134170743671234567ull);
  EXPECT_EQ(Times.Accessed, 116444736000000000ull);  // the Unix epoch
  EXPECT_EQ(Times.Created, 116444735999999999ull);   // rounded down, also before it
  // Ns ends in 89 nanoseconds, less than one 100 ns tick, so converting to ticks and back drops
  // them.
  EXPECT_EQ(NtfsTicksToUnixNs(Times.Modified), Ns - 89);
  // A damaged block's times before 1677 or after 2262 give the nearest that nanoseconds hold.
  EXPECT_EQ(NtfsTicksToUnixNs(0), std::numeric_limits<int64_t>::min() / 100 * 100);
  EXPECT_EQ(NtfsTicksToUnixNs(1639994027), std::numeric_limits<int64_t>::min() / 100 * 100);
  EXPECT_EQ(NtfsTicksToUnixNs(UINT64_MAX), std::numeric_limits<int64_t>::max() / 100 * 100);
  const auto Ours = Times.Encode();

  // An NTFS attribute head is a 16-bit tag followed by the 16-bit size of its data, whose high
  // byte is written as zero here.
  const auto Attr = [](uint16_t Tag, const std::vector<uint8_t>& Data) {
    return Concat(
        {{static_cast<uint8_t>(Tag), static_cast<uint8_t>(Tag >> 8), static_cast<uint8_t>(Data.size()), 0},
         Data});
  };
  // Tag 1's data is 24 bytes: the modified, accessed and created times, in the same order as the
  // TNtfsTimes fields.
  const auto TimesData =
      Concat({U64Bytes(Times.Modified), U64Bytes(Times.Accessed), U64Bytes(Times.Created)});
  struct Case {
    const char* What;
    std::vector<uint8_t> Field;
    bool Found;
  } Cases[] = {
      {"as we write it", {Ours.begin(), Ours.end()}, true},
      {"behind another attribute",
       Block(ExtraIdNtfs, Concat({{0, 0, 0, 0}, Attr(2, {9, 9}), Attr(1, TimesData)})), true},
      {"times attribute too short", Block(ExtraIdNtfs, Concat({{0, 0, 0, 0}, Attr(1, U64Bytes(1))})), false},
      {"attribute running past the block",
       Block(ExtraIdNtfs, Concat({{0, 0, 0, 0}, {1, 0, 24, 0}, U64Bytes(1)})), false},
  };
  // After four leading zero bytes the walk steps over attribute 2 by its size to reach tag 1; a
  // tag 1 with fewer than 24 bytes, or one whose size runs past the block, yields no times.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TExtraSizeFields Sizes;
    const TExtraFieldInfo Info = ParseExtraField(C.Field, TExtraHeaderKind::Central, Sizes);
    ASSERT_EQ(Info.Ntfs.has_value(), C.Found);
    if (C.Found) {
      EXPECT_EQ(*Info.Ntfs, Times);
    }
  }
}

TEST(ExtraField, EncryptionBlocksAreKept) {
  // The AES block is kept whole, and finding it makes HasUnsupportedEncryption true.
  const auto Aes = SampleAes().Encode();
  TExtraSizeFields Sizes;
  TExtraFieldInfo Info =
      ParseExtraField(std::vector<uint8_t>(Aes.begin(), Aes.end()), TExtraHeaderKind::Central, Sizes);
  EXPECT_EQ(Info.EncryptionBlockId(), ExtraIdAes);
  EXPECT_TRUE(Info.HasUnsupportedEncryption());
  ASSERT_TRUE(Info.Aes().has_value());
  EXPECT_EQ(*Info.Aes(), SampleAes());

  const auto Strong = Block(ExtraIdStrongEncryption, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The new result replaces all of Info, so the AES block from the first parse is gone.
  Info = ParseExtraField(Strong, TExtraHeaderKind::Central, Sizes);
  EXPECT_EQ(Info.EncryptionBlockId(), ExtraIdStrongEncryption);
  EXPECT_FALSE(Info.Aes().has_value());
  // The stored copy keeps the head with its length of 10, but only the first 8 data bytes.
  EXPECT_EQ(std::vector<uint8_t>(Info.StrongEncryption.begin(), Info.StrongEncryption.end()),
            (std::vector<uint8_t>{0x17, 0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8}));  // at most 8 data bytes
}

TEST(ExtraField, DamagedFieldsAreWalkedSafely) {
  // Make takes the compressed size before the uncompressed one, so this block's uncompressed high
  // word is 3, as checked below.
  const auto SizeExt = TSizeExtension::Make(0x200000000ull, 0x300000000ull, 0).Encode();
  const std::vector<uint8_t> Good(SizeExt.begin(), SizeExt.end());
  struct Case {
    const char* What;
    std::vector<uint8_t> Field;
    bool SizeExtensionSeen;
  };
  // A block claiming more than the field holds ends the walk, so Good behind it is never reached;
  // a block that overruns only after Good leaves Good's values in place.
  const Case Cases[] = {
      {"empty", {}, false},
      {"four bytes are not walked", {0x64, 0, 0, 0}, false},
      {"block claims more than the field holds", Concat({Block(0x5455, {1, 2}, 40), Good}), false},
      {"last block overruns", Concat({Good, Block(0x7875, {1}, 0xFFFF)}), true},
      {"zero-length blocks", Concat({Block(0x1111, {}), Block(0x2222, {}), Good}), true},
      {"size extension with short data", Block(ExtraIdSizeExtension, {2, 0}), true},
      {"trailing partial head", Concat({Good, {0x99, 0x99, 1}}), true},
  };
  for (const Case& C : Cases) {
    TExtraSizeFields Sizes{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const TExtraFieldInfo Info = ParseExtraField(C.Field, TExtraHeaderKind::Central, Sizes);
    // Present() is true for a size-extension block even when its data is too short to hold the
    // high words.
    EXPECT_EQ(Info.Zip64.Present(), C.SizeExtensionSeen) << C.What;
    // The high word is checked only where Good opens the field, because only there does the whole
    // block stand at a known place.
    if (C.SizeExtensionSeen && C.Field.size() >= Good.size() &&
        std::equal(Good.begin(), Good.end(), C.Field.begin())) {
      EXPECT_EQ(Info.Zip64.UnpackedHigh, 3) << C.What;
    }
  }
}

}  // namespace
}  // namespace plm
