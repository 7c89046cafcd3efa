// Version names and the choice of outdated versions.
#include <gtest/gtest.h>

#include "Versioning.h"

namespace {

TEST(Versioning, SuffixHasTheDateAndMinuteOnly) {
  EXPECT_EQ(VersionSuffix(QDateTime(QDate(2009, 3, 3), QTime(9, 5, 59))), "_2009-03-03_0905");
  EXPECT_EQ(VersionSuffix(QDateTime(QDate(2031, 12, 31), QTime(23, 59))), "_2031-12-31_2359");
  EXPECT_EQ(VersionSuffix(QDateTime(QDate(987, 1, 1), QTime(0, 0))), "_987-01-01_0000");
}

TEST(Versioning, OutdatedAreTheOldestBeyondKeepButNeverTheNewArchive) {
  const auto v = [](const char* name, int day, int hour) {
    return TVersionFile{name, {2009, 4, day, hour, 0}};
  };
  // Listed in no particular order.
  const std::vector<TVersionFile> five = {v("e", 5, 9), v("a", 1, 9), v("c", 3, 9), v("b", 2, 9),
                                          v("d", 4, 9)};
  struct Case {
    int keep;
    QString current;
    QStringList outdated;
  };
  const Case cases[] = {
      {3, "e", {"a", "b"}},
      {5, "e", {}},
      {9, "e", {}},
      {1, "e", {"a", "b", "c", "d"}},
      {0, "e", {"a", "b", "c", "d"}},  // at least one is kept
      {-4, "e", {"a", "b", "c", "d"}},
      {3, "a", {"b"}},  // the clock went back: the new archive is the oldest name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " current " << c.current.toStdString());
    EXPECT_EQ(OutdatedVersions(five, c.keep, c.current), c.outdated);
  }
}

}  // namespace
