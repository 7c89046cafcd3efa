/*
 * Checks ExtractOutputPath, which joins an extract folder and a stored entry name. It refuses
 * names that leave the folder or are malformed, and turns backslashes into slashes. The later
 * tests drive TZipCommon: SetExtractDir creates and normalizes the folder, SetFileName and DoBegin
 * refuse hostile names and report them through OnError, and DoBegin's rename prompt ends even when
 * the handler keeps giving a taken name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fs/plmExtractPath.h"
#include "writerTestUtil.h"
#include "zipcommon/plmBase.h"

namespace plm {
namespace {

// True when path lies inside dir: it starts with dir and no part of the rest is "..".
bool Inside(const std::string& dir, const std::string& path) {
  // After the prefix check, the rest is wrapped in slashes so a ".." at its start or end still
  // shows up as "/../". Any backslash counts as outside.
  if (path.compare(0, dir.size(), dir) != 0) return false;
  const std::string rest = "/" + path.substr(dir.size()) + "/";
  return rest.find("/../") == std::string::npos && rest.find("\\") == std::string::npos;
}

TEST(ExtractPath, HostileNamesLandInsideOrAreRefused) {
  const std::string dir = "/out/";
  struct Case {
    std::string name;
    const char* expected;  // nullptr: refused
  };
  // A nullptr expectation means the name is refused. "keep" only checks that the result stays
  // inside. "a/../x" is refused even though it would stay inside. 255 characters in one part pass,
  // while 256 fail. Twenty 250-character folders are refused although each part is short.
  const Case cases[] = {
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a/../x", nullptr},
      {"..\\..\\x", nullptr},
      {"a\\..\\x", nullptr},
      {"/etc/x", nullptr},
      {"\\etc\\x", nullptr},
      {"C:..\\x", nullptr},
      {"C:\\x", nullptr},
      {"c:x", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"", nullptr},
      {std::string("a\0b", 3), nullptr},
      {std::string(256, 'n'), nullptr},  // longer than a name may be
      {std::string(20, 'd') + "/" + std::string(255, 'n'), "keep"},
      {[] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += std::string(250, 'd') + "/";
         return s + "x";
       }(),
       nullptr},
      {"a/./b", "/out/a/b"},
      {"./a", "/out/a"},
      {"a//b", "/out/a/b"},
      {"docs\\a.txt", "/out/docs/a.txt"},
      {"...", "/out/..."},
      {"a..b/c", "/out/a..b/c"},
      {"sub/", "/out/sub/"},
      {"d\xc3\xa9j\xc3\xa0/x", "/out/d\xc3\xa9j\xc3\xa0/x"},
  };
  for (const Case& c : cases) {
    // Starting with "stale" shows that a refusal clears out.
    std::string out = "stale";
    const bool ok = ExtractOutputPath(dir, c.name, true, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.name << " -> " << out;
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_TRUE(ok) << c.name;
      EXPECT_TRUE(Inside(dir, out)) << out;
      if (std::string(c.expected) != "keep") {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
}

// With stored folders off, only the last part is kept. A folder entry maps to the folder itself,
// and "/out" gains its trailing slash.
TEST(ExtractPath, WithoutStoredFoldersOnlyTheNameIsKept) {
  std::string out;
  ASSERT_TRUE(ExtractOutputPath("/out/", "docs/sub/a.txt", false, out));
  EXPECT_EQ(out, "/out/a.txt");
  ASSERT_TRUE(ExtractOutputPath("/out", "docs/sub/", false, out));  // a folder entry: the folder itself
  EXPECT_EQ(out, "/out/");
  EXPECT_FALSE(ExtractOutputPath("/out/", "../a.txt", false, out));  // hostile names stay refused
}

// The reader's SetFileName reports a refused name as a bad name and skips the entry.
TEST(ExtractPath, ReaderRefusesAndReportsHostileNames) {
  test::TempDir tmp;
  TZipCommon reader;
  std::vector<std::pair<std::string, int>> reports;
  reader.OnError = [&](TObject*, const std::string& file, const std::string&, const std::string&, int code) {
    reports.push_back({file, code});
  };
  // SetExtractDir creates the folder and stores it with a trailing slash.
  reader.SetExtractDir(tmp.path().string() + "/out");
  const std::string out = tmp.path().string() + "/out/";
  EXPECT_EQ(reader.ExtractDir(), out);
  EXPECT_TRUE(std::filesystem::is_directory(out));

  EXPECT_TRUE(reader.SetFileName("docs/a.txt"));
  EXPECT_EQ(reader.CurrentFile(), out + "docs/a.txt");
  reader.SetUseStoredDirs(false);
  EXPECT_TRUE(reader.SetFileName("docs/a.txt"));
  EXPECT_EQ(reader.CurrentFile(), out + "a.txt");
  reader.SetUseStoredDirs(true);

  // A refused name leaves CurrentFile empty and raises exactly one E_INVALIDNAME report naming the
  // stored name.
  EXPECT_FALSE(reader.SetFileName("../../etc/passwd"));
  EXPECT_EQ(reader.CurrentFile(), "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (std::pair<std::string, int>{"../../etc/passwd", E_INVALIDNAME}));

  std::string name = "/etc/x";
  std::vector<std::string> entries{"a"};
  bool began = false;
  reader.OnBegin = [&](TObject*, const std::string&, int, bool&) { began = true; };
  EXPECT_FALSE(reader.DoBegin(name, 1, &entries));  // a refused entry is skipped before OnBegin
  EXPECT_FALSE(began);
}

TEST(ExtractPath, ExtractDirRules) {
  test::TempDir tmp;
  TZipCommon reader;
  std::vector<int> codes;
  // Every report here carries "TempDir" as its second text.
  reader.OnError = [&](TObject*, const std::string&, const std::string& ext, const std::string&, int code) {
    EXPECT_EQ(ext, "TempDir");
    codes.push_back(code);
  };
  reader.SetExtractDir(tmp.path().string());
  test::WriteFileText(tmp.path() / "plain", "x");
  // A file in the way gives E_CREATEDIR, keeps the previous folder and leaves the file's single
  // byte untouched.
  reader.SetExtractDir((tmp.path() / "plain").string());  // a file stands there: left alone
  EXPECT_EQ(codes, std::vector<int>{E_CREATEDIR});
  EXPECT_EQ(reader.ExtractDir(), tmp.path().string() + "/");
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / "plain"), 1u);
  reader.SetExtractDir((tmp.path() / "plain" / "sub").string());  // cannot be created
  EXPECT_EQ(codes.size(), 2u);
}

TEST(ExtractPath, RenameQuestionEnds) {
  test::TempDir tmp;
  TZipCommon writer;
  writer.SetExtractDir(tmp.path().string());
  std::vector<std::string> entries{"taken.txt"};
  int asked = 0;
  // A handler that always answers with a taken name is asked twice. DoBegin then goes on with
  // RenamePending false.
  writer.OnRenameFile = [&](TObject*, const std::string&, std::string& newName) {
    ++asked;
    newName = "taken.txt";  // always a name that is taken
  };
  std::string name = "a.txt";
  EXPECT_TRUE(writer.DoBegin(name, 1, &entries));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(writer.RenamePending);
  writer.OnRenameFile = [&](TObject*, const std::string&, std::string& newName) { newName = "b.txt"; };
  EXPECT_TRUE(writer.DoBegin(name, 1, &entries));
  EXPECT_TRUE(writer.RenamePending);
  EXPECT_EQ(writer.RenamedTo, "b.txt");
  // With a null entry list DoBegin returns false.
  EXPECT_FALSE(writer.DoBegin(name, 1, nullptr));  // no entry list: nothing to process
}

}  // namespace
}  // namespace plm
