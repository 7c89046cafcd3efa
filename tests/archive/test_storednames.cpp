#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/plmRecordsExtra.h"
#include "writer/plmStoredNames.h"

namespace plm {
namespace {

TEST(StoredNames, WorkedExampleForEveryMode) {
  // Source line /data/docs/*.* (so the base is /data/docs/), found file /data/docs/sub/a.txt.
  const std::string path = "/data/docs/sub/a.txt", base = "/data/docs/";
  struct Case {
    TStoredDirNames mode;
    const char* defaultDir;
    const char* expected;
  };
  const Case cases[] = {
      {sdNone, "", "a.txt"},
      {sdAbsolute, "", "data/docs/sub/a.txt"},  // never a leading "/"
      {sdAbsoluteNoDrv, "", "data/docs/sub/a.txt"},
      {sdAbsoluteNoRoot, "", "data/docs/sub/a.txt"},
      {sdRelative, "", "sub/a.txt"},
      {sdRelativeStoreStart, "", "docs/sub/a.txt"},
      {sdExplorer_Auto, "/data/docs/", "sub/a.txt"},
      {sdExplorer_UserDefineDefaultDir, "/data/", "docs/sub/a.txt"},
  };
  for (const Case& c : cases) {
    TStoredNameRules rules;
    rules.Mode = c.mode;
    rules.SetBaseDir(nullptr, base);
    rules.DefaultDir = c.defaultDir;
    rules.ExplorerBase = base;
    EXPECT_EQ(rules.StoredName(path), c.expected) << "mode " << int(c.mode);
  }
}

TEST(StoredNames, MoreCases) {
  struct Case {
    TStoredDirNames mode;
    const char* path;
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {sdRelative, "/data/file.txt", "/data/", "file.txt"},
      {sdRelativeStoreStart, "/data/file.txt", "/data/", "data/file.txt"},
      {sdRelative, "/sub/a.txt", "/", "sub/a.txt"},
      {sdRelativeStoreStart, "/sub/a.txt", "/", "sub/a.txt"},  // the root has no last element to keep
      {sdRelative, "/other/b.txt", "/data/", "other/b.txt"},   // no common start: the path, made relative
      {sdRelative, "/data/x.txt", "/DATA/", "data/x.txt"},     // folders compare byte for byte
      {sdRelative, "/data/docs/sub/", "/data/docs/", "sub/"},  // a folder entry
      {sdRelativeStoreStart, "/data/docs/sub/", "/data/docs/", "docs/sub/"},
      {sdAbsolute, "//srv/x", "", "srv/x"},
      {sdNone, "/data/docs/sub/", "/data/docs/", ""},
      // A path with empty, "." or ".." parts never makes a name that has them.
      {sdRelative, "/data/x/../a.txt", "/data/x/../", "a.txt"},
      {sdRelativeStoreStart, "/data/./a.txt", "/data/./", "a.txt"},
      {sdAbsolute, "/data//sub/./../b.txt", "", "data/sub/b.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredName(c.mode, c.path, c.base, "", ""), c.expected) << c.path << " mode " << int(c.mode);
  }
}

TEST(StoredNames, CommonFolder) {
  EXPECT_EQ(CommonFolder({"/data/a/*.*", "/data/b/*.*"}), "/data/");
  EXPECT_EQ(CommonFolder({"/data/a/*.*"}), "/data/a/");
  EXPECT_EQ(CommonFolder({"/data/ab/*.*", "/data/ac/x.txt"}), "/data/");  // cut back to a whole folder
  EXPECT_EQ(CommonFolder({"/data/*.*", "/Data/*.*"}), "/");
  EXPECT_EQ(CommonFolder({"a.txt", "/data/*.*"}), "");
  EXPECT_EQ(CommonFolder({}), "");
}

TEST(StoredNames, TwoSourcesWithOneStoredNameKeepBoth) {
  // Two source folders that both hold report.txt, stored relative to their own folder.
  TStoredNameRules rules;
  rules.SetBaseDir(nullptr, "/home/a/docs/");
  EXPECT_EQ(rules.StoredName("/home/a/docs/report.txt"), "report.txt");
  rules.SetBaseDir(nullptr, "/home/b/docs/");
  EXPECT_EQ(rules.StoredName("/home/b/docs/report.txt"), "report (2).txt");
  // Asking again for a source (as the entry writer does, with its own base restored) gives the same name.
  EXPECT_EQ(rules.StoredName("/home/b/docs/report.txt"), "report (2).txt");
  rules.SetBaseDir(nullptr, "/home/a/docs/");
  EXPECT_EQ(rules.StoredName("/home/a/docs/report.txt"), "report.txt");
  // A third source whose own name is the numbered one still gets a name of its own.
  TStoredNameClaims& claims = rules.Claims;
  EXPECT_EQ(claims.Claim("report (2).txt", "/home/c/report (2).txt"), "report (2) (2).txt");
  EXPECT_TRUE(claims.Held("report (2).txt"));
  // A file that two rows take is stored under the name each row gives it.
  EXPECT_EQ(claims.Claim("home/b/docs/report.txt", "/home/b/docs/report.txt"), "home/b/docs/report.txt");
  EXPECT_EQ(claims.Claim("report.txt", "/home/b/docs/report.txt"), "report (2).txt");
  // A new run starts afresh.
  rules.ClearClaims();
  rules.SetBaseDir(nullptr, "/home/b/docs/");
  EXPECT_EQ(rules.StoredName("/home/b/docs/report.txt"), "report.txt");
}

TEST(StoredNames, OldEntriesKeepTheirNamesForTheirOwnFiles) {
  const std::string a = "/home/a/docs/x.txt", b = "/home/b/docs/x.txt", c = "/home/c/docs/x.txt";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> old;  // the old archive's names and source tags
    std::vector<std::string> sources;                   // the files of this run, in the order found
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the file of the plain name is gone: the other keeps its number",
       {{"x.txt", SourceTag(a)}, {"x (2).txt", SourceTag(b)}},
       {b},
       {"x (2).txt"}},
      {"a new file never takes a name another file's entry holds",
       {{"x.txt", SourceTag(a)}},
       {c, b},
       {"x (2).txt", "x (3).txt"}},
      {"the order the files are found in does not matter",
       {{"x.txt", SourceTag(b)}, {"x (2).txt", SourceTag(a)}},
       {a, b},
       {"x (2).txt", "x.txt"}},
      {"entries of an earlier version go to the files first come, as that version gave them",
       {{"x.txt", 0}, {"x (2).txt", 0}},
       {a, b, c},
       {"x.txt", "x (2).txt", "x (3).txt"}},
      {"an entry of unknown source never passes over a name the file holds",
       {{"x.txt", 0}, {"x (2).txt", SourceTag(b)}},
       {b, a},
       {"x (2).txt", "x.txt"}},
      {"a numbered name past a gap stays with its file",
       {{"x.txt", SourceTag(a)}, {"x (3).txt", SourceTag(c)}},
       {c, b},
       {"x (3).txt", "x (2).txt"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TStoredNameClaims claims;
    for (const auto& [name, tag] : k.old) claims.Seed(name, tag);
    for (size_t i = 0; i < k.sources.size(); ++i) {
      EXPECT_EQ(claims.Claim("x.txt", k.sources[i]), k.expected[i]);
      EXPECT_EQ(claims.Claim("x.txt", k.sources[i]), k.expected[i]);  // asked again: the same
    }
  }
}

TEST(StoredNames, AnEntryThatSeveralRowsCouldHaveMadeGoesToNoOtherFile) {
  // No record of its source, and two rows could have made its name: a file takes it only when it
  // has not changed since the entry was written (the caller's answer).
  const std::string b = "/home/b/docs/x.txt";
  for (const bool unchanged : {false, true}) {
    TStoredNameClaims claims;
    claims.Seed("x.txt", TEntryOwner{0, 0, true});
    TStoredNameClaims::TReport report;
    const std::string name = claims.Claim(
        "x.txt", b, [&](const std::string&) { return unchanged; }, &report);
    EXPECT_EQ(name, unchanged ? "x.txt" : "x (2).txt");
    EXPECT_EQ(report.Taken, unchanged ? "" : "x.txt");
  }
  // One row alone could have made it: the first file that asks takes it, as before.
  TStoredNameClaims claims;
  claims.Seed("x.txt", TEntryOwner{0, SourceTag("/home/a/docs/x.txt"), false});
  EXPECT_EQ(claims.Claim("x.txt", b), "x.txt");
}

TEST(StoredNames, AFileAndAFolderOfOneNameAreKeptApart) {
  const std::string fileA = "/r/a/docs/x", inB = "/r/b/docs/x/in.txt", moreB = "/r/b/docs/x/more.txt";
  struct TAsk {
    std::string plain, path, name, taken;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> old;
    std::vector<TAsk> asks;
  };
  const std::vector<Case> cases = {
      {"a file, then a folder of its name: the folder is numbered for all its files",
       {},
       {{"docs/x", fileA, "docs/x", ""},
        {"docs/x/in.txt", inB, "docs/x (2)/in.txt", "docs/x"},
        {"docs/x/more.txt", moreB, "docs/x (2)/more.txt", "docs/x"}}},
      {"a folder, then a file of its name: the file is numbered",
       {},
       {{"docs/x/in.txt", inB, "docs/x/in.txt", ""}, {"docs/x", fileA, "docs/x (2)", "docs/x/"}}},
      {"an old entry of another source's file in the folder's name holds it",
       {{"docs/x", SourceTag(fileA)}},
       {{"docs/x/in.txt", inB, "docs/x (2)/in.txt", "docs/x"}}},
      {"a file of that very path that became a folder gives its place up",
       {{"docs/x", SourceTag("/r/b/docs/x")}},
       {{"docs/x/in.txt", inB, "docs/x/in.txt", ""}}},
      {"the numbered folder stays, and a new file of it joins it",
       {{"docs/x", SourceTag(fileA)}, {"docs/x (2)/in.txt", SourceTag(inB)}},
       {{"docs/x/in.txt", inB, "docs/x (2)/in.txt", ""},
        {"docs/x/more.txt", moreB, "docs/x (2)/more.txt", "docs/x"},
        {"docs/x", fileA, "docs/x", ""}}},
      {"an archive that holds both: the first to ask moves, the other keeps its name",
       {{"docs/x", SourceTag(fileA)}, {"docs/x/in.txt", SourceTag(inB)}},
       {{"docs/x", fileA, "docs/x (2)", "docs/x/"}, {"docs/x/in.txt", inB, "docs/x/in.txt", ""}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TStoredNameClaims claims;
    for (const auto& [name, tag] : k.old) claims.Seed(name, tag);
    for (const TAsk& ask : k.asks) {
      TStoredNameClaims::TReport report;
      EXPECT_EQ(claims.Claim(ask.plain, ask.path, {}, &report), ask.name) << ask.path;
      EXPECT_EQ(report.Taken, ask.taken) << ask.path;
      EXPECT_EQ(claims.Claim(ask.plain, ask.path), ask.name) << ask.path << " asked again";
    }
  }
}

// An old entry whose file is gone, or that holds a file under a name it no longer has, yields its
// name to a file of this run; it still keeps a folder of its name apart. An old entry kept after all
// (the file it holds could not be read) stays under its name, or under a numbered form of it where
// another file of the run was given the name or a folder of it.
TEST(StoredNames, AnEntryThatYieldsGivesItsNameUpAndKeepsItsPlace) {
  const uint64_t gone = SourceTag("/r/old/docs/x.txt"), kept = SourceTag("/r/a/docs/y");
  TStoredNameClaims claims;
  TEntryOwner yields{gone};
  yields.Yields = true;
  claims.Seed("docs/x.txt", yields);
  claims.Seed("docs/y", TEntryOwner{kept, 0, false, true});
  EXPECT_EQ(claims.Claim("docs/x.txt", "/r/new/docs/x.txt"), "docs/x.txt");
  EXPECT_EQ(claims.Claim("docs/y/in.txt", "/r/b/docs/y/in.txt"), "docs/y (2)/in.txt");
  EXPECT_EQ(claims.KeptName("docs/x.txt", gone, yields), "docs/x (2).txt");
  EXPECT_EQ(claims.KeptName("docs/x.txt", gone, yields), "docs/x (3).txt");  // the one before holds (2)
  EXPECT_EQ(claims.KeptName("docs/y", kept, {}), "docs/y");
  EXPECT_EQ(claims.Claim("docs/z", "/r/b/docs/z"), "docs/z");
  EXPECT_EQ(claims.KeptName("docs/z/in.txt", gone, {}), "docs/z (2)/in.txt");
}

TEST(StoredNames, NumberedForms) {
  EXPECT_TRUE(IsNumberedForm("x (2).txt", "x.txt"));
  EXPECT_TRUE(IsNumberedForm("docs/x (12)/in.txt", "docs/x/in.txt"));
  EXPECT_TRUE(IsNumberedForm("a (1) (2).txt", "a (1).txt"));
  EXPECT_TRUE(IsNumberedForm("README (3)", "README"));
  EXPECT_FALSE(IsNumberedForm("x (1).txt", "x.txt"));  // numbers start at 2
  EXPECT_FALSE(IsNumberedForm("x (02).txt", "x.txt"));
  EXPECT_FALSE(IsNumberedForm("x (b).txt", "x.txt"));
  EXPECT_FALSE(IsNumberedForm("y (2).txt", "x.txt"));
  EXPECT_FALSE(IsNumberedForm("x.txt", "x.txt"));
}

TEST(StoredNames, NumberedName) {
  EXPECT_EQ(NumberedName("sub/a.tar.gz", 2), "sub/a.tar (2).gz");
  EXPECT_EQ(NumberedName("sub/.bashrc", 3), "sub/.bashrc (3)");
  EXPECT_EQ(NumberedName("sub.d/README", 2), "sub.d/README (2)");
  EXPECT_EQ(NumberedName("docs/sub/", 2), "docs/sub (2)/");
}

}  // namespace
}  // namespace plm
