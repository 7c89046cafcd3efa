#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/plmCrc.h"
#include "format/plmEntryAttrs.h"
#include "format/plmNames.h"

namespace plm {
namespace {

const std::string kCafeUtf8 = "caf\xc3\xa9";  // "café"
const std::string kCafeOem = "caf\x82";       // the same in code page 437
const std::string kCjk = "\xe6\x97\xa5\xe6\x9c\xac.txt";
const std::string kLatin1 = "\xe9t\xe9.txt";  // not UTF-8: bytes of another encoding

// An Info-ZIP Unicode Path block for a header whose name bytes are raw.
std::vector<uint8_t> UnicodePathBlock(const std::string& utf8, const std::string& raw, uint8_t version = 1) {
  const uint32_t crc = Crc32Of(raw.data(), static_cast<int64_t>(raw.size()));
  const auto len = static_cast<uint16_t>(5 + utf8.size());
  std::vector<uint8_t> b = {0x75,
                            0x70,
                            static_cast<uint8_t>(len),
                            static_cast<uint8_t>(len >> 8),
                            version,
                            static_cast<uint8_t>(crc),
                            static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc >> 16),
                            static_cast<uint8_t>(crc >> 24)};
  for (char c : utf8) b.push_back(static_cast<uint8_t>(c));
  return b;
}

TEST(Names, WritingSetsBit11ForUtf8BeyondAscii) {
  EXPECT_EQ(NameFlags("docs/report.txt"), 0);
  EXPECT_EQ(NameFlags(kCafeUtf8), kFlagUtf8Name);  // fits CP437, stored as UTF-8 all the same
  EXPECT_EQ(NameFlags(kCjk), kFlagUtf8Name);
  EXPECT_EQ(NameFlags(kLatin1), 0);  // stored as its bytes
}

TEST(Names, DecodingRules) {
  const uint16_t dos = 20, unix = 0x031E, ntfs = 0x0B14;
  const auto cafeExtra = UnicodePathBlock(kCafeUtf8, "cafe");
  const auto staleExtra = UnicodePathBlock(kCafeUtf8, "other name");  // CRC of another name
  const auto futureExtra = UnicodePathBlock(kCafeUtf8, "cafe", 2);
  struct Case {
    const char* what;
    std::string raw;
    TNameOrigin origin;
    std::string expected;
  };
  const Case cases[] = {
      {"bit 11 is UTF-8 whatever the host", kCafeUtf8, {kFlagUtf8Name, dos, {}, atZip}, kCafeUtf8},
      {"host 0 is CP437", kCafeOem, {0, dos, {}, atZip}, kCafeUtf8},
      {"host 3 keeps its bytes", kLatin1, {0, unix, {}, atZip}, kLatin1},
      {"host 11 keeps its bytes", kCjk, {0, ntfs, {}, atZip}, kCjk},
      {"no central header: CP437", kCafeOem, {0, std::nullopt, {}, atZip}, kCafeUtf8},
      {"no central header: valid UTF-8 as it is", kCafeUtf8, {0, std::nullopt, {}, atZip}, kCafeUtf8},
      {"outside the ZIP family is CP437", kCafeOem, {0, unix, {}, atTar}, kCafeUtf8},
      {"Unicode Path with a matching CRC", "cafe", {0, dos, cafeExtra, atZip}, kCafeUtf8},
      {"Unicode Path of another name", "cafe", {0, unix, staleExtra, atZip}, "cafe"},
      {"Unicode Path of an unknown version", "cafe", {0, unix, futureExtra, atZip}, "cafe"},
      {"host 3: a backslash is part of the name", "a\\b/c", {0, unix, {}, atZip}, "a\\b/c"},
      {"host 3 with bit 11 too", "a\\b", {kFlagUtf8Name, unix, {}, atZip}, "a\\b"},
      {"host 0: a backslash separates", "dir\\sub\\a.txt", {0, dos, {}, atZip}, "dir/sub/a.txt"},
      {"host 11 with bit 11: a backslash separates",
       "d\\" + kCjk,
       {kFlagUtf8Name, ntfs, {}, atZip},
       "d/" + kCjk},
      {"unknown host: a backslash separates", "d\\x", {0, std::nullopt, {}, atZip}, "d/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEntryName(c.raw, c.origin), c.expected) << c.what;
}

TEST(Names, UnicodePathBlockIsReadWithinItsBounds) {
  auto block = UnicodePathBlock(kCafeUtf8, "cafe");
  // Another block in front is stepped over.
  std::vector<uint8_t> extra = {0x55, 0x54, 0x05, 0x00, 1, 2, 3, 4, 5};
  extra.insert(extra.end(), block.begin(), block.end());
  EXPECT_EQ(UnicodePathName(extra, "cafe"), kCafeUtf8);
  // A block whose length runs past the field, or cut short, gives nothing.
  for (size_t cut = 1; cut < block.size(); ++cut) {
    std::vector<uint8_t> shorter(block.begin(), block.end() - static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(UnicodePathName(shorter, "cafe"), std::nullopt) << cut;
  }
  // A Unicode name that is not UTF-8 is not taken.
  EXPECT_EQ(UnicodePathName(UnicodePathBlock(kLatin1, "x"), "x"), std::nullopt);
}

TEST(Names, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xe0\x80\xaf"));  // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe6\x97"));      // cut short
}

TEST(EntryAttrs, ExternalAttributesOfNewEntries) {
  EXPECT_EQ(ExternalAttributes(0100755, 0x20), 0x81ED0020u);  // an executable file
  EXPECT_EQ(ExternalAttributes(040700, 0x10), 0x41C00010u);   // a folder
  EXPECT_EQ(ExternalAttributes(0104755, 0x20), 0x89ED0020u);  // setuid travels; extraction drops it
  // Mode not known: made up from the DOS bits.
  EXPECT_EQ(ExternalAttributes(0, 0x20), 0x81A40020u);
  EXPECT_EQ(ExternalAttributes(0, 0x21), 0x81240021u);
  EXPECT_EQ(ExternalAttributes(0, 0x10), 0x41ED0010u);
}

TEST(EntryAttrs, PermissionsOnExtraction) {
  struct Case {
    uint16_t versionMadeBy;
    uint32_t external;
    bool folder;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x0314, 0x81ED0020, false, 0755},  // executable stays executable
      {0x031E, 0x81A40000, false, 0644},
      {0x0314, 0x8FFF0020, false, 0777},  // setuid, setgid and sticky dropped
      {0x0314, 0x43FF0010, true, 0777},   // sticky folder: no sticky bit
      {0x0314, 0x00000021, false, 0444},  // host 3 without a mode: the DOS bits
      {0x0014, 0x00000020, false, 0644},  // MS-DOS host
      {0x0014, 0x00000021, false, 0444},  // read-only: no write for anyone
      {0x0014, 0x00000011, true, 0555},
      {0x0B14, 0x81ED0010, true, 0755},  // another host's high bits are not a mode
  };
  for (const Case& c : cases)
    EXPECT_EQ(EntryPermissions(c.versionMadeBy, c.external, c.folder), c.expected)
        << std::hex << c.versionMadeBy << " " << c.external;
}

}  // namespace
}  // namespace plm
