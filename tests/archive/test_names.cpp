#include <gtest/gtest.h>

#include <string>

#include "format/plmNames.h"

namespace plm {
namespace {

TEST(Names, WritingChoosesCp437OrUtf8) {
  struct Case {
    std::string name;
    bool oemSafe;
    std::string stored;
    uint16_t versionMadeBy;
    uint16_t flags;
  };
  const Case cases[] = {
      {"docs/report.txt", true, "docs/report.txt", 20, 0},
      {"caf\xc3\xa9.txt", true, "caf\x82.txt", 20, 0},                         // "café": é is 0x82 in CP437
      {"\xc3\x9c" "ber \xc2\xbd.doc", true, "\x9a" "ber \xab.doc", 20, 0},     // "Über ½"
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", false, "\xe6\x97\xa5\xe6\x9c\xac.txt", 0x0B14, 0x0800},  // CJK
      {"\xe2\x82\xac.txt", false, "\xe2\x82\xac.txt", 0x0B14, 0x0800},         // "€" has no CP437 code
      {"\xe9t\xe9.txt", false, "\xe9t\xe9.txt", 0x0B14, 0},                    // Latin-1 bytes: as they are
      {std::string(200, 'n') + "\xc3\xa9", true, std::string(200, 'n') + "\x82", 20, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOemSafe(c.name), c.oemSafe) << c.name;
    EXPECT_EQ(NameToOem(c.name), c.stored) << c.name;
    EXPECT_EQ(VersionMadeBy(c.name), c.versionMadeBy) << c.name;
    EXPECT_EQ(NameFlags(c.name), c.flags) << c.name;
    // What is written reads back as the original name.
    EXPECT_EQ(NameToAnsi(atZip, true, VersionMadeBy(c.name), NameFlags(c.name), NameToOem(c.name)), c.name) << c.name;
  }
}

TEST(Names, ReadingRules) {
  const std::string oem = "caf\x82";
  const std::string utf8 = "caf\xc3\xa9";
  EXPECT_EQ(NameToAnsi(atZip, true, 20, 0, oem), utf8);             // MS-DOS host: CP437
  EXPECT_EQ(NameToAnsi(atZip, true, 0x031E, 0, utf8), utf8);        // Unix host: bytes as stored
  EXPECT_EQ(NameToAnsi(atZip, false, 0x031E, 0, oem), utf8);        // no central header: CP437
  EXPECT_EQ(NameToAnsi(atZip, false, 0, 0x0800, utf8), utf8);       // bit 11: UTF-8
  EXPECT_EQ(NameToAnsi(atTar, true, 0x031E, 0, oem), utf8);         // other families: CP437
  EXPECT_EQ(NameToAnsi(atZip, true, 20, 0, "a/b\\c"), "a/b\\c");    // separators stay as stored
}

TEST(Names, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xe0\x80\xaf"));      // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe6\x97"));          // cut short
}

}  // namespace
}  // namespace plm
