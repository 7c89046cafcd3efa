// Two sources whose files would be stored under one name: both reach the archive, and an
// incremental run keeps them apart as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace plm
