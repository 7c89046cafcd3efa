// Self-extractor offsets kept in a PE executable's string table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "detect/plmArcType.h"
#include "detect/plmDetectPe.h"
#include "format/plmRecordsIO.h"

namespace plm {
namespace {

using Bytes = std::vector<uint8_t>;

// A minimal PE32 image with one resource section holding string-table block 1
// (ids 0..15); the string with id 1 is firstString.
Bytes MinimalPe(const std::u16string& firstString, size_t fileSize) {
  Bytes b(fileSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(&b[0x3C], 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  const size_t coff = 0x44;
  PutU16(&b[coff], 0x14C);
  PutU16(&b[coff + 2], 1);     // one section
  PutU16(&b[coff + 16], 224);  // optional header size
  const size_t opt = coff + 20;
  PutU16(&b[opt], 0x10B);
  PutU32(&b[opt + 92], 16);           // data directories
  PutU32(&b[opt + 96 + 16], 0x1000);  // resource directory RVA
  PutU32(&b[opt + 96 + 20], 0x100);   // and size
  const size_t sec = opt + 224;
  std::memcpy(&b[sec], ".rsrc", 5);
  PutU32(&b[sec + 8], 0x200);    // virtual size
  PutU32(&b[sec + 12], 0x1000);  // virtual address
  PutU32(&b[sec + 16], 0x200);   // raw size
  PutU32(&b[sec + 20], 0x200);   // raw position
  const size_t r = 0x200;
  // root: RT_STRING -> block directory -> language -> data entry
  PutU16(&b[r + 14], 1);
  PutU32(&b[r + 16], 6);
  PutU32(&b[r + 20], 0x80000000u | 0x18);
  PutU16(&b[r + 0x18 + 14], 1);
  PutU32(&b[r + 0x18 + 16], 1);
  PutU32(&b[r + 0x18 + 20], 0x80000000u | 0x30);
  PutU16(&b[r + 0x30 + 14], 1);
  PutU32(&b[r + 0x30 + 16], 0x409);
  PutU32(&b[r + 0x30 + 20], 0x48);
  PutU32(&b[r + 0x48], 0x1000 + 0x58);
  PutU32(&b[r + 0x48 + 4], 0x80);
  size_t p = r + 0x58;
  PutU16(&b[p], 0);  // id 0: empty
  p += 2;
  PutU16(&b[p], static_cast<uint16_t>(firstString.size()));
  p += 2;
  for (char16_t c : firstString) {
    PutU16(&b[p], c);
    p += 2;
  }
  return b;  // ids 2..15 are empty (length 0)
}

struct Mem : TMemoryStream32 {
  explicit Mem(const Bytes& b) {
    WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    SetPosition(0);
  }
};

TEST(PeStringTable, ReadsTheStringsOfBlockOne) {
  Mem pe(MinimalPe(u"3000\u00e9x", 4000));
  const auto strings = ReadPeStringTable(pe, pe.Size(), 1, 7, 5);
  ASSERT_EQ(strings.size(), 7u);
  EXPECT_EQ(strings[0], "3000?");  // cut to 5 characters; non-ASCII reads "?"
  EXPECT_EQ(strings[1], "");
  Mem notPe(Bytes(4000, 'M'));
  EXPECT_TRUE(ReadPeStringTable(notPe, notPe.Size(), 1, 7, 5).empty());
}

// A PAK archive at the offset the string table names is found only through
// the table: no other rule of detection sees its two-byte marker.
TEST(PeStringTable, OffsetFromTheTableLocatesTheArchive) {
  Bytes pe = MinimalPe(u"3000", 4000);
  pe[3000] = 0x1A;
  pe[3001] = 0x0A;
  pe[3002] = 'x';
  pe[3003] = 'y';
  Mem s(pe);
  TArchiveInfo info;
  EXPECT_EQ(DetectArcType(&s, info), atPakExe);
  EXPECT_EQ(info.ArchiveStart, 3000);
  EXPECT_TRUE(info.HeaderKinds.Has(htSfx));

  // An offset past the end ends the step; nothing else matches.
  Mem past(MinimalPe(u"9999", 4000));
  EXPECT_EQ(DetectArcType(&past, info), atNA);

  // Lying directory entries stay inside the file.
  Bytes bad = MinimalPe(u"3000", 4000);
  PutU32(&bad[0x200 + 20], 0x80000000u | 0x7FFFFFF0u);
  Mem lying(bad);
  for (const std::string& text : ReadPeStringTable(lying, lying.Size(), 1, 7, 5)) EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace plm
