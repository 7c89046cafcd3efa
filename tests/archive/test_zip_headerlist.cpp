// Header-list editing: entry comments and the archive comment of an existing
// archive, judged by Python's zipfile and unzip; and the base class, which
// knows no format and refuses every editing operation.
#include <gtest/gtest.h>

#include <filesystem>

#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

// Python prints what it reads: the archive comment, then "name=comment" per
// entry in name order.
std::string PythonComments(const fs::path& zip) {
  const std::string code =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(z.comment.decode())\n"
      "for i in sorted(z.infolist(),key=lambda i:i.filename): print(i.filename+'='+i.comment.decode())\n";
  return RunTool(Python3() + " -c " + ShellQuote(code) + " " + ShellQuote(zip.string())).output;
}

struct HeaderList : ::testing::Test, WriterRun<TZip> {
  void SetUp() override {
    WriteFileText(src / "a.txt", std::string(4000, 'a'));
    WriteFileText(src / "b.txt", "bee");
    PrepareWriter("list.zip");
    ASSERT_EQ(z.Compress(), 2);
    errors.clear();
  }
};

// A writer of no format: the base class's editing operations.
class NoFormatWriter : public TCompressClass {
 protected:
  TEntryInfo GetEntryInfo(TCompressHeaderObj&, int) override { return {}; }
  void SetEntryInfo(std::vector<uint8_t>&, const TEntryInfo&) override {}
  bool ReadArchiveHeaders(TStream32&, TCompressHeaderObj&) override { return false; }
  bool WriteCentralDirectory(TStream32&, TCompressHeaderObj&) override { return false; }
  void WriteEmptyEnding(TStream32&) override {}
};

}  // namespace

TEST_F(HeaderList, EntryAndArchiveCommentsAreWrittenAndReadBack) {
  ASSERT_EQ(z.OpenHeaderList(), 2);
  std::string name, comment;
  int length = -1;
  z.GetHeaderItem(-1, name, length, comment);
  EXPECT_EQ(name, "");
  EXPECT_EQ(length, 0);
  z.GetHeaderItem(2, name, length, comment);  // past the end: empty as well
  EXPECT_EQ(name, "");
  z.GetHeaderItem(0, name, length, comment);
  const int b = name == "b.txt" ? 0 : 1;  // entries stand in the order the folder was read
  z.GetHeaderItem(b, name, length, comment);
  EXPECT_EQ(name, "b.txt");
  EXPECT_EQ(length, 0);

  z.SetHeaderItemData(5, "nowhere");  // outside the list: nothing
  z.SetHeaderItemData(b, "");         // the same comment: nothing
  EXPECT_FALSE(z.HeaderListModified());
  z.SetHeaderItemData(b, "three letters");
  EXPECT_TRUE(z.HeaderListModified());
  z.GetHeaderItem(b, name, length, comment);
  EXPECT_EQ(comment, "three letters");
  EXPECT_EQ(length, 13);
  EXPECT_TRUE(z.CloseHeaderList(true));
  EXPECT_FALSE(z.HeaderListModified());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(PythonComments(zip), "\na.txt=\nb.txt=three letters\n");
  EXPECT_TRUE(fs::is_empty(tmp));

  // The archive comment alone; the entry comment stays.
  ASSERT_EQ(z.OpenHeaderList(), 2);
  z.GetHeaderItem(b, name, length, comment);
  EXPECT_EQ(comment, "three letters");
  z.MainComment = "backup of the letters";
  EXPECT_TRUE(z.HeaderListModified());
  EXPECT_TRUE(z.CloseHeaderList(true));
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(PythonComments(zip), "backup of the letters\na.txt=\nb.txt=three letters\n");

  // An update run keeps both comments.
  WriteFileText(src / "c.txt", "sea");
  EXPECT_EQ(z.Compress(), 1);
  EXPECT_EQ(PythonComments(zip), "backup of the letters\na.txt=\nb.txt=three letters\nc.txt=\n");
}

TEST_F(HeaderList, NothingIsWrittenUnlessAskedAndChanged) {
  const Bytes before = ReadFileBytes(zip);
  const auto mtime = fs::last_write_time(zip);
  ASSERT_EQ(z.OpenHeaderList(), 2);
  z.SetHeaderItemData(0, "dropped");
  EXPECT_TRUE(z.CloseHeaderList(false));  // changed, but not to be written
  ASSERT_EQ(z.OpenHeaderList(), 2);
  EXPECT_TRUE(z.CloseHeaderList(true));  // to be written, but unchanged
  EXPECT_EQ(ReadFileBytes(zip), before);
  EXPECT_EQ(fs::last_write_time(zip), mtime);
  EXPECT_FALSE(z.HeaderListModified());  // no list open
  EXPECT_TRUE(errors.empty());
}

TEST_F(HeaderList, ArchivesThatCannotBeEditedAreLeftAlone) {
  // A missing archive: E_OPEN.
  z.SetArchiveFile((dir.path() / "missing.zip").string());
  EXPECT_EQ(z.OpenHeaderList(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_OPEN});

  // A file that is no ZIP archive: refused, untouched.
  const fs::path other = dir.path() / "notes.zip";
  WriteFileText(other, "plain text, not an archive at all");
  const Bytes text = ReadFileBytes(other);
  z.SetArchiveFile(other.string());
  errors.clear();
  EXPECT_EQ(z.OpenHeaderList(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_INVALIDARCTYPE});
  z.SetHeaderItemData(0, "x");
  EXPECT_TRUE(z.CloseHeaderList(true));
  EXPECT_EQ(ReadFileBytes(other), text);

  // An entry that is no longer where the directory says: the rewrite fails
  // and the archive stays.
  Bytes damaged = ReadFileBytes(zip);
  z.SetArchiveFile(zip.string());
  ASSERT_EQ(z.OpenHeaderList(), 2);
  z.SetHeaderItemData(0, "comment");
  damaged[0] = 'X';  // the first local header no longer is one
  WriteFileBytes(zip, damaged);
  errors.clear();
  EXPECT_FALSE(z.CloseHeaderList(true));
  EXPECT_EQ(errors, std::vector<int>{E_READ});
  EXPECT_EQ(ReadFileBytes(zip), damaged);
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(HeaderListBase, EveryEditingOperationReports25244) {
  NoFormatWriter w;
  std::vector<int> errors;
  std::vector<std::string> volumes;
  w.OnError = [&](TObject*, const std::string&, const std::string&, const std::string& volume, int code) {
    errors.push_back(code);
    volumes.push_back(volume);
  };
  w.SetArchiveFile("/tmp/some.zip");
  EXPECT_EQ(w.OpenHeaderList(), 0);
  w.SetHeaderItemData(0, "x");
  EXPECT_FALSE(w.CloseHeaderList(true));
  EXPECT_FALSE(w.HeaderListModified());
  std::string name = "kept", comment;
  int length = 0;
  w.GetHeaderItem(0, name, length, comment);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(errors, (std::vector<int>{E_INVALIDARCTYPE, E_INVALIDARCTYPE, E_INVALIDARCTYPE}));
  EXPECT_EQ(volumes, (std::vector<std::string>{"0", "0", "0"}));
}
