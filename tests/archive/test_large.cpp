// An archive over 4 GiB: a sparse source of 4 GiB + 1 byte is stored, a small
// file follows it beyond the 4 GiB mark, and the engine's own archive walk
// reads every size and offset back. Memory stays flat while it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "format/plmRecords.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "streams/plmStreamsFile.h"
#include "writer/plmZip.h"
#include "format/plmZipDirectory.h"
#include "detect/plmArcType.h"
#include "writerTestUtil.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {
long PeakRssKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}
}  // namespace

TEST(LargeArchive, SparseSourceOver4GiBIsStoredWithSizeExtensionsAndOwnEndRecord) {
  TempDir dir;
  const uint64_t big = (1ull << 32) + 1;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  {
    int fd = ::open((src / "a_big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(big)), 0);
    ::close(fd);
  }
  // In a second source folder, so that it follows the big one.
  WriteFileText(dir.path() / "src2" / "b_small.txt", "after the big one");
  const fs::path zip = dir.path() / "big.zip";

  const long rssBefore = PeakRssKiB();
  TZip z;
  z.SetTempDir(dir.path().string());
  z.SetArchiveFile(zip.string());
  z.SetFileSpec({(src / "*.*").string(), (dir.path() / "src2" / "*.*").string()});
  z.SetCompressMethod(cmStore);
  std::vector<int> errors;
  z.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { errors.push_back(c); };
  ASSERT_EQ(z.Compress(), 2);
  EXPECT_TRUE(errors.empty());
  EXPECT_LT(PeakRssKiB() - rssBefore, 64 * 1024) << "memory must not grow with the archive";

  TFileStream32 in(zip.string(), kModeReadShareRead);
  ASSERT_GE(in.Handle(), 0);
  EXPECT_GT(static_cast<uint64_t>(in.Size()), big);

  // The end is the engine's own 64-bit record.
  Bytes tail(TEnd64Record::Size);
  in.SetPosition(in.Size() - static_cast<int64_t>(tail.size()));
  in.ReadBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  EXPECT_EQ(GetU32(tail.data()), SigEnd64);

  // The engine's own archive opening finds the directory.
  TArchiveInfo place;
  ASSERT_EQ(DetectArcType(&in, place), atZip);
  EXPECT_EQ(place.TotalEntries(), 2u);
  EXPECT_GT(static_cast<uint64_t>(place.CentralPos), big);
  TCompressHeaderObj list;
  ASSERT_TRUE(ReadCentralDirectory(in, place.CentralPos, place.TotalEntries(), place.SfxOffset, list, {}));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Name(0), "a_big.bin");
  EXPECT_EQ(list.GetFileInfo(0).OldUnpackedSize, static_cast<int64_t>(big));
  EXPECT_EQ(list.GetFileInfo(0).OldPackedSize, static_cast<int64_t>(big));
  EXPECT_EQ(list.GetFileInfo(0).LocalOffset, 0);
  EXPECT_EQ(list.Name(1), "b_small.txt");
  const int64_t smallOffset = list.GetFileInfo(1).LocalOffset;
  EXPECT_GT(static_cast<uint64_t>(smallOffset), big);
  // Each entry's length from its local header lands exactly on the next record.
  EXPECT_EQ(OldEntryLength(in, list.GetFileInfo(0), list.HeaderBlock(0)), smallOffset);
  EXPECT_EQ(smallOffset + OldEntryLength(in, list.GetFileInfo(1), list.HeaderBlock(1)), place.CentralPos);

  // The big entry's local header: low halves, extra length 12, the size
  // extension with uncompressed high word 1.
  Bytes head(TLocalHeader::Size + 9 + TSizeExtension::Size);
  in.SetPosition(0);
  in.ReadBuffer(head.data(), static_cast<int64_t>(head.size()));
  TLocalHeader local;
  ASSERT_TRUE(TLocalHeader::Decode(head, local));
  EXPECT_EQ(local.UnpackedSize, 1u);
  EXPECT_EQ(local.PackedSize, 1u);
  EXPECT_EQ(local.Method, 0);
  EXPECT_EQ(local.Crc32, 0x41D912FFu);  // CRC-32 of 4 GiB + 1 zero bytes
  EXPECT_EQ(local.ExtraLength, TSizeExtension::Size);
  TSizeExtension ext;
  ASSERT_TRUE(TSizeExtension::Decode(std::span(head).subspan(TLocalHeader::Size + 9), ext));
  EXPECT_EQ(ext.Id, ExtraIdSizeExtension);
  EXPECT_EQ(ext.UnpackedHigh, 1);
  EXPECT_EQ(ext.PackedHigh, 1);
}
