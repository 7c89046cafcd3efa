// What the writer does with sources it leaves out, and how much of a file it reads: OnSkipSource
// says why each one was left out, and a file whose size reads as 0 is read to its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

struct ZipSources : ::testing::Test, WriterRun<TZip> {
  void SetUp() override {
    WriteFileText(src / "a.txt", "alpha");
    PrepareWriter(fs::path("out") / "backup.zip");
    z.OnSkipSource = [this](TObject*, const std::string& path, TScanSkip why, const std::string&) {
      skipped[path.substr(path.find(src.string()) == 0 ? src.string().size() + 1 : 0)] = why;
    };
  }
  std::map<std::string, TScanSkip> skipped;  // by the path below src
};

TEST_F(ZipSources, OnSkipSourceSaysWhyEachSourceWasLeftOutAndTheRunGoesOn) {
  fs::create_directory_symlink(src, src / "loop");
  fs::create_symlink(src / "gone", src / "dangling");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  WriteFileText(src / "vanishes.txt", "removed before its turn");
  WriteFileText(src / "grows.log", "line\n");
  WriteFileText(src / "z.txt", "zulu");
  z.Threads = 1;  // the appends below come between the two reads of one thread
  z.OnBegin = [this](TObject*, const std::string& name, int, bool&) {
    if (name == "vanishes.txt") fs::remove(src / "vanishes.txt");
  };
  z.OnProgress = [this](TObject*, uint8_t, uint8_t) {
    if (z.CurrentFile() == "grows.log") std::ofstream(src / "grows.log", std::ios::app) << "more\n";
  };
  EXPECT_EQ(z.Compress(), 2);
  EXPECT_EQ(skipped, (std::map<std::string, TScanSkip>{{"loop", TScanSkip::FolderLink},
                                                       {"dangling", TScanSkip::BrokenLink},
                                                       {"pipe", TScanSkip::SpecialFile},
                                                       {"vanishes.txt", TScanSkip::OpenFailed},
                                                       {"grows.log", TScanSkip::Changing}}));
  EXPECT_TRUE(errors.empty());  // told to OnSkipSource, not to OnError
  const std::vector<std::string> names = PythonNames(zip.string());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a.txt", "z.txt"}));
  EXPECT_EQ(RunAllTests(zip.string()), 0);
}

// Files under /proc say their size is 0 and hold text all the same.
TEST_F(ZipSources, AFileWhoseSizeReadsAsZeroIsReadToItsEnd) {
  struct stat st {};
  if (::stat("/proc/self/status", &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
    GTEST_SKIP() << "no /proc/self/status of size 0 here";
  z.SetFileSpec({"/proc/self/status"});
  z.SetRecurseDirs(false);
  EXPECT_EQ(z.Compress(), 1);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(skipped.empty()) << skipped.begin()->first << " " << int(skipped.begin()->second);
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  const Bytes status = ReadFileBytes(out.path() / "status");
  EXPECT_GT(status.size(), 100u);
  EXPECT_EQ(std::string(status.begin(), status.begin() + 5), "Name:");
  EXPECT_EQ(RunAllTests(zip.string()), 0);
}

// A chain of folders named "d", `levels` deep below parent, with a file at some of the levels.
void MakeChain(const fs::path& parent, int levels, const std::map<int, std::string>& files) {
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= levels && fd >= 0; ++level) {
    ::mkdirat(fd, "d", 0755);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (const auto f = files.find(level); f != files.end()) {
      const int file = ::openat(fd, f->second.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      EXPECT_EQ(::write(file, "deep", 4), 4);
      ::close(file);
    }
  }
  ::close(fd);
}

// Removes such a chain, holding one descriptor at a time: down through the levels, the files
// removed on the way, then up through ".." removing each level (the temporary folder's own
// clean-up would take a descriptor or a stack frame per level).
void RemoveChain(const fs::path& parent, int levels, const std::map<int, std::string>& files) {
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= levels && fd >= 0; ++level) {
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (const auto f = files.find(level); f != files.end()) ::unlinkat(fd, f->second.c_str(), 0);
  }
  for (int level = levels; level >= 1 && fd >= 0; --level) {
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  ::close(fd);
}

// 20,000 levels of folders, with as many descriptors as the system allows: the walk neither runs
// out of stack nor hangs. A file 3,000 levels down has a path longer than the system opens: it is
// reported, and the run stores the others.
TEST_F(ZipSources, ATreeTwentyThousandFoldersDeepIsWalkedWhole) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit many = old;
  many.rlim_cur = std::min<rlim_t>(old.rlim_max, 30000);
  ::setrlimit(RLIMIT_NOFILE, &many);
  const std::map<int, std::string> files = {{10, "ten.txt"}, {3000, "far.txt"}};
  MakeChain(src, 20000, files);
  std::string far;
  for (int level = 0; level < 3000; ++level) far += "d/";
  EXPECT_EQ(z.Compress(), 2);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(skipped, (std::map<std::string, TScanSkip>{{far + "far.txt", TScanSkip::OpenFailed}}));
  std::vector<std::string> names = PythonNames(zip.string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "d/d/d/d/d/d/d/d/d/d/ten.txt"}));
  EXPECT_EQ(RunAllTests(zip.string()), 0);
  RemoveChain(src, 20000, files);
  EXPECT_FALSE(fs::exists(src / "d"));
}

}  // namespace
