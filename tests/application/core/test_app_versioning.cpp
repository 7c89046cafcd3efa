// Version names and the choice of outdated versions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TempFolder.h"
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

TEST(Versioning, AVersionOfAMinuteThatHasOneGetsTheNextNumber) {
  ScopedTempFolder temp;
  const QString folder = QString::fromStdString(temp.Path().string());
  const QDateTime moment(QDate(2009, 4, 5), QTime(9, 5, 30));
  const auto make = [&](const QString& name) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  EXPECT_EQ(NewVersionName(folder, "Docs", moment), "Docs_2009-04-05_0905");
  make("Docs_2009-04-05_0905.zip");
  make("Docs_2009-04-05_0906.zip");
  make("Docs - Copy_2009-04-05_0905_7.zip");  // another set's
  EXPECT_EQ(NewVersionName(folder, "Docs", moment), "Docs_2009-04-05_0905_2");
  // Past the highest number of the minute, even where a lower one is free, so that the names keep
  // the order of age; a folder of the name is passed over too.
  make("Docs_2009-04-05_0905_10.zip");
  ASSERT_TRUE(QDir(folder).mkdir("Docs_2009-04-05_0905_11.zip"));
  EXPECT_EQ(NewVersionName(folder, "Docs", moment), "Docs_2009-04-05_0905_12");

  // Numbered versions are versions of the set, in the order of their numbers; names that only
  // look alike are not.
  for (const char* other : {"Docs_2009-04-05_0905_1.zip", "Docs_2009-04-05_0905_02.zip",
                            "Docs_2009-04-05_0905_x.zip", "Docs_2009-04-05_0905_.zip"})
    make(other);
  make("Docs_2009-04-05_0905_9.zip");
  std::vector<TVersionFile> versions = ListVersions(folder, "Docs");
  QStringList names;
  for (const TVersionFile& v : versions) names << v.FileName;
  names.sort();
  EXPECT_EQ(names, QStringList({"Docs_2009-04-05_0905.zip", "Docs_2009-04-05_0905_10.zip",
                                "Docs_2009-04-05_0905_9.zip", "Docs_2009-04-05_0906.zip"}));
  EXPECT_EQ(OutdatedVersions(versions, 2, "Docs_2009-04-05_0906.zip"),
            QStringList({"Docs_2009-04-05_0905.zip", "Docs_2009-04-05_0905_9.zip"}));
}

}  // namespace
