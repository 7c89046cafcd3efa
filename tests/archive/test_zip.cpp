// TZip update runs on a fixture tree: new archives, incremental runs, and
// failures that must leave the old archive byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>

#include "EnvGuard.h"
#include "TimeLimits.h"
#include "base/plmDosTime.h"
#include "osDriveFake.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

struct ZipRun : ::testing::Test, WriterRun<TZip> {
  void SetUp() override {
    WriteFileText(src / "a.txt", std::string(5000, 'a'));
    WriteFileText(src / "b.txt", "bee");
    WriteFileText(src / "sub" / "c.txt", std::string(70000, 'c'));
    WriteFileText(src / "sub" / "empty.txt", "");
    PrepareWriter(fs::path("out") / "backup.zip");
  }
  int Run() {
    errors.clear();
    return z.Compress();
  }
  // Sets a file's modification time a few seconds later so its DOS time changes.
  static void Touch(const fs::path& p, int seconds = 10) {
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
  }
  bool TempFolderEmpty() const { return fs::is_empty(tmp); }
};

}  // namespace

TEST_F(ZipRun, NewArchiveHoldsEveryFileAndPassesTheTools) {
  EXPECT_EQ(Run(), 4);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "sub" / "c.txt"), ReadFileBytes(src / "sub" / "c.txt"));
  EXPECT_TRUE(fs::exists(out.path() / "sub" / "empty.txt"));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(ZipRun, IncrementalRunsReplaceOnlyWhatChanged) {
  ASSERT_EQ(Run(), 4);
  const Bytes first = ReadFileBytes(zip);
  const auto mtime = fs::last_write_time(zip);

  // Nothing changed: E_NOTHINGTODO, the archive's bytes and time stay.
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_NOTHINGTODO});
  EXPECT_EQ(ReadFileBytes(zip), first);
  EXPECT_EQ(fs::last_write_time(zip), mtime);

  // One changed file, one new file, one deleted source.
  WriteFileText(src / "b.txt", "bee bee");
  Touch(src / "b.txt");
  WriteFileText(src / "d.txt", "new");
  fs::remove(src / "a.txt");
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "b.txt"), (Bytes{'b', 'e', 'e', ' ', 'b', 'e', 'e'}));
  EXPECT_EQ(ReadFileBytes(out.path() / "d.txt"), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(ReadFileBytes(out.path() / "a.txt").size(), 5000u);  // kept from the old archive
  // The unchanged entries were copied raw: c.txt's compressed bytes are in
  // the new archive exactly as in the first one.
  const Bytes second = ReadFileBytes(zip);
  const std::string cName = "sub/c.txt";
  auto at = std::search(first.begin(), first.end(), cName.begin(), cName.end());
  ASSERT_NE(at, first.end());
  const Bytes marker(at, at + 60);
  EXPECT_NE(std::search(second.begin(), second.end(), marker.begin(), marker.end()), second.end());
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(ZipRun, UnreadableSourceKeepsItsOldEntryAndReportsTheError) {
  ASSERT_EQ(Run(), 4);
  WriteFileText(src / "b.txt", "bee bee");
  Touch(src / "b.txt");
  WriteFileText(src / "d.txt", "new");
  // The changed file vanishes between the scan and its compression.
  z.OnBegin = [&](TObject*, const std::string& name, int, bool&) {
    if (name == "b.txt") fs::remove(src / "b.txt");
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(errors, std::vector<int>{E_OPEN});
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "b.txt"), (Bytes{'b', 'e', 'e'}));
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
}

TEST_F(ZipRun, InjectedFailuresLeaveTheOldArchiveByteIdentical) {
  ASSERT_EQ(Run(), 4);
  const Bytes before = ReadFileBytes(zip);
  {
    Bytes noise(3 << 20);
    uint32_t x = 12345;
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    WriteFileBytes(src / "big.bin", noise);
  }
  for (int i = 0; i < 5; ++i)
    WriteFileText(src / ("more" + std::to_string(i) + ".txt"), std::string(400000, 'm'));

  // Cancel at the third progress event.
  int events = 0;
  z.OnProgress = [&](TObject*, uint8_t, uint8_t) {
    if (++events == 3) z.SetCancel(true);
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(std::find(errors.begin(), errors.end(), E_USERCANCEL), errors.end());
  EXPECT_EQ(ReadFileBytes(zip), before);
  EXPECT_TRUE(TempFolderEmpty());
  z.OnProgress = nullptr;

  // Disk full: a small file-size limit makes the temporary output's writes fail.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const int n = Run();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(ReadFileBytes(zip), before);
  EXPECT_TRUE(TempFolderEmpty());

  // And the archive still takes the update afterwards.
  EXPECT_EQ(Run(), 6);
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
}

TEST_F(ZipRun, AFileThatIsNotAZipIsNeverReplaced) {
  fs::create_directories(zip.parent_path());
  WriteFileText(zip, "this is not a zip archive, and it must survive");
  const Bytes before = ReadFileBytes(zip);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_INVALIDARCTYPE});
  EXPECT_EQ(ReadFileBytes(zip), before);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(ZipRun, ArchiveInsideItsOwnSourceIsNotAddedToItself) {
  z.SetArchiveFile((src / "self.zip").string());
  EXPECT_EQ(Run(), 4);
  WriteFileText(src / "b.txt", "changed");
  Touch(src / "b.txt");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(RunQuiet("unzip -Z1 " + ShellQuote((src / "self.zip").string()) + " | grep -q self.zip"), 1);
}

TEST_F(ZipRun, DeleteAndRefreshSwitches) {
  ASSERT_EQ(Run(), 4);
  z.Switch = swDelete;
  z.SetFileSpec({"sub/*"});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  z.SetFileSpec({"*"});
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(fs::file_size(zip), 22u);  // the empty ending
  z.Switch = swRefresh;
  z.SetArchiveFile((dir.path() / "none.zip").string());
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_NOTHINGTODO_NOARCHIVE});
  EXPECT_FALSE(fs::exists(dir.path() / "none.zip"));
}

TEST_F(ZipRun, ExcludedFilesAreLeftOutButStillCounted) {
  z.SetExcludeSpec({"c.txt"});
  std::vector<std::string> excluded;
  z.OnExcludeFile = [&](TObject*, const std::string& f) { excluded.push_back(f); };
  int scanned = 0;
  z.OnFileScanStatus = [&](TObject*, const std::string&, int count, int64_t) { scanned = count; };
  EXPECT_EQ(Run(), 3);
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(fs::path(excluded[0]).filename(), "c.txt");
  EXPECT_EQ(scanned, 4);
}

TEST_F(ZipRun, OnRenameFileGivesAnEntryANewNameButNeverATakenOne) {
  std::vector<std::string> asked;
  z.OnRenameFile = [&](TObject*, const std::string& name, std::string& newName) {
    asked.push_back(name);
    if (name == "b.txt") newName = "renamed\\b2.txt";
    if (name == "sub/c.txt") newName = "a.txt";  // held by another source: asked again, then kept
  };
  std::vector<std::string> ended;
  z.OnEnd = [&](TObject*, const std::string& name, bool) { ended.push_back(name); };
  EXPECT_EQ(Run(), 4);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "sub/c.txt"), 2);
  EXPECT_NE(std::find(ended.begin(), ended.end(), "renamed/b2.txt"), ended.end());
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "renamed" / "b2.txt"), (Bytes{'b', 'e', 'e'}));
  EXPECT_FALSE(fs::exists(out.path() / "b.txt"));
  EXPECT_EQ(ReadFileBytes(out.path() / "sub" / "c.txt").size(), 70000u);
  EXPECT_EQ(ReadFileBytes(out.path() / "a.txt").size(), 5000u);
}

TEST_F(ZipRun, TheNewArchiveIsBuiltOnTheArchivesDriveWhateverTheTemporaryFolder) {
  namespace os = quorvel::os;
  {
    Bytes noise(200000);
    uint32_t x = 7;
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    WriteFileBytes(src / "noise.bin", noise);
  }
  auto layer = std::make_shared<os::TFakeDriveLayer>();
  auto drive = std::make_shared<os::TFakeDrive>((dir.path() / "drive").string(), os::TDriveType::Fixed);
  layer->AddDrive(drive);
  auto medium = std::make_shared<os::TFakeMedium>();
  medium->Folder = (dir.path() / "medium").string();
  ASSERT_TRUE(drive->Insert(medium));
  os::SetDefaultDriveLayer(layer);
  struct Restore {
    ~Restore() { quorvel::os::SetDefaultDriveLayer(nullptr); }
  } restore;
  const fs::path archive = fs::path(drive->Root()) / "backup.zip";
  z.SetArchiveFile(archive.string());

  // Wherever the temporary folder lies, the new archive is built beside the old one and renamed
  // into place: the drive needs no room for a second copy (no E_NOSPACE), and the temporary folder
  // is never used.
  medium->Capacity = 100000;
  for (const fs::path& tempDir : {tmp, fs::path(drive->Root())}) {
    SCOPED_TRACE(tempDir.string());
    fs::remove(archive);
    z.SetTempDir(tempDir.string());
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(errors, std::vector<int>{});
    EXPECT_EQ(RunUnzipTest(archive.string()), 0);
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

TEST_F(ZipRun, MoveDeletesOnlyWhatTheReplacedArchiveHolds) {
  z.Switch = swMove;
  z.SetDeleteOptions(doFinal);
  // A cancelled run deletes nothing.
  z.OnBegin = [&](TObject*, const std::string& name, int, bool&) {
    if (name == "sub/c.txt") z.SetCancel(true);
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(fs::exists(zip));
  for (const char* f : {"a.txt", "b.txt", "sub/c.txt", "sub/empty.txt"})
    EXPECT_TRUE(fs::exists(src / f)) << f;

  // b.txt is left out of the archive by OnBegin, and a.txt changes once its
  // entry is written: both stay on disk.
  z.OnBegin = [&](TObject*, const std::string& name, int, bool& extract) {
    if (name == "b.txt") extract = false;
  };
  z.OnEnd = [&](TObject*, const std::string& name, bool) {
    if (name == "a.txt") WriteFileText(src / "a.txt", "edited after it was archived");
  };
  std::vector<std::pair<int, int>> counts;
  std::vector<std::string> deleted;
  z.OnDeleteFile = [&](TObject*, const std::string& path, int count, int max) {
    // By now the new archive is in place and holds the file.
    if (counts.empty()) {
      EXPECT_TRUE(TempFolderEmpty());
      EXPECT_EQ(RunUnzipTest(zip.string()), 0);
    }
    EXPECT_FALSE(fs::exists(path));  // raised once the file is gone
    counts.emplace_back(count, max);
    deleted.push_back(fs::relative(path, src).string());
  };
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(errors, std::vector<int>{E_DELETE});
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1].second, 3);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"sub/c.txt", "sub/empty.txt"}));
  EXPECT_TRUE(fs::exists(src / "b.txt"));
  EXPECT_EQ(ReadFileBytes(src / "a.txt").size(), 28u);
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "sub" / "c.txt").size(), 70000u);
  EXPECT_FALSE(fs::exists(out.path() / "b.txt"));
}

// A file written to while it is read is read once more; one that keeps changing
// keeps its old entry. No entry is ever half one version and half another, and
// under swMove a file is deleted only while it is the version its entry holds.
TEST_F(ZipRun, AFileThatChangesWhileReadIsNeverStoredTorn) {
  Bytes noise(3 << 20);
  uint32_t x = 99;
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  const fs::path live = src / "live.bin";
  struct Case {
    const char* name;
    bool everyRead;  // changed at every progress event of the file, not just the first
    bool sameSize;   // rewritten in place at the same size, else grown or cut short
    const char* password;
  };
  const Case cases[] = {
      {"rewritten once", false, true, ""},
      {"cut short once", false, false, ""},
      {"rewritten at every read", true, true, ""},
      {"grown at every read", true, false, ""},
      {"rewritten once, enciphered", false, true, "pw"},
      {"rewritten at every read, enciphered", true, true, "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(zip);
    z.SetPassword(c.password);
    z.SetEncryptionMethod(emZip_V2);
    z.Switch = swAdd;
    WriteFileBytes(live, noise);
    fs::remove(src / "new.txt");
    ASSERT_EQ(Run(), 5);
    WriteFileBytes(live, Bytes(noise.rbegin(), noise.rend()));
    Touch(live, 10);
    WriteFileText(src / "new.txt", "new");
    z.Switch = swMove;  // a file that is not stored whole must stay on disk
    int changes = 0;
    z.OnProgress = [&](TObject*, uint8_t, uint8_t) {
      if (z.CurrentFile() != "live.bin" || (!c.everyRead && changes > 0)) return;
      ++changes;
      if (c.sameSize) {
        // In place, no truncation: the rest of the read sees the new bytes.
        std::FILE* f = std::fopen(live.c_str(), "r+b");
        Bytes other(noise.size(), static_cast<uint8_t>(changes));
        std::fwrite(other.data(), 1, other.size(), f);
        std::fclose(f);
      } else if (c.everyRead) {
        std::FILE* f = std::fopen(live.c_str(), "ab");
        std::fwrite("more", 1, 4, f);
        std::fclose(f);
      } else {
        fs::resize_file(live, noise.size() / 2);
      }
    };
    const int stored = Run();
    z.OnProgress = nullptr;
    EXPECT_GT(changes, 0);
    EXPECT_EQ(RunUnzipTest(zip.string(), c.password), 0);
    TempDir out;
    ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string(), c.password), 0);
    if (c.everyRead) {
      EXPECT_EQ(stored, 1);  // new.txt only
      EXPECT_EQ(errors, std::vector<int>{E_READ});
      EXPECT_EQ(ReadFileBytes(out.path() / "live.bin"), noise);  // the version of the first run
      EXPECT_TRUE(fs::exists(live));
    } else {
      // The second read saw the file as it now is, and the source is deleted.
      EXPECT_EQ(stored, 2);
      EXPECT_TRUE(errors.empty());
      const Bytes entry = ReadFileBytes(out.path() / "live.bin");
      if (c.sameSize)
        EXPECT_EQ(entry, Bytes(noise.size(), 1));
      else
        EXPECT_EQ(entry,
                  Bytes(noise.rbegin(), noise.rbegin() + static_cast<std::ptrdiff_t>(noise.size() / 2)));
      EXPECT_FALSE(fs::exists(live));
    }
    EXPECT_TRUE(TempFolderEmpty());
  }
  z.SetPassword("");
  z.Switch = swAdd;
}

TEST_F(ZipRun, AnExcludedSourceDoesNotPushAnotherOffItsStoredName) {
  const fs::path a = dir.path() / "a" / "docs", b = dir.path() / "b" / "docs";
  WriteFileText(a / "report.txt", "first source");
  WriteFileText(b / "report.txt", "second source");
  z.SetStoredDirNames(sdRelativeStoreStart);
  z.SetFileSpec({(a / "*.*").string(), (b / "*.*").string()});
  z.SetExcludeSpec({(a / "report.txt").string()});
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(RunQuiet("unzip -Z1 " + ShellQuote(zip.string()) + " | grep -qx docs/report.txt"), 0);
}

// Whether a folder's tree holds files is learnt in the one walk, so a deep
// tree of empty folders costs no more than its size.
TEST_F(ZipRun, DeepEmptyFoldersAreStoredInOneWalk) {
  fs::path deep = src / "deep";
  fs::create_directories(deep);
  for (int i = 0; i < 1000; ++i) fs::create_directory(deep /= "d");
  fs::create_directories(src / "sub" / "holds" / "nothing");
  WriteFileText(src / "full" / "inner" / "f.txt", "f");
  z.StoreEmptySubDirs = true;
  // The processor time the run takes, so that other work on the machine does not count.
  const std::clock_t start = std::clock();
  EXPECT_EQ(Run(), 5 + 1001 + 2);  // files, deep/ and its 1,000 levels, holds/ and nothing/
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 1.0 * quorvel::test::kSlowdown);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(Run7zTest(zip.string()), 0);
  EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
  const ToolResult names = RunTool("unzip -Z1 " + ShellQuote(zip.string()));
  EXPECT_NE(names.output.find("sub/holds/nothing/\n"), std::string::npos);
  EXPECT_EQ(names.output.find("full/\n"), std::string::npos);  // its tree holds a file
  EXPECT_EQ(names.output.find("full/inner/\n"), std::string::npos);
  EXPECT_EQ(names.output.find("sub/\n"), std::string::npos);
}

namespace {

// Sets a file's modification time to the nanosecond.
void SetModified(const fs::path& p, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

// New entries carry the modification time at full precision in UTC (the NTFS
// time block), and change detection compares it: neither a same-size edit
// within the DOS stamp's 2 seconds nor one an hour later across the
// daylight-saving fall-back (the same local wall-clock time) keeps a stale entry.
TEST_F(ZipRun, SameSizeEditsWithinOneDosStampAreSeen) {
  struct Retz {
    ~Retz() { ::tzset(); }
  } retz;
  EnvGuard env;
  env.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");  // Europe/Berlin's rule
  ::tzset();
  ASSERT_EQ(Run(), 4);
  struct Case {
    const char* what;
    timespec first, second;
  } cases[] = {
      {"within two seconds", {1780308000, 100000000}, {1780308000, 900000000}},
      {"across the fall-back hour", {1792888200, 0}, {1792891800, 0}},  // 02:30 CEST, then 02:30 CET
  };
  const fs::path b = src / "b.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(LocalDosDateTime(c.first.tv_sec), LocalDosDateTime(c.second.tv_sec));
    WriteFileText(b, "one");
    SetModified(b, c.first.tv_sec, c.first.tv_nsec);
    EXPECT_EQ(Run(), 1);
    WriteFileText(b, "two");
    SetModified(b, c.second.tv_sec, c.second.tv_nsec);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Run(), 0);  // and once stored, the time compares equal
    EXPECT_EQ(errors, std::vector<int>{E_NOTHINGTODO});
    TempDir out;
    ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
    EXPECT_EQ(ReadFileBytes(out.path() / "b.txt"), (Bytes{'t', 'w', 'o'}));
  }
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(Run7zTest(zip.string()), 0);
  EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
}
