// Archives past the classic limits, judged by Info-ZIP unzip, 7-Zip, Python's zipfile and bsdtar:
// the entry count at its marker, an update past 65,535 entries, archives of the engine's old records,
// and ZIP64 archives made by other tools, read and updated by the engine. (Archives above 4 GiB are
// in tests/archive/test_large.cpp, which the sanitizer pass leaves out.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/plmHelpers.h"
#include "detect/plmArcType.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmZip64.h"
#include "format/plmZipDirectory.h"
#include "oldKindZip.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsMemory.h"
#include "unzipTestUtil.h"
#include "writer/plmEntryWriter.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipBuilder.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

const char* const kTools[] = {"python", "unzip", "7z", "bsdtar"};

// Every tool passes the archive and lists `expected`.
void ExpectToolsAccept(const fs::path& zip, Listing expected) {
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(Run7zTest(zip.string()), 0);
  EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
  EXPECT_EQ(RunBsdtarTest(zip.string()), 0);
  for (const char* tool : kTools) EXPECT_EQ(ListWith(tool, zip.string()), expected) << tool;
}

// The end of the archive as our detection finds it.
TArchiveInfo Detect(const fs::path& zip) {
  TFileStream32 in(zip.string(), kModeReadShareRead);
  TArchiveInfo info;
  EXPECT_EQ(DetectArcType(&in, info), atZip);
  return info;
}

// The central headers' extra fields, read by the engine's own directory reader.
std::vector<Bytes> CentralExtras(const fs::path& zip) {
  TFileStream32 in(zip.string(), kModeReadShareRead);
  TArchiveInfo info;
  DetectArcType(&in, info);
  TCompressHeaderObj list;
  TCipherKeys keys;
  EXPECT_TRUE(ReadCentralDirectory(in, info.CentralPos, info.TotalEntries(), info.SfxOffset, list, {}, keys));
  std::vector<Bytes> extras;
  for (int i = 0; i < list.Count(); ++i) extras.push_back(list.GetFileInfo(i).OldExtra);
  return extras;
}

// count empty entries written by the entry and directory writers, straight into a file.
void WriteEmptyEntries(const fs::path& zip, int count) {
  TFileStream32 out(zip.string(), kModeCreate);
  ASSERT_GE(out.Handle(), 0);
  TCompressHeaderObj list;
  TEntrySettings settings;
  TEntryWriter w(settings, TEntryHooks{});
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%05d", i);
    TEntryRequest req;
    req.StoredName = name;
    req.DosDateTime = 0x5A210000;
    req.Attributes = 0x20;
    TMemoryStream32 empty;
    TEntryResult r;
    ASSERT_EQ(w.WriteFile(empty, out, req, r), TEntryOutcome::Written);
    TCompressFileInfo info;
    info.Action = acCopy;
    std::vector<uint8_t> block;
    RecordWrittenEntry(info, block, r);
    list.Add(1, info, name, block.data(), 0, TCentralHeader::Size);
  }
  TCipherKeys keys;
  WriteCentralDirectory(out, list, "", keys);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void MakeEmptyFiles(const fs::path& folder, int from, int to) {
  for (int i = from; i < to; ++i) {
    const fs::path dir = folder / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0 || i == from) fs::create_directories(dir);
    const fs::path file = dir / ("f" + std::to_string(i));
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

}  // namespace

// 65,535 is the count field's marker: the count goes into the ZIP64 end record.
TEST(Zip64Interop, SixtyFiveThousandFiveHundredThirtyFiveEntriesNeedTheZip64EndRecord) {
  TempDir dir;
  const fs::path zip = dir.path() / "count.zip";
  WriteEmptyEntries(zip, 65535);
  const TArchiveInfo info = Detect(zip);
  EXPECT_TRUE(info.HeaderKinds.Has(htEnding64));
  EXPECT_EQ(info.Ending.TotalEntries, 0xFFFF);
  EXPECT_EQ(info.TotalEntries(), 65535u);
  ExpectToolsAccept(zip, {65535, 0});
}

// 65,534 entries still end with the classic record alone; the update to 70,000 needs ZIP64.
TEST(Zip64Interop, AnUpdatePastSixtyFiveThousandFiveHundredThirtyFiveEntries) {
  WriterRun<TZip> run;
  MakeEmptyFiles(run.src, 0, 65534);
  run.PrepareWriter("many.zip");
  ASSERT_EQ(run.z.Compress(), 65534);
  const TArchiveInfo before = Detect(run.zip);
  EXPECT_FALSE(before.HeaderKinds.Has(htEnding64));
  EXPECT_EQ(before.Ending.TotalEntries, 65534);

  MakeEmptyFiles(run.src, 65534, 70000);
  ASSERT_EQ(run.z.Compress(), 70000 - 65534);
  EXPECT_TRUE(run.errors.empty());
  const TArchiveInfo info = Detect(run.zip);
  EXPECT_TRUE(info.HeaderKinds.Has(htEnding64));
  EXPECT_EQ(info.TotalEntries(), 70000u);
  ExpectToolsAccept(run.zip, {70000, 0});

  // The sources go first, so that the test holds 70,000 files of the temporary folder at once, not
  // twice as many: a small file system has no more than about 130,000 (2 GB of ext4).
  fs::remove_all(run.src);
  TempDir out;
  UnzipRun unzip;
  EXPECT_EQ(unzip.Extract(run.zip, out.path()), 70000);
  EXPECT_EQ(unzip.Failed(), 0);
  EXPECT_TRUE(unzip.errors.empty());
  EXPECT_TRUE(fs::is_regular_file(out.path() / "d0" / "f0"));
  EXPECT_TRUE(fs::is_regular_file(out.path() / "d69" / "f69999"));
}

TEST(Zip64Interop, AnArchiveOfTheOldRecordsExtractsAndUpdatesIntoOneEveryToolReads) {
  TempDir dir;
  const fs::path old = dir.path() / "old.zip";
  const std::string text(3000, 'q');
  OldKindEntry deflated;
  deflated.name = "docs/deflated.txt";
  deflated.method = 8;
  deflated.data = Deflated(Bytes(text.begin(), text.end()));
  deflated.unpacked = text.size();
  deflated.crc =
      static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  WriteOldKindZip(old, {OldStored("a.txt", "first entry\n"), deflated, OldStored("z.txt", "")});
  EXPECT_TRUE(IsEnd64Signature(Detect(old).EndSignature));

  TempDir out;
  UnzipRun unzip;
  EXPECT_EQ(unzip.Extract(old, out.path()), 3);
  EXPECT_EQ(unzip.Failed(), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "a.txt"), Text("first entry\n"));
  EXPECT_EQ(ReadFileBytes(out.path() / "docs" / "deflated.txt"), Bytes(text.begin(), text.end()));

  // An incremental update copies the three entries and adds one.
  WriterRun<TZip> run;
  WriteFileText(run.src / "new.txt", "added by the update");
  run.PrepareWriter("old.zip");
  fs::copy_file(old, run.zip);
  ASSERT_EQ(run.z.Compress(), 1);
  EXPECT_TRUE(run.errors.empty());
  const TArchiveInfo info = Detect(run.zip);
  EXPECT_EQ(info.EndSignature, SigEnding);
  EXPECT_FALSE(info.HeaderKinds.Has(htEnding64));
  for (const Bytes& extra : CentralExtras(run.zip)) EXPECT_FALSE(HasExtraBlock(extra, ExtraIdSizeExtension));
  ExpectToolsAccept(run.zip, {4, 12 + text.size() + 19});
  TempDir back;
  ASSERT_EQ(RunPythonExtract(run.zip.string(), back.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(back.path() / "docs" / "deflated.txt"), Bytes(text.begin(), text.end()));
  EXPECT_EQ(ReadFileBytes(back.path() / "new.txt"), Text("added by the update"));
}

// Other tools write ZIP64 where they see fit: Python's zipfile with its limits lowered writes it for
// every size, offset and count; Info-ZIP zip forced to ZIP64 marks only the uncompressed size in the
// central header, both sizes in the local one. The reader extracts them, and an update keeps them
// readable.
TEST(Zip64Interop, ZipSixtyFourFromOtherToolsIsReadAndUpdated) {
  struct Peer {
    const char* what;
    std::string make;  // shell command run in the archive's folder; writes peer.zip
    std::vector<std::pair<std::string, std::string>> entries;
  } peers[] = {
      {"python with lowered limits",
       Python3() + " -c " +
           ShellQuote("import zipfile\n"
                      "zipfile.ZIP64_LIMIT=0\n"
                      "zipfile.ZIP_FILECOUNT_LIMIT=1\n"
                      "z=zipfile.ZipFile('peer.zip','w',zipfile.ZIP_DEFLATED)\n"
                      "z.writestr('one.txt','one '*100)\n"
                      "z.writestr('two/two.txt','two')\n"
                      "z.writestr('three.txt','3'*5000)\n"
                      "z.close()\n"),
       {{"one.txt", Repeat("one ", 100)}, {"two/two.txt", "two"}, {"three.txt", std::string(5000, '3')}}},
      {"zip forced to ZIP64",
       "printf 'some text' > s.txt && zip -q -fz peer.zip s.txt && rm s.txt",
       {{"s.txt", "some text"}}},
  };
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.what);
    WriterRun<TZip> run;
    run.PrepareWriter("peer.zip");
    ASSERT_EQ(RunQuiet("cd " + ShellQuote(run.dir.path().string()) + " && " + p.make), 0);
    const TArchiveInfo info = Detect(run.zip);
    const bool endIsZip64 = info.HeaderKinds.Has(htEnding64);

    TempDir out;
    UnzipRun unzip;
    EXPECT_EQ(unzip.Extract(run.zip, out.path()), static_cast<int>(p.entries.size()));
    EXPECT_EQ(unzip.Failed(), 0);
    for (const auto& [name, data] : p.entries)
      EXPECT_EQ(ReadFileBytes(out.path() / name), Text(data)) << name;

    WriteFileText(run.src / "added.txt", "added");
    ASSERT_EQ(run.z.Compress(), 1);
    EXPECT_TRUE(run.errors.empty());
    uint64_t bytes = 5;
    for (const auto& e : p.entries) bytes += e.second.size();
    ExpectToolsAccept(run.zip, {p.entries.size() + 1, bytes});
    TempDir back;
    UnzipRun again;
    EXPECT_EQ(again.Extract(run.zip, back.path()), static_cast<int>(p.entries.size()) + 1);
    EXPECT_EQ(again.Failed(), 0);
    for (const auto& [name, data] : p.entries)
      EXPECT_EQ(ReadFileBytes(back.path() / name), Text(data)) << name;
    EXPECT_TRUE(endIsZip64);
  }
}
