// Two sources whose files would be stored under one name: both reach the archive, and an
// incremental run keeps them apart as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "toolRun.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileText;

TEST(StoredNamesInterop, TwoSourcesWithOneStoredNameKeepBoth) {
  TempDir dir;
  const fs::path a = dir.path() / "a" / "docs", b = dir.path() / "b" / "docs";
  WriteFileText(a / "report.txt", "first source");
  WriteFileText(b / "report.txt", "second source, other text");
  const fs::path zip = dir.path() / "backup.zip";

  for (int run = 0; run < 2; ++run) {
    TZip z;
    std::vector<int> errors;
    z.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
      errors.push_back(code);
    };
    z.SetArchiveFile(zip.string());
    z.SetStoredDirNames(sdRelativeStoreStart);                    // the backup run's mode: "docs/" is kept
    z.SetFileSpec({(a / "*.*").string(), (b / "*.*").string()});  // stored relative to each folder
    const int compressed = z.Compress();
    if (run == 0) {
      EXPECT_EQ(compressed, 2);
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(compressed, 0);  // nothing changed: both entries are kept as they are
    }
  }
  ASSERT_EQ(test::RunUnzipTest(zip.string()), 0);
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(test::RunPythonExtract(zip.string(), out.string()), 0);
  const auto text = [](const fs::path& p) {
    const auto bytes = ReadFileBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(text(out / "docs" / "report.txt"), "first source");
  EXPECT_EQ(text(out / "docs" / "report (2).txt"), "second source, other text");
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "docs"), fs::directory_iterator{}), 2);
}

std::string Text(const fs::path& p) {
  const auto bytes = ReadFileBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// One incremental run of the rows a/docs/*.* and b/docs/*.*, replacing changed entries.
void UpdateRun(const fs::path& zip, const fs::path& root, TStoredDirNames mode) {
  TZip z;
  z.OnReplaceFile = [](TObject*, const std::string&, const std::string&, TDateTime, TDateTime, int64_t,
                       int64_t, int, int, bool& replace) { replace = true; };
  z.SetArchiveFile(zip.string());
  z.SetStoredDirNames(mode);
  z.SetFileSpec({(root / "a" / "docs" / "*.*").string(), (root / "b" / "docs" / "*.*").string()});
  z.Compress();
}

TEST(StoredNamesInterop, ANameNeverPassesToAnotherSourceFile) {
  // The file of the plain name is deleted, the numbered one changes: the next run writes the change
  // into the numbered entry and keeps the deleted file's only copy, in both relative modes.
  for (const TStoredDirNames mode : {sdRelativeStoreStart, sdRelative}) {
    SCOPED_TRACE(mode == sdRelative ? "relative" : "relative with the row's folder");
    TempDir dir;
    const fs::path a = dir.path() / "a" / "docs" / "x.txt", b = dir.path() / "b" / "docs" / "x.txt";
    WriteFileText(a, "the first row's file");
    WriteFileText(b, "the second row's file");
    const fs::path zip = dir.path() / "backup.zip";
    UpdateRun(zip, dir.path(), mode);
    fs::remove(a);
    WriteFileText(b, "the second row's file, changed since");
    UpdateRun(zip, dir.path(), mode);

    ASSERT_EQ(test::RunUnzipTest(zip.string()), 0);
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(test::RunPythonExtract(zip.string(), out.string()), 0);
    const fs::path docs = mode == sdRelative ? out : out / "docs";
    EXPECT_EQ(Text(docs / "x.txt"), "the first row's file");
    EXPECT_EQ(Text(docs / "x (2).txt"), "the second row's file, changed since");
    EXPECT_EQ(std::distance(fs::directory_iterator(docs), fs::directory_iterator{}), 2);
  }
}

// An archive whose entries record no source, of a set whose two rows store their files in one
// folder: an entry goes only to a file that has not changed since it was written (an archive of an
// earlier version, whose every entry learns its file in the next run that writes the archive).
// Another tool's entries, or a changed file, never pass to a file that may not be theirs: the files
// get numbered names, and the old entries stay.
TEST(StoredNamesInterop, EntriesWithoutSourcesGoOnlyToTheirUnchangedFiles) {
  TempDir dir;
  const fs::path zip = dir.path() / "backup.zip";
  const fs::path a = dir.path() / "a" / "docs", b = dir.path() / "b" / "docs";
  const auto read = [&] {
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);
    EXPECT_EQ(test::RunPythonExtract(zip.string(), out.string()), 0);
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(out / "docs"))
      files[e.path().filename().string()] = Text(e.path());
    return files;
  };

  // Written by this program, then rewritten without the records (as an earlier version wrote it).
  WriteFileText(a / "x.txt", "first");
  WriteFileText(b / "x.txt", "second");
  WriteFileText(a / "other.txt", "other");
  UpdateRun(zip, dir.path(), sdRelativeStoreStart);
  const fs::path bare = dir.path() / "bare.zip";
  ASSERT_EQ(
      test::RunQuiet(test::Python3() + " -c " +
                     test::ShellQuote("import sys,zipfile\n"
                                      "s=zipfile.ZipFile(sys.argv[1]);d=zipfile.ZipFile(sys.argv[2],'w')\n"
                                      "for i in s.infolist():\n"
                                      " b=s.read(i);i.extra=b'';d.writestr(i,b)\n"
                                      "d.close()\n") +
                     " " + test::ShellQuote(zip.string()) + " " + test::ShellQuote(bare.string())),
      0);
  fs::rename(bare, zip);
  WriteFileText(a / "new.txt", "new");  // the run writes the archive: the entries learn their files
  UpdateRun(zip, dir.path(), sdRelativeStoreStart);
  fs::remove(a / "x.txt");
  WriteFileText(b / "x.txt", "second, changed");
  UpdateRun(zip, dir.path(), sdRelativeStoreStart);
  EXPECT_EQ(
      read(),
      (std::map<std::string, std::string>{
          {"x.txt", "first"}, {"x (2).txt", "second, changed"}, {"other.txt", "other"}, {"new.txt", "new"}}));

  // Made by Info-ZIP zip, and the files differ from its entries.
  fs::remove_all(dir.path() / "a");
  fs::remove_all(dir.path() / "b");
  fs::remove(zip);
  const fs::path old = dir.path() / "old";
  WriteFileText(old / "docs" / "x.txt", "old first");
  WriteFileText(old / "docs" / "x (2).txt", "old second");
  ASSERT_EQ(test::RunQuiet("cd " + test::ShellQuote(old.string()) + " && zip -q -X -r " +
                           test::ShellQuote(zip.string()) + " docs/x.txt 'docs/x (2).txt'"),
            0);
  WriteFileText(a / "x.txt", "new first file");
  WriteFileText(b / "x.txt", "new second file");
  UpdateRun(zip, dir.path(), sdRelativeStoreStart);
  fs::remove(a / "x.txt");
  WriteFileText(b / "x.txt", "newer second");
  UpdateRun(zip, dir.path(), sdRelativeStoreStart);
  EXPECT_EQ(read(), (std::map<std::string, std::string>{{"x.txt", "old first"},
                                                        {"x (2).txt", "old second"},
                                                        {"x (3).txt", "new first file"},
                                                        {"x (4).txt", "newer second"}}));
}

}  // namespace
}  // namespace plm
