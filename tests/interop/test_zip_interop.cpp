// Archives written by TZip against Info-ZIP unzip, 7-Zip and Python's
// zipfile; and TZip updating an archive that Info-ZIP zip wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

struct ZipInterop : ::testing::Test {
  TempDir dir;
  fs::path src, zip;
  std::vector<int> errors;
  TZip z;

  void SetUp() override {
    src = dir.path() / "src";
    zip = dir.path() / "backup.zip";
    WriteFileText(src / "notes.txt", std::string(20000, 'n'));
    WriteFileText(src / "empty.dat", "");
    WriteFileText(src / "Grüße" / "naïve.txt", "bonjour");
    WriteFileText(src / "日本" / "文書.txt", "konnichiwa");
    std::mt19937 rng(3);
    Bytes noise(200000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    WriteFileBytes(src / "bin" / "noise.bin", noise);
    fs::create_directories(src / "hollow" / "deeper");
    SetUpWriter(z, src, zip, errors);
  }

  void ExpectToolsAgree(const std::string& password = "") {
    EXPECT_EQ(RunUnzipTest(zip.string(), password), 0);
    EXPECT_EQ(Run7zTest(zip.string(), password), 0);
    EXPECT_EQ(RunPythonTestzip(zip.string(), password), 0);
    TempDir out;
    ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string(), password), 0);
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      const auto rel = fs::relative(e.path(), src);
      if (e.is_regular_file()) {
        EXPECT_EQ(ReadFileBytes(out.path() / rel), ReadFileBytes(e.path())) << rel;
      }
    }
  }
};

}  // namespace

TEST_F(ZipInterop, EveryMethodAndDeflateTypeWithFoldersAndEmptyFiles) {
  struct Case {
    TCompressMethod method;
    TDeflateType type;
  } cases[] = {{cmStore, dtDeflateN},   {cmDeflate, dtDeflateS}, {cmDeflate, dtDeflateF},
               {cmDeflate, dtDeflateN}, {cmDeflate, dtDeflateX}, {cmBz2, dtDeflateN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.type));
    fs::remove(zip);
    z.SetCompressMethod(c.method);
    z.DeflateType = c.type;
    z.StoreEmptySubDirs = true;
    EXPECT_EQ(z.Compress(), 7);  // five files and both folders of the empty tree
    EXPECT_TRUE(errors.empty());
    ExpectToolsAgree();
  }
}

// Files and folders carry their modification time to the 100 ns in UTC (the
// NTFS time block), which 7-Zip lists as it is.
TEST_F(ZipInterop, SevenZipListsTheExactModificationTime) {
  const timespec stamp[2] = {{0, UTIME_OMIT}, {1772600767, 123456789}};  // 2026-03-04 05:06:07.123456789 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "notes.txt").c_str(), stamp, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "hollow" / "deeper").c_str(), stamp, 0), 0);
  z.StoreEmptySubDirs = true;
  EXPECT_EQ(z.Compress(), 7);
  const ToolResult list = RunTool("TZ=UTC 7z l -slt " + ShellQuote(zip.string()));
  ASSERT_EQ(list.exitCode, 0);
  for (const char* name : {"notes.txt", "hollow/deeper"}) {
    const size_t at = list.output.find("Path = " + std::string(name) + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    const size_t next = list.output.find("Path = ", at + 1);
    EXPECT_NE(list.output.substr(at, next - at).find("Modified = 2026-03-04 05:06:07.1234567\n"),
              std::string::npos)
        << list.output.substr(at, next - at);
  }
  ExpectToolsAgree();
}

TEST_F(ZipInterop, PasswordGivesTraditionalEncryptionTheToolsRead) {
  z.SetPassword("correct horse");
  EXPECT_EQ(z.EncryptionMethod(), emZip_V2);
  EXPECT_EQ(z.Compress(), 5);
  ExpectToolsAgree("correct horse");
}

TEST_F(ZipInterop, UpdatesAnArchiveInfoZipWroteWithStreamedEntries) {
  // Info-ZIP writes an archive of the tree, then adds an entry streamed
  // from a pipe, which carries a data descriptor.
  ASSERT_EQ(RunQuiet("cd " + ShellQuote(src.string()) + " && zip -qr " + ShellQuote(zip.string()) + " ."), 0);
  ASSERT_EQ(RunQuiet("head -c 50000 /dev/urandom | zip -q " + ShellQuote(zip.string()) + " -"), 0);
  ASSERT_EQ(RunUnzipTest(zip.string()), 0);
  WriteFileText(src / "added.txt", "a new file");
  WriteFileText(src / "notes.txt", std::string(30000, 'N'));
  fs::last_write_time(src / "notes.txt", fs::last_write_time(src / "notes.txt") + std::chrono::seconds(10));
  EXPECT_GE(z.Compress(), 2);
  EXPECT_TRUE(errors.empty());
  ExpectToolsAgree();
  // The streamed entry was carried over with its descriptor.
  EXPECT_EQ(RunQuiet("unzip -Z1 " + ShellQuote(zip.string()) + " | grep -qx -- -"), 0);
  // A second run with nothing changed leaves the archive as it is.
  const Bytes before = ReadFileBytes(zip);
  errors.clear();
  EXPECT_EQ(z.Compress(), 0);
  EXPECT_EQ(ReadFileBytes(zip), before);
}

TEST_F(ZipInterop, NoEntryIsMarkedAsTextSoUnzipAConvertsNothing) {
  // A compressed file full of line ends: converting them as text would damage it.
  Bytes packed = {0x1F, 0x8B, 0x08, 0x00};
  for (int i = 0; i < 500; ++i) packed.insert(packed.end(), {'\r', '\n', uint8_t(i), 0x00});
  WriteFileBytes(src / "bin" / "lines.gz", packed);
  WriteFileText(src / "dos.txt", "line one\r\nline two\r\n");
  ASSERT_GT(z.Compress(), 0);
  const auto listing = RunTool("zipinfo " + ShellQuote(zip.string()));
  EXPECT_EQ(listing.output.find(" tx "), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find(" bx "), std::string::npos) << listing.output;
  TempDir out;
  ASSERT_EQ(RunQuiet("unzip -qq -a " + ShellQuote(zip.string()) + " -d " + ShellQuote(out.path().string())),
            0);
  EXPECT_EQ(ReadFileBytes(out.path() / "bin" / "lines.gz"), packed);
  EXPECT_EQ(ReadFileBytes(out.path() / "dos.txt"), ReadFileBytes(src / "dos.txt"));
}
