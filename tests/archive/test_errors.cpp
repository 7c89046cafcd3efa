/*
 * Pins the engine's message table and constants. Each listed code must give exactly its text and
 * count as an engine error code. The table must hold just these codes plus one stored-types text,
 * sorted by strictly rising Id. Unknown Ids give empty text. E_RAISE carries a code and its text.
 * Enumeration ordinals and attribute bits are fixed at compile time or checked at run time.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/plmConsts.h"

namespace plm {
namespace {

TEST(StringTable, EveryEngineCodeHasItsExactText) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {25115, "Bad offset to local header"},
      {25116, "Bad block"},
      {25117, "Damaged central directory"},
      {25136, "Error writing to file"},
      {25137, "Unsupported file attrib for overwrite"},
      {25142, "Error closing file"},
      {25150, "Error creating dir"},
      {25151, "File fails CRC check"},
      {25152, "File is larger than its header states"},
      {25153, "Entry is cut off by the end of the archive"},
      {25154, "Error writing spanned-disk label"},
      {25155, "Replaces the file of an earlier entry of the same name"},
      {25156, "Not enough disk space"},
      {25157, "Unable to create directory"},
      {25158, "Invalid directory"},
      {25160, "Disk full"},
      {25170, "is not accessible"},
      {25180, "Error deleting file(s)"},
      {25192, "File not found"},
      {25193, "Archive holds no entries"},
      {25235, "Error opening file"},
      {25236, "Error reading file or unexpected end of file"},
      {25244, "Invalid or unsupported archive type for this operation"},
      {25245, "Invalid file name"},
      {25272, "Nothing to do"},
      {25274, "Access permissions"},
      {25275, "Registry permissions denied"},
      {25277, "Required event not assigned"},
      {25278, "Required property not assigned"},
      {25305, "Stack overflow"},
      {25326, "Unsupported compression method"},
      {25327, "Unsupported password encryption"},
      {25443, "User canceled"},
      {26517, "Invalid password"},
      {26859, "Nothing to do"},
  };
  // The set counts distinct codes. Two codes share the text "Nothing to do", which is allowed.
  std::set<int> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(LoadStr(c.code), c.text) << c.code;
    EXPECT_TRUE(IsEngineErrorCode(c.code)) << c.code;
    seen.insert(c.code);
  }
  // The table holds exactly these codes plus the stored-types text.
  EXPECT_EQ(StringTableCount(), static_cast<int>(seen.size()) + 1);
  // A strict less-than means a repeated Id fails as well as an out-of-order one.
  for (int i = 1; i < StringTableCount(); ++i) EXPECT_LT(StringTable()[i - 1].Id, StringTable()[i].Id);
}

TEST(StringTable, StoredTypesTextAndUnknownIds) {
  // 26001 is checked only by its prefix and its last 12 characters. It is text, not an engine
  // error code.
  const std::string s = LoadStr(26001);
  EXPECT_EQ(s.rfind("ALL Archives |*.ace;*.arc;", 0), 0u);
  EXPECT_EQ(s.substr(s.size() - 12), ";*.zoo;*.plm");
  EXPECT_FALSE(IsEngineErrorCode(26001));
  // 0 and 25114 have no entry, so both give an empty string.
  EXPECT_EQ(LoadStr(0), "");
  EXPECT_EQ(LoadStr(25114), "");
  EXPECT_FALSE(IsEngineErrorCode(25114));
}

TEST(ERaise, CarriesCodeAndItsText) {
  try {
    throw E_RAISE(E_DISKFULL);
  } catch (const E_RAISE& e) {
    EXPECT_EQ(e.Code(), 25160);
    EXPECT_STREQ(e.what(), "Disk full");
  }
  // A custom message replaces the text but keeps the code.
  const E_RAISE custom(E_OPEN, LoadStr(E_OPEN) + "/tmp/a.zip");
  EXPECT_EQ(custom.Code(), 25235);
  EXPECT_STREQ(custom.what(), "Error opening file/tmp/a.zip");
}

TEST(Enumerations, OrdinalsAreFixed) {
  // These asserts break the build if an enumeration is reordered or gains a member in the middle.
  static_assert(emZip_V2 == 6 && emNone == 13 && emUnsupported == 14 && emPkAes2_256 == 12);
  static_assert(swAdd == 0 && swRead == 4);
  static_assert(sdRelativeStoreStart == 5 && sdExplorer_UserDefineDefaultDir == 7);
  static_assert(cmDeflate == 1 && cmBz2 == 15 && cmLzx == 7);
  static_assert(dtDeflateS == 0 && dtDeflateN == 2 && dtDeflateX == 3);
  static_assert(omSkip == 1 && daMaxFileDate == 2 && byList == 1 && doAllowUndo == 1 && stFile == 1);
  static_assert(cpt80486 == 3);
  static_assert(atZip == 33 && atZoo == 37 && ArcTypeCount == 38 && atBh == 11 && atJar == 18);
  static_assert(htNone == 6 && fsReparsePoints == 9);
  TplmFileAttributes a{fsZeroAttr, fsReadOnly, fsArchive};
  // The bit value is pinned as it stands, and Exclude must clear just that one flag.
  EXPECT_EQ(a.ToBits(), 0x43);
  EXPECT_TRUE(a.Has(fsArchive));
  a.Exclude(fsArchive);
  EXPECT_FALSE(a.Has(fsArchive));
}

}  // namespace
}  // namespace plm
