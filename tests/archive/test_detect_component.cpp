// Detection when a component opens an archive, the archive date, and enciphered ("PL") end records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/plmCrypt.h"
#include "detect/plmArcType.h"
#include "format/plmRecordsCipher.h"
#include "format/plmRecordsIO.h"
#include "writerTestUtil.h"
#include "zipcommon/plmBase.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A one-entry stored archive written by hand: local header, name, data,
// central header, end record.
Bytes OneEntryZip() {
  const std::string name = "a.txt", data = "hello";
  TLocalHeader local;
  // The entry is stored, so its packed and unpacked sizes are both the 5 bytes of "hello".
  local.PackedSize = local.UnpackedSize = static_cast<uint32_t>(data.size());
  local.NameLength = static_cast<uint16_t>(name.size());
  Bytes out;
  auto put = [&](auto bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  put(local.Encode());
  put(name);
  put(data);
  TCentralHeader central;
  central.CopyFromLocal(local);
  // The central directory begins right after the 30-byte local header, the 5-byte name and the 5
  // bytes of data, at offset 40.
  const auto cdPos = static_cast<uint32_t>(out.size());
  put(central.Encode());
  put(name);
  TEndOfCentralDir end;
  end.EntriesOnDisk = end.TotalEntries = 1;
  // This covers the 46-byte central header plus the 5-byte name: 51 bytes counted from cdPos.
  end.CentralSize = static_cast<uint32_t>(out.size()) - cdPos;
  end.CentralOffset = cdPos;
  put(end.Encode());
  return out;
}

// The component's archive-file setter detects through this engine.
TEST(ArchiveOpen, ComponentSetterDetects) {
  test::TempDir dir;
  const fs::path zip = dir.path() / "set.zip";
  test::WriteFileBytes(zip, OneEntryZip());
  TZipCommon component;
  component.SetArchiveFile(zip.string());
  EXPECT_EQ(component.ArcType(), atZip);
  // ArchiveStart is the central directory's offset (40), not 0.
  EXPECT_EQ(component.ArchiveInfo.ArchiveStart, 40);
  EXPECT_EQ(component.HeaderKinds, (THeaderTypeState{htEnding, htCentral, htLocal}));
  // A path that does not exist must reset the type to atNA, not keep the last archive's type.
  component.SetArchiveFile((dir.path() / "gone.zip").string());
  EXPECT_EQ(component.ArcType(), atNA);
}

// The archive date is read from the file's own date. The file was written moments earlier, so the
// date is the time of this run.
TEST(ArchiveOpen, ArchiveDateIsTheFilesDate) {
  test::TempDir dir;
  const fs::path zip = dir.path() / "d.zip";
  test::WriteFileBytes(zip, OneEntryZip());
  TArchiveInfo info;
  // The stream is opened read-only, and other readers may share the file.
  TFileStream32 s(zip.string(), kModeReadShareRead);
  EXPECT_EQ(DetectArcType(&s, info), atZip);
  EXPECT_NE(info.ArchiveDate, 0x00210020u);
  // The year is stored as years since 1980 from bit 25 upward. A file written now therefore gives
  // 40 or more.
  EXPECT_GE(info.ArchiveDate >> 25, 40u);  // 2020 or later
}

// End record and central header in their enciphered forms.
TEST(ArchiveOpen, EncipheredEndRecordAndCentralHeader) {
  TCipherKeys keys;
  Bytes zip = OneEntryZip();
  const size_t cd = 30 + 5 + 5, end = zip.size() - 22;
  // The plain central header is decoded before it is enciphered, so its fields can be compared
  // with what detection deciphers.
  const TCentralHeader plainCentral = [&] {
    TCentralHeader c;
    TCentralHeader::Decode({&zip[cd], 46}, c);
    return c;
  }();
  // The PL signature goes in before the body is enciphered. Detection has only that signature to
  // tell it the record is enciphered.
  PutU32(&zip[cd], SigCentralPL);
  ASSERT_TRUE(EncryptHeaderBody(keys, {&zip[cd], 46}, htCentral));
  PutU32(&zip[end], SigEndingPL);
  ASSERT_TRUE(EncryptHeaderBody(keys, {&zip[end], 22}, htEnding));

  TMemoryStream32 m;
  m.WriteBuffer(zip.data(), static_cast<int64_t>(zip.size()));
  TArchiveInfo info;
  EXPECT_EQ(DetectArcType(&m, info), atZip);
  EXPECT_EQ(info.ArchiveStart, static_cast<int64_t>(cd));
  EXPECT_EQ(info.Ending.TotalEntries, 1);
  // Equal fields show that detection deciphered the central header rather than reading the
  // enciphered bytes.
  EXPECT_EQ(info.FirstCentral.PackedSize, plainCentral.PackedSize);
  EXPECT_EQ(info.FirstCentral.NameLength, plainCentral.NameLength);
  // The local header was left plain, so it is still found.
  EXPECT_TRUE(info.HeaderKinds.Has(htLocal));
}

}  // namespace
}  // namespace plm
