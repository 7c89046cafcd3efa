// Which source made each entry of an old archive, read back against what the run's scan saw: the
// files it found, the places it could not read and the rows that took in no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/plmPaths.h"
#include "format/plmRecordsExtra.h"
#include "writer/plmEntrySources.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

struct TOld {
  std::string name;
  std::string source;  // the path its record names; empty: no record
};

// A scan's findings: the files it found (path and the name its row gives it), the places it could
// not read, the rows that took in nothing.
struct TSeen {
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<std::string> unread;
  std::vector<int> unmatched;
  bool fresh = false;
};

struct TSources {
  TCompressHeaderObj list;
  TSourceLines lines;
  TEntrySources sources;

  TSources(const std::vector<TOld>& old, const std::vector<std::string>& rows, TStoredDirNames mode,
           const TSeen& seen) {
    for (const TOld& o : old) {
      TCompressFileInfo info;
      info.OldPackedSize = 0;
      if (!o.source.empty()) {
        const auto block = SourceTagBlock(SourceTag(o.source));
        info.OldExtra.assign(block.begin(), block.end());
      }
      list.Add(1, std::move(info), o.name, nullptr, 0, 0);
    }
    lines.Start(rows, true);
    sources.Begin(list);
    TEntrySources::TScanned scanned;
    for (const auto& [path, name] : seen.found) {
      const uint64_t tag = lines.Tag(path);
      scanned.Found(tag);
      if (sources.Recorded(tag)) scanned.Named(tag, name);
    }
    scanned.Unread = seen.unread;
    scanned.Unmatched = seen.unmatched;
    scanned.Fresh = seen.fresh;
    sources.Build(lines, true, {mode, "", ""}, scanned);
  }
  bool Holds(int i) const { return sources.Holds(i); }
  bool Yields(int i) const { return sources.Named(i) && sources.Owner(i).Yields; }
};

TEST(EntrySources, AnEntryIsItsRecordedFileWhateverTheRowsAndTheNamingAreNow) {
  // Made from /r/u/docs/ with the row's folder in the names; the rows or the naming may have changed.
  const std::vector<TOld> old = {
      {"docs/a.txt", "/r/u/docs/a.txt"},      // 0: found
      {"docs/b.txt", "/r/u/docs/b.txt"},      // 1: in a folder the run could not list
      {"docs/c.txt", "/r/u/docs/c.txt"},      // 2: deleted
      {"docs/x (2).txt", "/r/u/docs/x.txt"},  // 3: found; numbered in a clash of an earlier run
  };
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    TStoredDirNames mode;
    std::string nameOfA, nameOfX;  // the names the run gives the found files
    bool holds;                    // the found files' entries hold their names (else an old name yields)
  };
  const Case cases[] = {
      {"as made", {"/r/u/docs/*.*"}, sdRelativeStoreStart, "docs/a.txt", "docs/x.txt", true},
      {"the row widened", {"/r/u/*.*"}, sdRelativeStoreStart, "u/docs/a.txt", "u/docs/x.txt", false},
      {"the row narrowed",
       {"/r/u/docs/sub/*.*", "/r/u/docs/*.txt"},
       sdRelativeStoreStart,
       "docs/a.txt",
       "docs/x.txt",
       true},
      {"store relative", {"/r/u/docs/*.*"}, sdRelative, "a.txt", "x.txt", false},
      {"typed through a folder and back",
       {"/r/u/docs/zz/../*.*"},
       sdRelativeStoreStart,
       "docs/a.txt",
       "docs/x.txt",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSeen seen;
    seen.found = {{"/r/u/docs/a.txt", c.nameOfA}, {"/r/u/docs/x.txt", c.nameOfX}};
    seen.unread = {"/r/u/docs/b.txt"};
    std::vector<std::string> rows;
    for (const std::string& row : c.rows) rows.push_back(CleanedSourceLine(row));
    TSources s(old, rows, c.mode, seen);
    EXPECT_EQ(s.sources.OfSource(SourceTag("/r/u/docs/a.txt")), std::vector<int>{0});
    EXPECT_EQ(s.Holds(0), c.holds);
    EXPECT_EQ(s.Holds(3), c.holds);
    EXPECT_TRUE(s.Holds(1));  // the copy of a file the run could not read
    EXPECT_EQ(s.sources.Under("/r/u/docs/b.txt"), std::vector<int>{1});
    EXPECT_TRUE(s.Yields(2));  // a deleted file's: an update keeps it until a file takes its name
    EXPECT_FALSE(s.sources.UnsureOfUnread());
  }
}

TEST(EntrySources, WhatARunCannotPlace) {
  const std::vector<std::string> rows = {"/r/new/docs/*.*"};
  // The source's folder was renamed, and the row with it: the old entry's file is nowhere a row leads.
  const std::vector<TOld> moved = {{"docs/a.txt", "/r/old/docs/a.txt"}};
  TSeen seen;
  seen.found = {{"/r/new/docs/a.txt", "docs/a.txt"}};
  for (const bool fresh : {false, true}) {
    seen.fresh = fresh;
    TSources s(moved, rows, sdRelativeStoreStart, seen);
    EXPECT_TRUE(s.sources.Owner(0).Yields);
    EXPECT_EQ(s.sources.Named(0), !fresh);  // a fresh archive drops it
    EXPECT_FALSE(s.sources.UnsureOfUnread());
    // A file found but not read, which no entry records: the entry of a gone file may be its copy.
    EXPECT_EQ(s.sources.PossibleCopies(SourceTag("/r/new/docs/a.txt")), std::vector<int>{0});
  }
  // With a folder the run could not list, an entry no row leads to may lie there: an update keeps it
  // and its name, and the run cannot vouch for what a fresh archive keeps.
  seen.unread = {"/r/new/docs/locked/"};
  for (const bool fresh : {false, true}) {
    seen.fresh = fresh;
    TSources s({{"docs/z.txt", "/r/elsewhere/z.txt"}, {"docs/a.txt", "/r/old/docs/a.txt"}}, rows,
               sdRelativeStoreStart, seen);
    EXPECT_EQ(s.Holds(0), !fresh);
    EXPECT_TRUE(s.sources.UnsureOfUnread());
  }
  // An entry recorded for a found file is its copy: nothing else may be.
  TSources recorded({{"docs/a.txt", "/r/new/docs/a.txt"}, {"docs/b.txt", ""}}, rows, sdRelativeStoreStart,
                    seen);
  EXPECT_TRUE(recorded.sources.PossibleCopies(SourceTag("/r/new/docs/a.txt")).empty());
}

TEST(EntrySources, AnEntryWithoutARecordIsTheFileItsNameReadsAsWhereOneIsThere) {
  const std::vector<std::string> rows = {"/r/a/docs/*.*", "/r/b/docs/*.*"};
  const std::vector<TOld> old = {{"docs/x.txt", ""}, {"docs/y.txt", ""}, {"docs/z.txt", ""}};
  TSeen seen;
  seen.found = {{"/r/a/docs/x.txt", "docs/x.txt"},
                {"/r/b/docs/x.txt", "docs/x.txt"},
                {"/r/b/docs/y.txt", "docs/y.txt"}};
  TSources s(old, rows, sdRelativeStoreStart, seen);
  EXPECT_TRUE(s.sources.Owner(0).Shared);  // two files of its name: either may be its source
  EXPECT_TRUE(s.sources.AnyShared());
  EXPECT_TRUE(s.sources.Owner(1).MadeFrom(SourceTag("/r/b/docs/y.txt")));  // one alone
  EXPECT_EQ(s.sources.OfSource(SourceTag("/r/b/docs/y.txt")), std::vector<int>{1});
  EXPECT_TRUE(s.Yields(2));  // none: a file of its name is gone
  EXPECT_EQ(s.sources.PossibleCopies(SourceTag("/r/a/docs/x.txt")), (std::vector<int>{0, 2}));

  // A row that took in no file keeps what it could have made.
  seen.found = {{"/r/b/docs/x.txt", "docs/x.txt"}};
  seen.unmatched = {0};
  TSources unmatched({{"docs/x.txt", ""}}, rows, sdRelativeStoreStart, seen);
  EXPECT_TRUE(unmatched.sources.Owner(0).Shared);
  EXPECT_TRUE(unmatched.sources.MadeByRow(0, 0));

  // Where the run could not read, an entry without a record may be the copy of a file there, under
  // any naming: it holds its name, and the run cannot vouch for a fresh archive.
  seen.unmatched.clear();
  seen.unread = {"/r/a/docs/"};
  TSources unread({{"x.txt", ""}, {"docs/x.txt", ""}}, rows, sdRelativeStoreStart, seen);
  EXPECT_TRUE(unread.Holds(0) && unread.Holds(1));
  EXPECT_EQ(unread.sources.Under("/r/a/docs/"), std::vector<int>{1});
  EXPECT_TRUE(unread.sources.UnsureOfUnread());
}

// A row typed through a link: the real folder is the source's, and so is the tag.
TEST(EntrySources, ARowTypedThroughALinkTakesTheFilesOfItsRealFolder) {
  TSourceLines lines;
  lines.Start({"/proc/self/cwd/docs/*.*", "/r/plain/*.*"}, true);
  const std::string cwd = RealFolder("/proc/self/cwd/");
  EXPECT_EQ(lines.Lines()[0].Real, cwd + "docs/");
  EXPECT_EQ(lines.RealPath("/proc/self/cwd/docs/a.txt"), cwd + "docs/a.txt");
  EXPECT_EQ(lines.Tag("/proc/self/cwd/docs/a.txt"), SourceTag(cwd + "docs/a.txt"));
  EXPECT_EQ(lines.Tag("/r/plain/b.txt"), SourceTag("/r/plain/b.txt"));
  // A link whose target is not there (its drive is not connected) leads to it all the same.
  const plm::test::TempDir dir;
  std::filesystem::create_directory_symlink(dir.path() / "gone" / "docs", dir.path() / "lnk");
  EXPECT_EQ(RealFolder(dir.path().string() + "/lnk/sub/"),
            RealFolder(dir.path().string() + "/") + "gone/docs/sub/");
  EXPECT_EQ(CleanedSourceLine("/r/u//docs/./sub/../*.*"), "/r/u/docs/*.*");
  EXPECT_EQ(CleanedSourceLine("a.txt"), "a.txt");
  // A ".." after a link leads to the parent of the link's target, as the system opens the path.
  std::filesystem::create_directories(dir.path() / "u" / "sub");
  std::filesystem::create_directory_symlink(dir.path() / "u" / "sub", dir.path() / "to-sub");
  EXPECT_EQ(CleanedSourceLine(dir.path().string() + "/to-sub/../docs/*.*"),
            RealFolder(dir.path().string() + "/") + "u/docs/*.*");
  EXPECT_EQ(CleanedSourceLine(dir.path().string() + "/to-sub/x/../../docs/*.*"),
            RealFolder(dir.path().string() + "/") + "u/docs/*.*");
}

}  // namespace
}  // namespace plm
