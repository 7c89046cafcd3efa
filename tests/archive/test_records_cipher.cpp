// Enciphered ("PL") headers: body and name in one key stream from the header seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/plmCrypt.h"
#include "format/plmRecords.h"
#include "format/plmRecordsCipher.h"
#include "format/plmRecordsSig.h"

namespace plm {
namespace {

// The plain values of a local header with the "PL" signature and flag bit 0 set; NameLength
// matches the name, so a reader finds it right after the 30 fixed bytes.
TLocalHeader PlainLocal(const std::string& Name) {
  TLocalHeader h;
  h.Signature = HeaderSignature(htLocal, true);
  h.Flags = 1;
  h.Method = 8;
  h.DosTime = 0x2863;
  h.DosDate = 0x5264;
  h.Crc32 = 0x0B598800;
  h.PackedSize = 23;
  h.UnpackedSize = 24;
  h.NameLength = static_cast<uint16_t>(Name.size());
  return h;
}

// Header bytes followed by the name, enciphered as the writer does it.
std::vector<uint8_t> EncipherWithName(TCipherKeys& keys, std::vector<uint8_t> Bytes, THeaderType Kind,
                                      const std::string& Name) {
  // EncryptHeaderBody leaves the signature plain and enciphers the rest of the fixed part; the
  // name is then enciphered with the same keys, continuing the stream, so a reader must decipher
  // in the same order.
  EXPECT_TRUE(EncryptHeaderBody(keys, Bytes, Kind));
  std::vector<uint8_t> NameBytes(Name.begin(), Name.end());
  EncryptHeaderData(keys, NameBytes.data(), static_cast<int64_t>(NameBytes.size()));
  Bytes.insert(Bytes.end(), NameBytes.begin(), NameBytes.end());
  return Bytes;
}

TEST(EncipheredHeaders, LocalHeaderAndNameReadBackFromTheHeaderSeed) {
  TCipherKeys keys;
  const std::string Name = "docs/report.txt";
  const TLocalHeader Plain = PlainLocal(Name);
  const auto PlainBytes = Plain.Encode();
  const std::vector<uint8_t> Stored =
      EncipherWithName(keys, std::vector<uint8_t>(PlainBytes.begin(), PlainBytes.end()), htLocal, Name);

  // "PL" stays readable; bytes 4..29 are not the plain values; neither is the name.
  EXPECT_EQ(std::string(Stored.begin(), Stored.begin() + 2), "PL");
  EXPECT_TRUE(IsEncryptedSignature(PeekSignature(Stored)));
  EXPECT_FALSE(std::equal(PlainBytes.begin() + 4, PlainBytes.end(), Stored.begin() + 4));
  // The name starts right after the 30-byte fixed part.
  EXPECT_NE(std::string(Stored.begin() + 30, Stored.end()), Name);

  // A reader classifies, deciphers the body, decodes, then deciphers the name with the same stream.
  std::vector<uint8_t> Read = Stored;
  const TSignatureClass Class = ClassifySignature(PeekSignature(Read), htLocal);
  ASSERT_EQ(Class.Type, htLocal);
  ASSERT_TRUE(Class.Enciphered);
  // Decode needs the deciphered body, so the body comes first; the name follows, using NameLength
  // from the decoded header to know how many bytes continue the stream.
  ASSERT_TRUE(DecryptHeaderBody(keys, Read, htLocal));
  TLocalHeader Back;
  ASSERT_TRUE(TLocalHeader::Decode(Read, Back));
  EXPECT_EQ(Back, Plain);
  DecryptHeaderData(keys, Read.data() + 30, Back.NameLength);
  EXPECT_EQ(std::string(Read.begin() + 30, Read.end()), Name);
}

TEST(EncipheredHeaders, EveryHeaderRestartsFromTheSeed) {
  TCipherKeys keys;
  const auto Bytes = PlainLocal("a").Encode();
  const auto First = EncipherWithName(keys, std::vector<uint8_t>(Bytes.begin(), Bytes.end()), htLocal, "a");
  const auto Second = EncipherWithName(keys, std::vector<uint8_t>(Bytes.begin(), Bytes.end()), htLocal, "a");
  // The same keys and input give the same bytes, so the stream starts over from the seed for each
  // header rather than continuing from the previous one.
  EXPECT_EQ(First, Second);

  // Another header seed gives other bytes, and reads back only with that seed.
  TCipherKeys other = TCipherKeys::ForHeaders(TSeedKeyRecord{1, 2, 3});
  const auto Other = EncipherWithName(other, std::vector<uint8_t>(Bytes.begin(), Bytes.end()), htLocal, "a");
  EXPECT_NE(Other, First);
  std::vector<uint8_t> Back = Other;
  // Deciphering with the wrong seed still reports success, but yields bytes other than the plain
  // header.
  ASSERT_TRUE(DecryptHeaderBody(keys, Back, htLocal));
  EXPECT_NE(Back, std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
  Back = Other;
  ASSERT_TRUE(DecryptHeaderBody(other, Back, htLocal));
  EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Back.begin()));
}

TEST(EncipheredHeaders, BodyLengthFollowsTheRecord) {
  TCipherKeys keys;
  TCentralHeader Central;
  Central.Signature = SigCentralPL;
  Central.NameLength = 3;
  Central.ExternalAttr = 0x20;
  Central.LocalOffset = 0x12345678;
  TEndOfCentralDir Ending;
  Ending.Signature = SigEndingPL;
  Ending.TotalEntries = 2;
  Ending.CommentLength = 5;
  TEnd64Record End64;
  End64.Signature = SigEnd64PL;
  End64.CentralOffset = 0x100000000ull;
  End64.CommentLength = 5;

  auto Check = [&keys](auto Record, THeaderType Kind, size_t BodyLength) {
    const auto Plain = Record.Encode();
    std::vector<uint8_t> Bytes(Plain.begin(), Plain.end());
    // The extra byte checks that the cipher stops at the end of the fixed part that the kind and
    // signature select.
    Bytes.push_back(0xAB);  // a byte after the record is never touched
    ASSERT_TRUE(EncryptHeaderBody(keys, Bytes, Kind));
    EXPECT_TRUE(std::equal(Plain.begin(), Plain.begin() + 4, Bytes.begin()));  // signature plain
    EXPECT_EQ(Bytes.back(), 0xAB);
    EXPECT_FALSE(std::equal(Plain.begin() + 4, Plain.begin() + 4 + BodyLength, Bytes.begin() + 4));
    ASSERT_TRUE(DecryptHeaderBody(keys, Bytes, Kind));
    EXPECT_TRUE(std::equal(Plain.begin(), Plain.end(), Bytes.begin()));
    EXPECT_EQ(4 + BodyLength, Plain.size());  // each body runs to the end of its fixed part
  };
  // Central: 46 - 4 bytes; ending: 22 - 4; the own 64-bit ending, also passed as htEnding, gets 46
  // - 4 because its signature selects the length.
  Check(Central, htCentral, 42);
  Check(Ending, htEnding, 18);
  Check(End64, htEnding, 42);
}

TEST(EncipheredHeaders, ShortBuffersAndKindsWithoutBodyAreLeftAlone) {
  TCipherKeys keys;
  const auto Bytes = PlainLocal("x").Encode();
  // 29 bytes is one short of a local header, so both directions refuse and leave the buffer
  // unchanged.
  std::vector<uint8_t> Short(Bytes.begin(), Bytes.begin() + 29);
  const std::vector<uint8_t> Copy = Short;
  EXPECT_FALSE(EncryptHeaderBody(keys, Short, htLocal));
  EXPECT_FALSE(DecryptHeaderBody(keys, Short, htLocal));
  EXPECT_EQ(Short, Copy);
  std::vector<uint8_t> Whole(Bytes.begin(), Bytes.end());
  // htLocator has no body to encipher, so the call fails even on a whole header.
  EXPECT_FALSE(EncryptHeaderBody(keys, Whole, htLocator));
  std::vector<uint8_t> Tiny = {0x50, 0x4B};
  // Two bytes cannot even hold a signature, and an empty buffer is refused as well.
  EXPECT_FALSE(DecryptHeaderBody(keys, Tiny, htCentral));
  EXPECT_FALSE(DecryptHeaderBody(keys, {}, htCentral));
}

}  // namespace
}  // namespace plm
