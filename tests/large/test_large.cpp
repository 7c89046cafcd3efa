// Archives above 4 GiB, judged by Info-ZIP unzip, 7-Zip, Python's zipfile and bsdtar: an incremental
// update that adds a sparse source of 4 GiB + 1 byte stored, the same source deflated, and an archive
// of the engine's old records above 4 GiB updated into standard ZIP64. Each writes or reads gigabytes
// in the temporary folder: the plain build alone runs them, one at a time, and each first checks
// that the folder has room, else it is skipped with what it needs. The outside tools test the
// archives in place; only our own reader writes an entry out, and each archive serves all the
// checks of its test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "detect/plmArcType.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmZip64.h"
#include "format/plmZipDirectory.h"
#include "oldKindZip.h"
#include "streams/plmStreamsFile.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipBuilder.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBig = (1ull << 32) + 1;
constexpr long kFlatMemoryKiB = 64 * 1024;
constexpr uint64_t kGiB = 1ull << 30;

// Why the temporary folder cannot hold `gib` GiB more, or nothing when it can.
std::optional<std::string> ShortOfRoom(uint64_t gib) {
  const fs::path folder = fs::temp_directory_path();
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return "cannot read the free space of " + folder.string();
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  if (free >= gib * kGiB) return std::nullopt;
  char have[32];
  std::snprintf(have, sizeof have, "%.1f", static_cast<double>(free) / static_cast<double>(kGiB));
  return "needs " + std::to_string(gib) + " GiB free in the temporary folder " + folder.string() +
         " (TMPDIR), which has " + have + " GiB";
}

#define SKIP_UNLESS_ROOM_FOR(gib) \
  if (const auto why = ShortOfRoom(gib)) GTEST_SKIP() << *why

long PeakRssKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void MakeSparse(const fs::path& file, uint64_t size) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

void ExpectToolsAccept(const fs::path& zip, Listing expected) {
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(Run7zTest(zip.string()), 0);
  EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
  EXPECT_EQ(RunBsdtarTest(zip.string()), 0);
  for (const char* tool : {"python", "unzip", "7z", "bsdtar"})
    EXPECT_EQ(ListWith(tool, zip.string()), expected) << tool;
}

// One entry as the archive holds it: central header and extra field, local header and extra field.
struct Stored {
  TCentralHeader central;
  Bytes centralExtra;
  TLocalHeader local;
  Bytes localExtra;
  uint64_t unpacked = 0, packed = 0, offset = 0;  // as the engine's reader takes them
};

std::map<std::string, Stored> ReadEntries(const fs::path& zip, TArchiveInfo& info) {
  std::map<std::string, Stored> entries;
  TFileStream32 in(zip.string(), kModeReadShareRead);
  EXPECT_EQ(DetectArcType(&in, info), atZip);
  TCompressHeaderObj list;
  TCipherKeys keys;
  EXPECT_TRUE(ReadCentralDirectory(in, info.CentralPos, info.TotalEntries(), info.SfxOffset, list, {}, keys));
  for (int i = 0; i < list.Count(); ++i) {
    Stored s;
    const TCompressFileInfo& f = list.GetFileInfo(i);
    TCentralHeader::Decode(list.HeaderBlock(i), s.central);
    s.centralExtra = f.OldExtra;
    s.unpacked = static_cast<uint64_t>(f.OldUnpackedSize);
    s.packed = static_cast<uint64_t>(f.OldPackedSize);
    s.offset = static_cast<uint64_t>(f.LocalOffset);
    Bytes head(TLocalHeader::Size);
    in.SetPosition(f.LocalOffset);
    in.ReadBuffer(head.data(), TLocalHeader::Size);
    TLocalHeader::Decode(head, s.local);
    s.localExtra.resize(s.local.ExtraLength);
    in.SetPosition(f.LocalOffset + TLocalHeader::Size + s.local.NameLength);
    in.ReadBuffer(s.localExtra.data(), static_cast<int64_t>(s.localExtra.size()));
    entries[list.Name(i)] = s;
  }
  return entries;
}

// The central header marks exactly the values that do not fit its fields, and carries ZIP64 (and
// needs version 4.5) only then.
void ExpectStandardCentral(const std::string& name, const Stored& s) {
  SCOPED_TRACE(name);
  EXPECT_EQ(s.central.UnpackedSize == Zip64Marker32, Overflows32(s.unpacked));
  EXPECT_EQ(s.central.PackedSize == Zip64Marker32, Overflows32(s.packed));
  EXPECT_EQ(s.central.LocalOffset == Zip64Marker32, Overflows32(s.offset));
  const bool zip64 = Overflows32(s.unpacked) || Overflows32(s.packed) || Overflows32(s.offset);
  EXPECT_EQ(HasExtraBlock(s.centralExtra, ExtraIdZip64), zip64);
  EXPECT_FALSE(HasExtraBlock(s.centralExtra, ExtraIdSizeExtension));
  EXPECT_EQ(s.central.VersionNeeded >= ZipVersionZip64, zip64);
}

// A local header with both sizes in a ZIP64 block, both fields marked; `after` bytes of other blocks
// follow it (an entry written in the run carries its NTFS time block there).
void ExpectLocalZip64(const std::string& name, const Stored& s, size_t after) {
  SCOPED_TRACE(name);
  EXPECT_EQ(s.local.UnpackedSize, Zip64Marker32);
  EXPECT_EQ(s.local.PackedSize, Zip64Marker32);
  EXPECT_EQ(s.local.VersionNeeded, ZipVersionZip64);
  ASSERT_EQ(s.localExtra.size(), LocalZip64BlockSize + after);
  EXPECT_EQ(GetU16(&s.localExtra[0]), ExtraIdZip64);
  EXPECT_EQ(GetU64(&s.localExtra[4]), s.unpacked);
  EXPECT_EQ(GetU64(&s.localExtra[12]), s.packed);
}

// Our reader extracts one entry alone; its size and CRC must be right. The file is removed again.
void ExpectReaderExtracts(const fs::path& zip, const std::string& name, uint64_t size) {
  SCOPED_TRACE(name);
  TempDir out;
  UnzipRun unzip;
  EXPECT_EQ(unzip.Extract(zip, out.path(), {name}), 1);
  EXPECT_EQ(unzip.Failed(), 0);
  EXPECT_TRUE(unzip.errors.empty());
  std::error_code ec;
  EXPECT_EQ(fs::file_size(out.path() / name, ec), size);
}

// A writer of the test's folder: its temporary files beside the archive, its errors collected.
struct LargeWriter {
  LargeWriter(const fs::path& dir, const fs::path& src, const fs::path& zip) {
    z.SetTempDir(dir.string());
    SetUpWriter(z, src, zip, errors);
  }
  TZip z;
  std::vector<int> errors;
};

}  // namespace

TEST(LargeArchive, AnUpdatePastFourGiBWritesZip64ThatEveryToolReads) {
  SKIP_UNLESS_ROOM_FOR(9);  // the archive, and its large entry extracted
  TempDir dir;
  const fs::path zip = dir.path() / "backup.zip";
  WriteFileText(dir.path() / "s1" / "a_small.txt", "before the big one");
  MakeSparse(dir.path() / "s2" / "big.bin", kBig);
  WriteFileText(dir.path() / "s3" / "z_after.txt", "after the big one");
  const long rssBefore = PeakRssKiB();

  LargeWriter w(dir.path(), dir.path() / "s1", zip);
  ASSERT_EQ(w.z.Compress(), 1);
  w.z.SetFileSpec({(dir.path() / "s1" / "*.*").string(), (dir.path() / "s2" / "*.*").string(),
                   (dir.path() / "s3" / "*.*").string()});
  w.z.SetCompressMethod(cmStore);
  ASSERT_EQ(w.z.Compress(), 2);
  EXPECT_TRUE(w.errors.empty());

  TArchiveInfo info;
  auto entries = ReadEntries(zip, info);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(info.HeaderKinds.Has(htEnding64));
  EXPECT_EQ(info.Ending.CentralOffset, Zip64Marker32);
  EXPECT_EQ(info.Ending.TotalEntries, 3);
  // Below the limits nothing changes: the first entry carries only its NTFS time block and its source and
  // needs version 2.0.
  EXPECT_EQ(entries["a_small.txt"].centralExtra.size(), TNtfsTimes::Size + SourceTagBlock(0).size());
  EXPECT_TRUE(HasExtraBlock(entries["a_small.txt"].centralExtra, ExtraIdNtfs));
  EXPECT_EQ(entries["a_small.txt"].central.VersionNeeded, ZipVersionNeeded);
  EXPECT_EQ(entries["big.bin"].central.Method, 0);
  EXPECT_EQ(entries["big.bin"].packed, kBig);
  EXPECT_EQ(entries["z_after.txt"].localExtra.size(), TNtfsTimes::Size);
  EXPECT_GT(entries["z_after.txt"].offset, kBig);
  for (const auto& [name, s] : entries) ExpectStandardCentral(name, s);
  ExpectLocalZip64("big.bin", entries["big.bin"], TNtfsTimes::Size);

  ExpectToolsAccept(zip, {3, kBig + 18 + 17});
  ExpectReaderExtracts(zip, "big.bin", kBig);
  EXPECT_LT(PeakRssKiB() - rssBefore, kFlatMemoryKiB) << "memory must not grow with the archive";
}

// Deflated, the source gives a small archive whose entry is still above 4 GiB: the central header
// marks only the uncompressed size, the local header both sizes.
TEST(LargeArchive, ADeflatedSourceAboveFourGiBWritesZip64ThatEveryToolReads) {
  SKIP_UNLESS_ROOM_FOR(5);  // the large entry extracted
  TempDir dir;
  const fs::path zip = dir.path() / "deflated.zip";
  MakeSparse(dir.path() / "src" / "big.bin", kBig);
  const long rssBefore = PeakRssKiB();

  LargeWriter w(dir.path(), dir.path() / "src", zip);
  ASSERT_EQ(w.z.Compress(), 1);
  EXPECT_TRUE(w.errors.empty());

  TArchiveInfo info;
  auto entries = ReadEntries(zip, info);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(info.HeaderKinds.Has(htEnding64));
  const Stored& big = entries["big.bin"];
  EXPECT_EQ(big.central.Method, 8);
  EXPECT_EQ(big.unpacked, kBig);
  EXPECT_LT(big.packed, 0xFFFFFFFFull);
  ExpectStandardCentral("big.bin", big);
  ExpectLocalZip64("big.bin", big, TNtfsTimes::Size);

  ExpectToolsAccept(zip, {1, kBig});
  ExpectReaderExtracts(zip, "big.bin", kBig);
  EXPECT_LT(PeakRssKiB() - rssBefore, kFlatMemoryKiB) << "memory must not grow with the archive";
}

TEST(LargeArchive, AnOldArchiveAboveFourGiBUpdatesIntoStandardZip64) {
  SKIP_UNLESS_ROOM_FOR(5);  // the updated archive (the old one is sparse)
  TempDir dir;
  const fs::path zip = dir.path() / "old.zip";
  OldKindEntry big;
  big.name = "big.bin";
  big.holeSize = kBig;
  WriteOldKindZip(zip, {big, OldStored("after.txt", "beyond four GiB")});

  // The reader takes sizes and offsets from the old records.
  UnzipRun list;
  list.u.SetArchiveFile(zip.string());
  list.u.SetFileSpec({"*.*"});
  const std::vector<TUnZipEntry> listed = list.u.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].UnpackedSize, kBig);
  EXPECT_GT(static_cast<uint64_t>(listed[1].Offset), kBig);
  TempDir out;
  UnzipRun unzip;
  EXPECT_EQ(unzip.Extract(zip, out.path(), {"after.txt"}), 1);
  EXPECT_EQ(ReadFileBytes(out.path() / "after.txt"), Text("beyond four GiB"));

  WriteFileText(dir.path() / "src" / "new.txt", "added");
  LargeWriter w(dir.path(), dir.path() / "src", zip);
  ASSERT_EQ(w.z.Compress(), 1);
  EXPECT_TRUE(w.errors.empty());

  TArchiveInfo info;
  auto entries = ReadEntries(zip, info);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(info.HeaderKinds.Has(htEnding64));
  for (const auto& [name, s] : entries) ExpectStandardCentral(name, s);
  ExpectLocalZip64("big.bin", entries["big.bin"], 0);  // copied from the old archive
  EXPECT_TRUE(entries["after.txt"].localExtra.empty());
  ExpectToolsAccept(zip, {3, kBig + 15 + 5});
}

// At the boundary itself: an offset of exactly 0xFFFFFFFF goes into ZIP64 records as every larger one
// does, and a size of exactly 0xFFFFFFFF into its field, so that unzip finds its way to the entries
// after it.
TEST(LargeArchive, ASizeOrOffsetOfExactlyFourGiBLessOneKeepsTheEntriesAfterItReadable) {
  SKIP_UNLESS_ROOM_FOR(4);  // one archive at a time, sparse sources
  constexpr uint64_t kEdge = 0xFFFFFFFF;
  // The local header of a.bin: its fixed part, its name, the ZIP64 block and the NTFS time block.
  constexpr uint64_t kHead = TLocalHeader::Size + 5 + LocalZip64BlockSize + TNtfsTimes::Size;
  struct Case {
    const char* what;
    uint64_t size;    // of a.bin, stored
    bool smallAfter;  // b.txt follows it
  };
  const Case cases[] = {
      {"an entry of 4 GiB - 1 bytes", kEdge, true},
      {"the next entry at offset 4 GiB - 1", kEdge - kHead, true},
      {"the central directory at offset 4 GiB - 1", kEdge - kHead, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path zip = dir.path() / "edge.zip";
    MakeSparse(dir.path() / "s1" / "a.bin", c.size);
    std::vector<std::string> spec = {(dir.path() / "s1" / "*.*").string()};
    if (c.smallAfter) {
      WriteFileText(dir.path() / "s2" / "b.txt", "after the edge");
      spec.push_back((dir.path() / "s2" / "*.*").string());
    }
    LargeWriter w(dir.path(), dir.path() / "s1", zip);
    w.z.SetFileSpec(spec);
    w.z.SetCompressMethod(cmStore);
    ASSERT_EQ(w.z.Compress(), c.smallAfter ? 2 : 1);
    EXPECT_TRUE(w.errors.empty());

    TArchiveInfo info;
    auto entries = ReadEntries(zip, info);
    ASSERT_EQ(entries.size(), c.smallAfter ? 2u : 1u);
    for (const auto& [name, s] : entries) {
      SCOPED_TRACE(name);
      EXPECT_EQ(s.central.UnpackedSize == Zip64Marker32, s.unpacked >= kEdge);
      EXPECT_EQ(s.central.PackedSize == Zip64Marker32, s.packed >= kEdge);
      EXPECT_EQ(s.central.LocalOffset == Zip64Marker32, s.offset >= kEdge);
      // A size of exactly 4 GiB - 1 stands in its field as it is, as zip writes it: a ZIP64 value
      // of 0xFFFFFFFF is what unzip cannot follow.
      EXPECT_EQ(HasExtraBlock(s.centralExtra, ExtraIdZip64), s.unpacked > kEdge || s.offset >= kEdge);
    }
    if (c.smallAfter) {
      EXPECT_EQ(entries["b.txt"].offset, c.size == kEdge ? kEdge + kHead : kEdge);
    } else {
      EXPECT_TRUE(info.HeaderKinds.Has(htEnding64));
      EXPECT_EQ(info.Ending.CentralOffset, Zip64Marker32);
    }
    EXPECT_EQ(RunUnzipTest(zip.string()), 0);
    EXPECT_EQ(Run7zTest(zip.string()), 0);
    EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
  }
}
