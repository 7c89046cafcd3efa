// Update runs over a damaged old archive or a replacement that fails: the run
// stops, says why through OnError and returns 0, and the old archive stays
// byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

struct Report {
  std::string file;
  std::string extended;
  int code;
};

struct ZipDamage : ::testing::Test, WriterRun<TZip> {
  std::vector<Report> reports;

  void SetUp() override {
    WriteFileText(src / "a.txt", std::string(3000, 'a'));
    WriteFileText(src / "b.txt", std::string(2000, 'b'));
    PrepareWriter("backup.zip");
    z.OnError = [this](TObject*, const std::string& file, const std::string& ext, const std::string&,
                       int code) {
      reports.push_back({file, ext, code});
      errors.push_back(code);
    };
  }
  int Run() {
    reports.clear();
    errors.clear();
    return z.Compress();
  }
  bool TempFolderEmpty() const { return fs::is_empty(tmp); }
  void ExpectToolsPass(const fs::path& archive) {
    EXPECT_EQ(RunUnzipTest(archive.string()), 0);
    EXPECT_EQ(Run7zTest(archive.string()), 0);
    EXPECT_EQ(RunPythonTestzip(archive.string()), 0);
  }
};

// Offsets of the central headers ("PK\1\2") of an archive without comment.
std::vector<size_t> CentralHeaders(const Bytes& zip) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 46 <= zip.size(); ++i)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) at.push_back(i);
  return at;
}

void PutU32At(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t GetU32At(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

TEST_F(ZipDamage, DamagedOldEntryStopsTheRunAndNamesTheEntry) {
  fs::remove(src / "b.txt");
  ASSERT_EQ(Run(), 1);
  Bytes damaged = ReadFileBytes(zip);
  damaged[0] = 'X';  // the local header of a.txt
  damaged[1] = 'Y';
  WriteFileBytes(zip, damaged);
  WriteFileText(src / "b.txt", "new");
  // Every later run meets the same damage and says so again.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, E_READ);
    EXPECT_EQ(reports[0].file, "a.txt");
    EXPECT_EQ(ReadFileBytes(zip), damaged);
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// Central records that point at the same local data, or into the data of
// another entry, would have every run copy those bytes once per record.
TEST_F(ZipDamage, OverlappingEntriesAreDamage) {
  // An entry whose stored data is itself a complete local entry of b.txt.
  z.SetCompressMethod(cmStore);
  z.SetFileSpec({(src / "b.txt").string()});
  ASSERT_EQ(Run(), 1);
  const Bytes lone = ReadFileBytes(zip);
  const Bytes innerEntry(lone.begin(), lone.begin() + CentralHeaders(lone)[0]);
  fs::remove(zip);
  WriteFileBytes(src / "a.bin", innerEntry);
  z.SetFileSpec({(src / "a.bin").string(), (src / "b.txt").string()});
  ASSERT_EQ(Run(), 2);
  const Bytes good = ReadFileBytes(zip);
  const auto central = CentralHeaders(good);
  ASSERT_EQ(central.size(), 2u);
  // The entries come in the order the folder lists them, which depends on the file system.
  const auto nameAt = [&good](size_t header) {
    const size_t length = good[header + 28] | (good[header + 29] << 8);
    return std::string(good.begin() + header + 46, good.begin() + header + 46 + length);
  };
  const bool aFirst = nameAt(central[0]) == "a.bin";
  const size_t aCentral = central[aFirst ? 0 : 1], bCentral = central[aFirst ? 1 : 0];
  ASSERT_EQ(nameAt(aCentral), "a.bin");
  ASSERT_EQ(nameAt(bCentral), "b.txt");
  const uint32_t aOffset = GetU32At(good, aCentral + 42);
  const uint32_t aData = aOffset + 30 + 5;  // local header and the name "a.bin"

  // Of two records at one offset the later one is the damage.
  const std::string later = nameAt(central[1]);
  const struct {
    const char* what;
    uint32_t bOffset;
    std::string damaged;
  } cases[] = {{"same offset", aOffset, later}, {"inside another entry's data", aData, "b.txt"}};
  z.SetFileSpec({(src / "*.*").string()});
  WriteFileText(src / "c.txt", "new");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    PutU32At(bad, bCentral + 42, c.bOffset);
    WriteFileBytes(zip, bad);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, E_READ);
    EXPECT_EQ(reports[0].file, c.damaged);
    EXPECT_EQ(ReadFileBytes(zip), bad);
    EXPECT_TRUE(TempFolderEmpty());
  }
  // The sound archive takes the same update.
  WriteFileBytes(zip, good);
  EXPECT_EQ(Run(), 2);  // a.txt and c.txt
  EXPECT_TRUE(errors.empty());
  ExpectToolsPass(zip);
}

TEST_F(ZipDamage, FailedReplacementIsReportedAndLeavesNoTemporaryFile) {
  // The archive's name is taken by a folder: the new archive cannot be put there.
  fs::create_directories(zip / "inside");
  EXPECT_EQ(Run(), 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, E_WRITE);
  EXPECT_EQ(reports.back().file, zip.string());
  EXPECT_FALSE(reports.back().extended.empty());  // the system's reason
  EXPECT_TRUE(fs::is_directory(zip / "inside"));
  EXPECT_TRUE(TempFolderEmpty());

  // The same run where the archive can be written.
  fs::remove_all(zip);
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(errors.empty());
  ExpectToolsPass(zip);
}

// A fresh run over an old archive whose directory cannot be read carries nothing of it. When a
// source then fails too, the old archive is kept under KeepUncarriedAs before the new one takes its
// place, never over a file of that name: when the name is taken the run fails and both stay.
TEST_F(ZipDamage, AnOldArchiveThatCannotBeCarriedIsKeptAsideNeverOverAFile) {
  ASSERT_EQ(Run(), 2);
  Bytes damaged = ReadFileBytes(zip);
  damaged[CentralHeaders(damaged)[0] + 3] = 0x7F;
  WriteFileBytes(zip, damaged);
  z.FreshArchive = z.KeepLastCopies = true;
  z.SetFileSpec({(src / "*.*").string(), (dir.path() / "gone.txt").string()});  // matches no file
  const fs::path taken = dir.path() / "taken.zip", aside = dir.path() / "aside.zip";
  const std::string mine = "a file of the user's";
  WriteFileText(taken, mine);
  z.KeepUncarriedAs = taken.string();
  EXPECT_EQ(Run(), 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, E_WRITE);
  EXPECT_EQ(reports.back().file, taken.string());
  EXPECT_EQ(ReadFileBytes(zip), damaged);
  EXPECT_EQ(ReadFileBytes(taken), Bytes(mine.begin(), mine.end()));
  EXPECT_FALSE(z.OldArchiveKept);
  EXPECT_TRUE(z.OldDirectoryUnread);

  z.KeepUncarriedAs = aside.string();
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(errors, std::vector<int>{E_FILENOTFOUND});
  EXPECT_TRUE(z.OldArchiveKept);
  EXPECT_EQ(ReadFileBytes(aside), damaged);
  ExpectToolsPass(zip);

  // Every source read: the damaged archive is replaced, nothing is kept aside.
  fs::remove(aside);
  WriteFileBytes(zip, damaged);
  z.SetFileSpec({(src / "*.*").string()});
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(z.OldDirectoryUnread);
  EXPECT_FALSE(z.OldArchiveKept);
  EXPECT_FALSE(fs::exists(aside));
  ExpectToolsPass(zip);
}
