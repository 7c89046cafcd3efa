// Which source made each entry of an old archive, read back against the rows of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/plmPaths.h"
#include "format/plmRecordsExtra.h"
#include "writer/plmEntrySources.h"

namespace plm {
namespace {

struct TOld {
  std::string name;
  std::string source;  // the path its record names; empty: no record
};

struct TSources {
  TCompressHeaderObj list;
  TSourceLines lines;
  TEntrySources sources;

  TSources(const std::vector<TOld>& old, const std::vector<std::string>& rows, TStoredDirNames mode) {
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
    for (const std::string& row : rows) scanned.Unread.push_back(ExtractFilePath(row));
    sources.Build(lines, true, {mode, "", ""}, scanned);
  }
};

TEST(EntrySources, EachEntryIsReadBackToItsSource) {
  const std::vector<std::string> rows = {"/r/a/docs/*.*", "/r/b/docs/*.*"};
  const std::vector<TOld> old = {
      {"docs/x.txt", "/r/a/docs/x.txt"},                // 0
      {"docs/x (2).txt", "/r/b/docs/x.txt"},            // 1: numbered in a clash
      {"docs/sub (2)/in.txt", "/r/a/docs/sub/in.txt"},  // 2: its folder numbered in a clash
      {"docs/y.txt", ""},                               // 3: no record, both rows could have made it
      {"docs/z.txt", "/r/gone/docs/z.txt"},             // 4: made by a row the run no longer has
  };
  for (const TStoredDirNames mode : {sdRelativeStoreStart, sdRelative}) {
    SCOPED_TRACE(mode == sdRelative ? "relative" : "relative with the row's folder");
    std::vector<TOld> names = old;
    if (mode == sdRelative)
      for (TOld& o : names) o.name = o.name.rfind("docs/", 0) == 0 ? o.name.substr(5) : o.name;
    TSources s(names, rows, mode);
    EXPECT_EQ(s.sources.Owner(0).Tag, SourceTag("/r/a/docs/x.txt"));
    EXPECT_TRUE(s.sources.MadeByRow(0, 0));
    EXPECT_FALSE(s.sources.MadeByRow(0, 1));
    EXPECT_TRUE(s.sources.MadeByRow(1, 1));
    EXPECT_FALSE(s.sources.MadeByRow(1, 0));
    EXPECT_TRUE(s.sources.MadeByRow(2, 0));
    EXPECT_TRUE(s.sources.Owner(3).Shared);
    EXPECT_TRUE(s.sources.MadeByRow(3, 0) && s.sources.MadeByRow(3, 1));
    EXPECT_FALSE(s.sources.MadeByRow(4, 0) || s.sources.MadeByRow(4, 1));
    EXPECT_EQ(s.sources.Under("/r/a/docs/"), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(s.sources.Under("/r/a/docs/sub"), (std::vector<int>{2}));
    EXPECT_EQ(s.sources.Under("/r/b/docs/x.txt"), (std::vector<int>{1}));
    EXPECT_TRUE(s.sources.Under("/r/gone/").empty());
  }
  // One row alone could have made a name: the entry is taken for the file its name reads as.
  TSources one({{"docs/y.txt", ""}}, {"/r/a/docs/*.txt"}, sdRelativeStoreStart);
  EXPECT_FALSE(one.sources.Owner(0).Shared);
  EXPECT_TRUE(one.sources.Owner(0).MadeFrom(SourceTag("/r/a/docs/y.txt")));
  // No row could have made it: nobody's.
  TSources none({{"other/w.txt", ""}}, rows, sdRelativeStoreStart);
  EXPECT_FALSE(none.sources.Owner(0).Shared || none.sources.MadeByRow(0, 0) || none.sources.MadeByRow(0, 1));
  // A mask that does not take the name: the row did not make it.
  TSources masked({{"docs/y.txt", ""}}, {"/r/a/docs/*.db"}, sdRelativeStoreStart);
  EXPECT_FALSE(masked.sources.MadeByRow(0, 0));
}

}  // namespace
}  // namespace plm
