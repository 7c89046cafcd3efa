/*
 * Tests the file scanner: how a spec of path masks is split into groups by folder, walked,
 * filtered by attribute and reported through callbacks, and how the sorted file list it fills
 * behaves; the writer's reporting of scan skips is tested last. RunScan hooks the OnScanSkip,
 * OnRootDirChange and OnFinished callbacks into a ScanResult, calls Scan, then reads the accepted
 * entries from FilesList. The ScanTree fixture builds a tree of awkward entries and locks one
 * folder. ScanAsUnprivileged runs the scan as a user those permissions hold back and carries the
 * result back as text. ScanSpecTree builds two small folders, A and B, for the grouping, order and
 * cancel tests.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "UnprivilegedRun.h"
#include "base/plmPaths.h"
#include "fs/plmFileScan.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileText;

// Everything one scan reports, as RunScan gathers it; a count or size still at -1 shows that
// OnFinished never fired.
struct ScanResult {
  std::vector<std::string> found;            // full paths of the accepted files, sorted
  // Keyed by path, so a path skipped twice keeps only its last reason.
  std::map<std::string, TScanSkip> skipped;  // path -> reason
  std::vector<std::string> roots;            // OnRootDirChange, in order
  int finishedCount = -1;
  int64_t finishedSize = -1;
};

// The callbacks are set before Scan because the scanner reports through them while it walks; they
// capture r by reference and write straight into the result.
ScanResult RunScan(TplmFileScan& scan) {
  ScanResult r;
  scan.OnScanSkip = [&](TObject*, const std::string& path, TScanSkip reason, const std::string&) {
    r.skipped[path] = reason;
  };
  scan.OnRootDirChange = [&](TObject*, const std::string& dir) { r.roots.push_back(dir); };
  scan.OnFinished = [&](TObject*, int count, int64_t size) {
    r.finishedCount = count;
    r.finishedSize = size;
  };
  scan.Scan();
  // Entries with an empty FileName are not counted as found files; sorting makes the comparisons
  // independent of walk order.
  for (int i = 0; i < scan.FilesList().Count(); ++i) {
    const TFileObject& o = scan.FilesList().Items(i);
    if (!o.FileName.empty()) r.found.push_back(o.FilePath + o.FileName);
  }
  std::sort(r.found.begin(), r.found.end());
  return r;
}

// One scan of the given spec lines, with every other setting left at the scanner's defaults.
ScanResult ScanSpec(const std::vector<std::string>& spec) {
  TplmFileScan scan;
  scan.SetFileSpec(spec);
  return RunScan(scan);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The fixture tree of the scanner: dot folders, a link loop, a link to a file, a broken link, a
// FIFO, a socket, an unreadable folder, names in UTF-8, in Latin-1 and with mask characters.
class ScanTree : public ::testing::Test {
 protected:
  // root ends in a slash so that paths are built by concatenation. The temp folder is opened to
  // 0755 so that the unprivileged user can enter it.
  void SetUp() override {
    root = tmp.path().string() + "/";
    fs::permissions(tmp.path(), fs::perms(0755));
    WriteFileText(root + "a.txt", "aaaa");
    WriteFileText(root + "B.TXT", "bb");
    WriteFileText(root + ".profile", "p");
    WriteFileText(root + ".config/app/conf.ini", "c");
    WriteFileText(root + "sub/deep.txt", "deep");
    WriteFileText(root + "caf\xc3\xa9.txt", "utf8");
    WriteFileText(root + "\xe9t\xe9.txt", "latin1");
    WriteFileText(root + "[2020] report.pdf", "pdf");
    fs::create_directories(root + "sub/empty");
    fs::create_symlink("..", root + "sub/loop");
    fs::create_symlink("a.txt", root + "link_to_file");
    fs::create_symlink("missing", root + "broken");
    ASSERT_EQ(mkfifo((root + "fifo").c_str(), 0644), 0);
    MakeSocket(root + "sock");
    WriteFileText(root + "locked/secret.txt", "s");
    // Every real folder gets 0755 before locked is closed, so the unprivileged user can walk
    // everything but locked; links are skipped because fs::permissions follows them and would
    // change their targets.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      if (e.is_symlink()) continue;
      if (e.is_directory()) fs::permissions(e.path(), fs::perms(0755));
    }
    // locked loses all permissions last; TearDown gives them back so that TempDir can delete its
    // contents.
    fs::permissions(root + "locked", fs::perms::none);
  }
  void TearDown() override { fs::permissions(root + "locked", fs::perms(0755)); }

  // Binding an AF_UNIX socket to a path leaves a socket file there even after close, which is all
  // the tree needs. The path plus its NUL must fit sun_path, hence the size check before strcpy.
  void MakeSocket(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(s);
  }

  TempDir tmp;
  std::string root;
};

// Runs the scan as a user that the folder permissions hold back.
ScanResult ScanAsUnprivileged(const std::vector<std::string>& spec) {
  // The result crosses back as text: the count line, the size line, then one line per found file
  // prefixed F and one per skip prefixed S, followed by the reason as a single digit and then the
  // path. Reading line[1] - '0' works only while every TScanSkip value is below 10.
  const std::optional<std::string> text = quorvel::test::RunUnprivileged([&spec] {
    const ScanResult r = ScanSpec(spec);
    std::ostringstream out;
    out << r.finishedCount << '\n' << r.finishedSize << '\n';
    for (const auto& f : r.found) out << "F" << f << '\n';
    for (const auto& [p, why] : r.skipped) out << "S" << static_cast<int>(why) << p << '\n';
    return out.str();
  });
  // If the run fails, the text is empty, count and size stay at -1 and both lists stay empty, so
  // the checks that follow fail as well.
  EXPECT_TRUE(text.has_value()) << "the unprivileged scan failed";
  ScanResult r;
  std::istringstream in(text.value_or(""));
  std::string line;
  std::getline(in, line);
  r.finishedCount = line.empty() ? -1 : std::stoi(line);
  std::getline(in, line);
  r.finishedSize = line.empty() ? -1 : std::stoll(line);
  while (std::getline(in, line)) {
    if (line[0] == 'F') r.found.push_back(line.substr(1));
    if (line[0] == 'S') r.skipped[line.substr(2)] = static_cast<TScanSkip>(line[1] - '0');
  }
  return r;
}

TEST_F(ScanTree, WalksDotFoldersAndSkipsWhatCannotBeBackedUp) {
  // Unprivileged, so that locked really cannot be read; a privileged scan could enter it.
  const ScanResult r = ScanAsUnprivileged({root + "*.*"});
  const std::vector<std::string> expected = Sorted({
      root + "a.txt", root + "B.TXT", root + ".profile", root + ".config/app/conf.ini", root + "sub/deep.txt",
      root + "caf\xc3\xa9.txt", root + "\xe9t\xe9.txt", root + "[2020] report.pdf",
      root + "link_to_file",  // the file it points to
  });
  EXPECT_EQ(r.found, expected);
  // Worked sum: a.txt 4, B.TXT 2, .profile 1, conf.ini 1, deep.txt 4, the UTF-8 name 4, the
  // Latin-1 name 6, the pdf 3, and link_to_file 4, the size of a.txt.
  EXPECT_EQ(r.finishedCount, 9);
  EXPECT_EQ(r.finishedSize, 4 + 2 + 1 + 1 + 4 + 4 + 6 + 3 + 4);
  // The locked folder is reported once under its own path with a trailing slash; secret.txt inside
  // it is neither found nor listed. The empty folder sub/empty adds no entry.
  const std::map<std::string, TScanSkip> skipped = {
      {root + "sub/loop", TScanSkip::FolderLink},      {root + "broken", TScanSkip::BrokenLink},
      {root + "fifo", TScanSkip::SpecialFile},         {root + "sock", TScanSkip::SpecialFile},
      {root + "locked/", TScanSkip::UnreadableFolder},
  };
  EXPECT_EQ(r.skipped, skipped);
}

TEST_F(ScanTree, MasksMatchWithoutRegardToAsciiCase) {
  // This runs as the test's own user, who may be able to read locked, so entries under it are
  // dropped. *.TXT takes a.txt and B.TXT and both non-ASCII names, but not .profile or conf.ini.
  std::vector<std::string> found = ScanSpec({root + "*.TXT"}).found;
  std::erase_if(found, [&](const std::string& f) { return f.rfind(root + "locked/", 0) == 0; });
  EXPECT_EQ(found, Sorted({root + "a.txt", root + "B.TXT", root + "sub/deep.txt", root + "caf\xc3\xa9.txt",
                           root + "\xe9t\xe9.txt"}));
  // This mask compares raw bytes, so it matches the UTF-8 name but not the Latin-1 one.
  const ScanResult r = ScanSpec({root + "*\xc3\xa9*"});
  EXPECT_EQ(r.found, std::vector<std::string>{root + "caf\xc3\xa9.txt"});
}

TEST_F(ScanTree, SingleFileLinesAreTakenLiterallyAndABadMaskEndsOnlyItsLine) {
  // The bracketed pdf name is a single file and is taken as written; x[* is a bad mask and is
  // skipped under its full line, while the line after it is still scanned.
  const ScanResult r = ScanSpec({root + "[2020] report.pdf", root + "sub/x[*", root + "sub/deep.txt"});
  EXPECT_EQ(r.found, Sorted({root + "[2020] report.pdf", root + "sub/deep.txt"}));
  ASSERT_EQ(r.skipped.count(root + "sub/x[*"), 1u);
  EXPECT_EQ(r.skipped.at(root + "sub/x[*"), TScanSkip::InvalidMask);
}

TEST_F(ScanTree, LinkToAFileReportsTheTargetsSizeAndAttributes) {
  // a.txt is made read-only so that the link and its target should both carry the same attribute
  // word.
  fs::permissions(root + "a.txt", fs::perms(0444));
  TplmFileScan scan;
  scan.SetFileSpec({root + "link_to_file", root + "a.txt"});
  ScanResult r = RunScan(scan);
  ASSERT_EQ(scan.FilesList().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(scan.FilesList().Items(i).Size(), 4);
    EXPECT_EQ(scan.FilesList().Items(i).Attr, 0x21u);  // archive + read-only
    EXPECT_NE(scan.FilesList().Items(i).DosDateTime, 0u);
  }
}

// A file is taken only when IsAttrIncluded holds and IsAttrExcluded does not; the table pins which
// attribute words pass with an empty exclusion set.
TEST(FileScan, AttributeTests) {
  TplmFileScan scan;
  scan.SetAttributesEx({});  // the backup writer's setting
  struct Case {
    uint32_t attr;
    bool taken;
  };
  const Case cases[] = {{0x20, true}, {0x80, true},  {0x21, true},  {0x2000, true}, {0x22, true},
                        {0, true},    {0x02, false}, {0x04, false}, {0x06, false},  {0x100, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(scan.IsAttrIncluded(c.attr) && !scan.IsAttrExcluded(c.attr), c.taken) << std::hex << c.attr;
  }
  scan.SetAttributesEx({fsReparsePoints});  // the scanner's own default
  EXPECT_TRUE(scan.IsAttrExcluded(0x420));
  // SetAttribute switches the inclusion of one attribute on or off, seen here through the
  // directory bit 0x10.
  scan.SetAttribute(fsDirectory, true);
  EXPECT_TRUE(scan.IsAttrIncluded(0x10));
  scan.SetAttribute(fsDirectory, false);
  EXPECT_FALSE(scan.IsAttrIncluded(0x10));
}

class ScanSpecTree : public ::testing::Test {
 protected:
  // A gets five one-byte files, three at top level and two in sub; B gets one two-byte y.txt. Both
  // paths end in a slash.
  void SetUp() override {
    a = tmp.path().string() + "/A/";
    b = tmp.path().string() + "/B/";
    for (const char* n : {"x.txt", "y.txt", "z.doc", "sub/x.txt", "sub/w.doc"}) WriteFileText(a + n, "1");
    WriteFileText(b + "y.txt", "22");
  }
  TempDir tmp;
  std::string a, b;
};

TEST_F(ScanSpecTree, LinesOfOneFolderFormOneGroup) {
  struct Case {
    std::vector<std::string> spec;
    size_t groups;
    size_t files;
  };
  const Case cases[] = {
      {{"*.*", "x.txt"}, 1, 5},    // the star covers the single name
      {{"x.txt", "*.txt"}, 1, 3},  // the new mask covers the old one
      {{"x.txt", "z.doc"}, 1, 3},  // two masks in one group (x.txt found twice: here and in sub)
      {{"x.txt", "../B/y.txt"}, 2, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> spec;
    for (const auto& s : c.spec) spec.push_back(a + s);
    const ScanResult r = ScanSpec(spec);
    EXPECT_EQ(r.roots.size(), c.groups) << c.spec[0] << " " << c.spec[1];
    EXPECT_EQ(r.found.size(), c.files) << c.spec[0] << " " << c.spec[1];
  }
  // Folders compare byte for byte: another spelling is another folder.
  fs::create_directory_symlink(a, tmp.path() / "a");
  // The link a points to A, but folders are compared as written, so the two lines make two roots,
  // each in its own spelling with a trailing slash.
  const ScanResult r = ScanSpec({a + "x.txt", tmp.path().string() + "/a/y.txt"});
  EXPECT_EQ(r.roots, (std::vector<std::string>{a, tmp.path().string() + "/a/"}));
}

TEST_F(ScanSpecTree, GroupsAreWalkedInOrderAndTheSpecIsConsumed) {
  TplmFileScan scan;
  std::vector<std::string> recursed;
  scan.OnRecurseDir = [&](TObject*, const std::string& d) { recursed.push_back(d); };
  // The blank line makes no group; B comes first because groups follow spec order.
  scan.SetFileSpec({b + "*.*", "  \t", a + "*.doc"});
  const ScanResult r = RunScan(scan);
  EXPECT_EQ(r.roots, (std::vector<std::string>{b, a}));
  EXPECT_EQ(r.found, Sorted({b + "y.txt", a + "z.doc", a + "sub/w.doc"}));
  // OnRecurseDir fires for each folder entered, the roots included; B has no subfolder, so only
  // A/sub/ follows.
  EXPECT_EQ(recursed, (std::vector<std::string>{b, a, a + "sub/"}));
  // Scanning consumes the spec and leaves RootDir at the folder of the last group, so a second run
  // walks nothing.
  EXPECT_TRUE(scan.FileSpec().empty());
  EXPECT_EQ(scan.RootDir(), a);
  EXPECT_EQ(RunScan(scan).finishedCount, 0);  // nothing left to walk
}

TEST_F(ScanSpecTree, WithoutRecursionOnlyTheFolderItself) {
  TplmFileScan scan;
  // Without recursion, A/sub/x.txt is not reached.
  scan.SetRecurseDirs(false);
  scan.SetFileSpec({a + "x.txt"});
  EXPECT_EQ(RunScan(scan).found, std::vector<std::string>{a + "x.txt"});
}

TEST_F(ScanSpecTree, MaskListModeAndMissingRoot) {
  TplmFileScan scan;
  scan.SetRootDir(a);
  // Mask-list mode: one root plus a comma-separated mask list, with the spaces around each mask
  // ignored.
  scan.SetFileMask(" *.doc , y* ");
  ScanResult r = RunScan(scan);
  EXPECT_EQ(r.found, Sorted({a + "z.doc", a + "sub/w.doc", a + "y.txt"}));
  EXPECT_EQ(scan.FileMask(), " *.doc , y* ");  // the mask-list mode leaves its settings alone
  // SetRootDir adds the slash even for a folder that does not exist; scanning it reports zero
  // files, zero bytes and no root change.
  scan.SetRootDir(tmp.path().string() + "/nowhere");
  EXPECT_EQ(scan.RootDir(), tmp.path().string() + "/nowhere/");
  r = RunScan(scan);
  EXPECT_EQ(r.finishedCount, 0);
  EXPECT_EQ(r.finishedSize, 0);
  EXPECT_TRUE(r.roots.empty());
}

TEST_F(ScanSpecTree, CountOnlyRejectingHookAndCancel) {
  {
    TplmFileScan scan;
    int events = 0;
    // With the list switched off, the count and the byte total (five one-byte files) are still
    // reported, but no entry is stored and OnScanFile never fires.
    scan.SetUpdateList(false);
    scan.OnScanFile = [&](TObject*, const std::string&, int, int64_t) { ++events; };
    scan.SetFileSpec({a + "*.*"});
    const ScanResult r = RunScan(scan);
    EXPECT_EQ(r.finishedCount, 5);
    EXPECT_EQ(r.finishedSize, 5);
    EXPECT_EQ(scan.FilesList().Count(), 0);
    EXPECT_EQ(events, 0);
  }
  {
    TplmFileScan scan;
    // A hook that returns false rejects every file, so none is counted.
    scan.FileFoundHook = [](TObject*, const std::string&, const TFindData&, void*) { return false; };
    scan.SetFileSpec({a + "*.*"});
    const ScanResult r = RunScan(scan);
    EXPECT_EQ(r.finishedCount, 0);
    EXPECT_EQ(r.finishedSize, 0);
  }
  {
    bool ownerFlag = true;  // a scan's start clears the owner's flag
    TplmFileScan scan;
    scan.CancelFlagPtr = &ownerFlag;
    // Cancelling from the second file's event stops the walk there. ownerFlag ends true although
    // the start cleared it, so CancelScan writes through CancelFlagPtr.
    scan.OnScanFile = [&](TObject*, const std::string&, int count, int64_t) {
      if (count == 2) scan.CancelScan();
    };
    scan.SetFileSpec({a + "*.*", b + "*.*"});
    const ScanResult r = RunScan(scan);
    EXPECT_EQ(r.finishedCount, 2);
    EXPECT_TRUE(ownerFlag);
    EXPECT_EQ(r.roots.size(), 1u);  // the second group is not started
  }
}

TEST_F(ScanSpecTree, SortedListsAndSameNameOrder) {
  TplmFileScan scan;
  // By name, w.doc comes first, followed by the two x.txt entries.
  scan.SetSorted(soByName);
  scan.SetFileSpec({a + "*.*"});
  RunScan(scan);
  std::vector<std::string> names;
  for (int i = 0; i < scan.FilesList().Count(); ++i) {
    names.push_back(scan.FilesList().Items(i).FilePath + scan.FilesList().Items(i).FileName);
  }
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], a + "sub/w.doc");
  // The two x.txt: the one found later goes first.
  EXPECT_EQ(ExtractFileName(names[1]), "x.txt");
  EXPECT_EQ(ExtractFileName(names[2]), "x.txt");
  int finished = 0;
  scan.OnFinished = [&](TObject*, int, int64_t) { ++finished; };
  // Changing the key of a filled list re-sorts it and fires OnFinished once; by path, the files of
  // A/ come before those of A/sub/.
  scan.SetSorted(soByPath);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(scan.FilesList().Items(0).FilePath, a);
}

TEST(FilesList, InsertPositionAndSortKeys) {
  TFilesList list;
  list.SetSortKey(soByName);
  // The 64-bit size is split into SizeLow and SizeHigh; AddFileObject returns the index at which
  // the entry was placed.
  auto add = [&](const char* name, const char* path, int64_t size, uint32_t time) {
    auto o = std::make_unique<TFileObject>();
    o->FileName = name;
    o->FilePath = path;
    o->SizeLow = static_cast<uint32_t>(size);
    o->SizeHigh = static_cast<uint32_t>(size >> 32);
    o->DosDateTime = time;
    return list.AddFileObject(std::move(o));
  };
  EXPECT_EQ(add("b.txt", "/1/", 5, 0x80000000u), 0);
  // A.doc sorts before b.txt by name, so it goes to index 0; B.TXT matches b.txt apart from case
  // and is placed before it, at index 1.
  EXPECT_EQ(add("A.doc", "/2/", 3LL << 32, 1), 0);
  EXPECT_EQ(add("B.TXT", "/3/", 1, 2), 1);  // equal names: the new one goes first
  EXPECT_EQ(list.Items(1).FilePath, "/3/");
  list.SetSortKey(soBySize);
  EXPECT_EQ(list.Items(2).FileName, "A.doc");  // sizes beyond 32 bits order by their full value
  list.SetSortKey(soByTime);
  EXPECT_EQ(list.Items(0).FileName, "b.txt");  // DOS stamps compare as signed numbers
  list.SetSortKey(soByType);
  EXPECT_EQ(list.Items(0).FileName, "A.doc");
  // Index 7 is past the end, so the count still drops only by the one valid delete.
  list.DeleteFileObject(7);
  list.DeleteFileObject(0);
  EXPECT_EQ(list.Count(), 2);
}

// With IncludeDirEntries and the directory attribute switched on, the hook also receives folders,
// each under its own path and with TreeHoldsNoFiles set.
TEST_F(ScanSpecTree, FolderEntriesReachTheHookWithTheirOwnPath) {
  fs::create_directories(a + "sub/empty");
  fs::create_directories(a + "hollow/deeper");
  const std::string bare = tmp.path().string() + "/bare/";
  fs::create_directories(bare);
  using Folders = std::map<std::string, bool>;  // folder -> its tree holds no files
  struct Case {
    bool recurse;
    Folders expected;
  } cases[] = {
      {true,
       {{a, false},
        {a + "sub/", false},
        {a + "sub/empty/", true},
        {a + "hollow/", true},
        {a + "hollow/deeper/", true},
        {bare, true}}},
      {false, {{a, false}, {a + "sub/", false}, {a + "hollow/", true}, {bare, true}}},
  };
  // Without recursion, the second-level folders sub/empty and hollow/deeper are not offered, yet
  // hollow/ is still marked as empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recurse ? "recursing" : "one level");
    TplmFileScan scan;
    Folders folders;
    scan.IncludeDirEntries = true;
    scan.SetRecurseDirs(c.recurse);
    scan.SetAttribute(fsDirectory, true);
    scan.FileFoundHook = [&](TObject*, const std::string& folder, const TFindData& d, void*) {
      if (d.IsDirectory()) {
        // emplace returns false when a folder is already in the map, which catches a folder
        // offered twice.
        EXPECT_TRUE(folders.emplace(folder, d.TreeHoldsNoFiles).second) << folder;  // offered once
      }
      return true;
    };
    scan.SetFileSpec({a + "*.*", bare + "*.*"});
    RunScan(scan);
    EXPECT_EQ(folders, c.expected);
  }
}

}  // namespace
}  // namespace plm

namespace plm {
namespace {

// The writer reports what its scan could not take: a source line with an invalid mask and a folder
// that cannot be listed; the rest of the backup goes on.
TEST(FileScanInWriter, SkipsAreReportedAsErrors) {
  // Compress still returns 1 because src/a.txt is written; the bad mask is reported under its line
  // and the missing folder under its path with a slash.
  test::TempDir tmp;
  const std::string root = tmp.path().string() + "/";
  test::WriteFileText(root + "src/a.txt", "a");
  TZip z;
  std::vector<std::pair<std::string, int>> errors;
  z.OnError = [&](TObject*, const std::string& file, const std::string&, const std::string&, int code) {
    errors.push_back({file, code});
  };
  z.SetArchiveFile(root + "out.zip");
  z.SetFileSpec({root + "src/*.*", root + "src/x[*", root + "missing/*.*"});
  EXPECT_EQ(z.Compress(), 1);
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{root + "src/x[*", E_INVALIDNAME},
                                                              {root + "missing/", E_OPEN}}));
}

}  // namespace
}  // namespace plm
