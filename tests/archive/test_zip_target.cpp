// The archive a run writes, seen as a file among others: the run's own
// temporary file is never one of its sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

struct ZipTarget : ::testing::Test, WriterRun<TZip> {
  void SetUp() override {
    WriteFileText(src / "a.txt", std::string(3000, 'a'));
    WriteFileText(src / "b.txt", "bee");
    PrepareWriter(fs::path("out") / "backup.zip");
  }
  int Run() {
    errors.clear();
    return z.Compress();
  }
  void ExpectToolsPass(const fs::path& archive) {
    EXPECT_EQ(RunUnzipTest(archive.string()), 0);
    EXPECT_EQ(Run7zTest(archive.string()), 0);
    EXPECT_EQ(RunPythonTestzip(archive.string()), 0);
  }
  // The entry names of an archive, as Info-ZIP lists them, sorted.
  static std::vector<std::string> Entries(const fs::path& archive) {
    std::vector<std::string> names;
    std::istringstream lines(RunTool("unzip -Z1 " + ShellQuote(archive.string())).output);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

// The temporary folder lies in the source, which is named another way.
TEST_F(ZipTarget, TheRunsOwnTemporaryFileIsNeverASource) {
  fs::create_directory_symlink(src, dir.path() / "link");
  z.SetTempDir(src.string());
  for (const fs::path& spec : {src / "." / "*.*", dir.path() / "link" / "*.*"}) {
    SCOPED_TRACE(spec.string());
    fs::remove(zip);
    z.SetFileSpec({spec.string()});
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Entries(zip), (std::vector<std::string>{"a.txt", "b.txt"}));
    ExpectToolsPass(zip);
    EXPECT_EQ(std::distance(fs::directory_iterator(src), {}), 2);  // no temporary file left
  }
}
