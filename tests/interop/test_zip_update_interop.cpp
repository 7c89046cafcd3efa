// TZip updating archives that carry more than entries: a self-extractor's
// program in front of the archive, and archive and entry comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

// Holds a source tree of two files; z is the writer under test, and SetUpWriter points it at the
// tree and an archive before each Compress.
struct ZipUpdateInterop : ::testing::Test {
  TempDir dir;
  fs::path src;
  std::vector<int> errors;
  TZip z;

  void SetUp() override {
    src = dir.path() / "src";
    WriteFileText(src / "readme.txt", std::string(3000, 'r'));
    WriteFileText(src / "sub" / "data.txt", "some data");
  }
  // Our own archive of the source tree.
  void ZipTree(const fs::path& zip) {
    // A separate writer and error list, so the archive made here leaves no state in z; the tree
    // holds exactly two files when this is called.
    TZip first;
    std::vector<int> firstErrors;
    SetUpWriter(first, src, zip, firstErrors);
    ASSERT_EQ(first.Compress(), 2);
  }
  void ExpectToolsPass(const fs::path& zip) {
    EXPECT_EQ(RunUnzipTest(zip.string()), 0);
    EXPECT_EQ(Run7zTest(zip.string()), 0);
    EXPECT_EQ(RunPythonTestzip(zip.string()), 0);
  }
};

}  // namespace

TEST_F(ZipUpdateInterop, SelfExtractorKeepsItsProgramAndOffsets) {
  const Bytes stub = ReadFileBytes("/bin/true");
  ASSERT_GT(stub.size(), 1000u);
  // Offsets counted from the archive's start (a plain concatenation), and
  // offsets counted from the file's start (zip -A adjusts them).
  for (const bool adjusted : {false, true}) {
    SCOPED_TRACE(adjusted ? "adjusted offsets" : "offsets behind the program");
    // Both files and added.txt are removed at the start of each pass, so ZipTree again writes just
    // two entries.
    const fs::path plain = dir.path() / "plain.zip", sfx = dir.path() / "tool.run";
    fs::remove(plain);
    fs::remove(sfx);
    fs::remove(src / "added.txt");
    ZipTree(plain);
    // The self-extractor is the program's bytes followed by the whole archive, with no other
    // change.
    Bytes whole = stub;
    const Bytes archive = ReadFileBytes(plain);
    whole.insert(whole.end(), archive.begin(), archive.end());
    WriteFileBytes(sfx, whole);
    // Execute permission lets the file run as a program at the end of the pass.
    fs::permissions(sfx, fs::perms::owner_all);
    if (adjusted) {
      // zip -A rewrites the offsets to count from the file's start, the second layout the update
      // must keep.
      ASSERT_EQ(RunQuiet("zip -qA " + ShellQuote(sfx.string())), 0);
    }

    WriteFileText(src / "added.txt", "a new file");
    errors.clear();
    // errors is cleared first, so the check below sees only this pass's errors.
    SetUpWriter(z, src, sfx, errors);
    // Only added.txt is new, so the update writes one entry.
    EXPECT_EQ(z.Compress(), 1);
    EXPECT_TRUE(errors.empty());
    const Bytes after = ReadFileBytes(sfx);
    ASSERT_GT(after.size(), stub.size());
    // The program's bytes must stay unchanged at the front of the file.
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), after.begin()));
    ExpectToolsPass(sfx);
    TempDir out;
    ASSERT_EQ(RunPythonExtract(sfx.string(), out.path().string()), 0);
    EXPECT_EQ(ReadFileBytes(out.path() / "added.txt"), ReadFileBytes(src / "added.txt"));
    EXPECT_EQ(ReadFileBytes(out.path() / "sub" / "data.txt"), ReadFileBytes(src / "sub" / "data.txt"));
    EXPECT_EQ(RunQuiet(ShellQuote(sfx.string())), 0);  // the program still runs

    // A second run keeps the program too, and a deletion of every entry
    // leaves the program and an empty archive.
    WriteFileText(src / "added.txt", "changed");
    // Moves the modification time 10 seconds on, so the file is newer than its entry.
    fs::last_write_time(src / "added.txt", fs::last_write_time(src / "added.txt") + std::chrono::seconds(10));
    EXPECT_EQ(z.Compress(), 1);
    ExpectToolsPass(sfx);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), ReadFileBytes(sfx).begin()));
    // Delete mode with the spec * removes all three entries: readme.txt, sub/data.txt and
    // added.txt.
    z.Switch = swDelete;
    z.SetFileSpec({"*"});
    EXPECT_EQ(z.Compress(), 3);
    // 22 bytes is the size of an end-of-central-directory record with no comment, so nothing but
    // the program and that record is left.
    EXPECT_EQ(fs::file_size(sfx), stub.size() + 22);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), ReadFileBytes(sfx).begin()));
    // Back to add mode, so the next pass updates rather than deletes.
    z.Switch = swAdd;
  }
}

TEST_F(ZipUpdateInterop, UpdateKeepsTheArchiveComment) {
  const fs::path zip = dir.path() / "commented.zip";
  ZipTree(zip);
  ASSERT_EQ(RunQuiet("echo 'weekly backup of the docs' | zip -qz " + ShellQuote(zip.string())), 0);
  WriteFileText(src / "added.txt", "a new file");
  SetUpWriter(z, src, zip, errors);
  EXPECT_EQ(z.Compress(), 1);
  ExpectToolsPass(zip);
  // Python exits with 0 only when the archive comment equals the text, so the update must have
  // kept it.
  EXPECT_EQ(RunQuiet(Python3() +
                     " -c \"import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).comment != "
                     "b'weekly backup of the docs')\" " +
                     ShellQuote(zip.string())),
            0);
}

TEST_F(ZipUpdateInterop, AFolderInTheNameOfAFileReplacesItsEntries) {
  // A file that became a folder, and a folder that became a file: the update leaves out the entries
  // the new one took the place of, says so, and every tool restores the new data.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before, after;  // files below src
    std::vector<std::string> gone;                                   // entries told as deleted
  };
  const Case cases[] = {
      {"a file became a folder", {{"x", "old file"}}, {{"x/in.txt", "new inside"}}, {"x"}},
      {"a folder became a file",
       {{"x/in.txt", "old inside"}, {"x/deep/more.txt", "old deeper"}},
       {{"x", "new file"}},
       {"x/deep/more.txt", "x/in.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run;
    const fs::path tree = run.path() / "src", zip = run.path() / "backup.zip";
    for (const auto& [name, text] : c.before) WriteFileText(tree / name, text);
    {
      TZip first;
      std::vector<int> firstErrors;
      SetUpWriter(first, tree, zip, firstErrors);
      ASSERT_EQ(first.Compress(), int(c.before.size()));
    }
    // Removes x whether it is a file or a folder, then the new shape is written.
    fs::remove_all(tree / "x");
    for (const auto& [name, text] : c.after) WriteFileText(tree / name, text);
    TZip second;
    std::vector<int> secondErrors;
    SetUpWriter(second, tree, zip, secondErrors);
    std::vector<std::string> deleted;
    // Collects each name the writer reports as deleted; they are sorted before the check, so their
    // order does not matter.
    second.OnDeleteFile = [&](TObject*, const std::string& name, int, int) { deleted.push_back(name); };
    ASSERT_EQ(second.Compress(), int(c.after.size()));
    EXPECT_TRUE(secondErrors.empty());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, c.gone);

    ExpectToolsPass(zip);
    const fs::path byUnzip = run.path() / "unzip", by7z = run.path() / "7z", byUs = run.path() / "ours";
    // Input from /dev/null gives unzip no answer to any prompt, and -o overwrites without asking.
    ASSERT_EQ(RunQuiet("unzip -qq -o " + ShellQuote(zip.string()) + " -d " + ShellQuote(byUnzip.string()) +
                       " </dev/null"),
              0);
    ASSERT_EQ(RunQuiet("7z x -y -bd -o" + ShellQuote(by7z.string()) + " " + ShellQuote(zip.string())), 0);
    UnzipRun ours;
    EXPECT_EQ(ours.Extract(zip, byUs), int(c.after.size()));
    for (const fs::path& out : {byUnzip, by7z, byUs}) {
      SCOPED_TRACE(out.filename().string());
      std::map<std::string, std::string> restored;
      for (const auto& [name, file] : ReadTree(out))
        restored[name] = std::string(file.data.begin(), file.data.end());
      std::map<std::string, std::string> expected(c.after.begin(), c.after.end());
      // Drops the names that end in '/' (folder entries), since the expected map lists files only;
      // erase returns the next iterator.
      for (auto it = restored.begin(); it != restored.end();)
        it = it->first.back() == '/' ? restored.erase(it) : ++it;
      EXPECT_EQ(restored, expected);
    }
  }
}
