// The reader on sets of several parts: a 5 MiB backup spanned over 1.44 MB fake diskettes, read
// back disk by disk with the disks asked for through the reader's events, and the same parts copied
// into one folder as a split set (name.z01 ... name.zip).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "spanTestUtil.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "zipcommon/plmDiskSpann.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
namespace os = quorvel::os;
using test::FakeFloppy;

// One 5 MiB set written across four diskettes, shared by the tests of this file (reading changes
// nothing on the disks).
struct SpannedSet {
  test::TempDir Dir;
  FakeFloppy Floppy{Dir.path()};
  std::vector<std::shared_ptr<os::TFakeMedium>> Parts;
  fs::path Source = Dir.path() / "src";

  // fill makes the source: by default large files, with small ones after them.
  explicit SpannedSet(const std::function<void(const fs::path&)>& fill = {}) {
    for (uint32_t i = 0; i < 6; ++i) Floppy.NewMedium(0x5000 + i);
    if (fill) {
      fill(Source);
    } else {
      test::FillSpanSource(Source, 5 * 1024 * 1024);
    }
    TZip zip;
    std::vector<int> errors;
    fs::create_directories(Dir.path() / "tmp");
    zip.SetTempDir((Dir.path() / "tmp").string());
    test::SetUpWriter(zip, Source, Archive(), errors);
    zip.OnInsertDisk = [this](TObject*, const std::string& volume, bool& cancel) {
      Floppy.Insert(Floppy.Media()[std::stoul(volume) - 1]);
      cancel = false;
    };
    Floppy.Insert(Floppy.Media()[0]);
    if (zip.Compress() <= 0 || !errors.empty()) throw std::runtime_error("the spanned set was not written");
    Floppy.Eject();
    for (const auto& m : Floppy.Media()) {
      if (fs::exists(fs::path(m->Folder) / "backup.zip")) Parts.push_back(m);
    }
  }
  fs::path Archive() const { return fs::path(Floppy.Root()) / "backup.zip"; }
  std::shared_ptr<os::TFakeMedium> Disk(size_t number) const { return Parts.at(number - 1); }
};

// A reader with the disk questions answered by inserting the disk asked for; every question is
// recorded ("last", "first" or the number asked for).
struct DiskReader : test::UnzipRun {
  SpannedSet& Set;
  std::vector<std::string> Asked;
  // Answers a question (after it is recorded): the default inserts the disk asked for.
  std::function<void(const std::string& asked, bool& cancel)> Answer;
  test::TempDir Out;

  explicit DiskReader(SpannedSet& set) : Set(set) {
    Answer = [this](const std::string& asked, bool& cancel) {
      Set.Floppy.Insert(Set.Disk(DiskNumber(asked)));
      cancel = false;
    };
    u.OnGetZipLastDisk = [this](TObject*, bool& cancel) { Ask("last", cancel); };
    u.OnGetZipFirstDisk = [this](TObject*, bool& cancel) { Ask("first", cancel); };
    u.OnGetZipNextDisk = [this](TObject*, const std::string& volume, bool& cancel) { Ask(volume, cancel); };
  }
  size_t DiskNumber(const std::string& asked) const {
    return asked == "last" ? Set.Parts.size() : asked == "first" ? 1 : std::stoul(asked);
  }
  void Ask(const std::string& asked, bool& cancel) {
    Asked.push_back(asked);
    Answer(asked, cancel);
  }
  int Run(size_t diskInDrive) {
    Set.Floppy.Insert(Set.Disk(diskInDrive));
    const int n = Extract(Set.Archive(), Out.path());
    Set.Floppy.Eject();
    return n;
  }
  // Every extracted file is whole and equal to its source; no temporary file is left.
  size_t ExpectOnlyWholeFiles() {
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(Out.path())) {
      if (!e.is_regular_file()) continue;
      ++files;
      const fs::path rel = fs::relative(e.path(), Out.path());
      EXPECT_TRUE(fs::exists(Set.Source / rel)) << rel;
      if (fs::exists(Set.Source / rel)) {
        EXPECT_EQ(test::ReadFileBytes(e.path()), test::ReadFileBytes(Set.Source / rel)) << rel;
      }
    }
    return files;
  }
};

class SpanReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_ = new SpannedSet; }
  static void TearDownTestSuite() {
    delete set_;
    set_ = nullptr;
  }
  static SpannedSet& Set() { return *set_; }
  static size_t SourceFiles() {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(set_->Source)) n += e.is_regular_file();
    return n;
  }

 private:
  static SpannedSet* set_;
};
SpannedSet* SpanReadTest::set_ = nullptr;

TEST_F(SpanReadTest, RestoresTheSetDiskByDisk) {
  ASSERT_EQ(Set().Parts.size(), 4u);
  DiskReader r(Set());
  EXPECT_EQ(r.Run(1), static_cast<int>(SourceFiles()));
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().code;
  EXPECT_EQ(r.Failed(), 0);
  EXPECT_EQ(test::ReadTree(r.Out.path()), test::ReadTree(Set().Source));
  // The directory from the last disk, then the entries disk by disk, each disk asked for once.
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"last", "first", "2", "3", "last"}));
}

TEST_F(SpanReadTest, TheLastDiskInTheDriveIsTakenWithoutAQuestion) {
  DiskReader r(Set());
  EXPECT_EQ(r.Run(4), static_cast<int>(SourceFiles()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"first", "2", "3", "last"}));
}

TEST_F(SpanReadTest, ADiskFromTheMiddleInTheDriveStartsWithTheLastDisk) {
  DiskReader r(Set());
  EXPECT_EQ(r.Run(2), static_cast<int>(SourceFiles()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"last", "first", "2", "3", "last"}));
}

// Small files put local headers near the start of every disk, so that the disk in the drive looks
// like an archive of local headers alone; its label still makes it a disk of the set, read as the
// set from its last disk.
TEST(SpanRead, AMiddleDiskThatHoldsLocalHeadersIsReadAsADiskOfItsSet) {
  SpannedSet set([](const fs::path& src) {
    std::mt19937 rng(11);
    for (int i = 0; i < 150; ++i) {
      test::Bytes data(20000);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      test::WriteFileBytes(src / ("f" + std::to_string(i)), data);
    }
  });
  ASSERT_GE(set.Parts.size(), 3u);
  DiskReader r(set);
  EXPECT_EQ(r.Run(2), 150);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_FALSE(r.Asked.empty());
  EXPECT_EQ(r.Asked.front(), "last");
  EXPECT_EQ(test::ReadTree(r.Out.path()), test::ReadTree(set.Source));
}

TEST_F(SpanReadTest, CancelAtTheSecondDiskEndsTheRunWithOnlyWholeFiles) {
  DiskReader r(Set());
  auto insert = r.Answer;
  r.Answer = [&](const std::string& asked, bool& cancel) {
    if (asked != "2") insert(asked, cancel);
  };
  const int n = r.Run(1);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(SourceFiles()));
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"last", "first", "2"}));
  ASSERT_FALSE(r.errors.empty());
  for (const auto& e : r.errors) EXPECT_EQ(e.code, E_USERCANCEL);
  EXPECT_TRUE(r.u.Cancel());
  EXPECT_EQ(r.ExpectOnlyWholeFiles(), static_cast<size_t>(n));
}

TEST_F(SpanReadTest, AWrongDiskIsRefusedAndAskedForAgain) {
  DiskReader r(Set());
  auto insert = r.Answer;
  bool wrongGiven = false;
  r.Answer = [&](const std::string& asked, bool& cancel) {
    if (asked == "3" && !wrongGiven) {
      wrongGiven = true;
      Set().Floppy.Insert(Set().Disk(1));  // disk 1 again in place of disk 3
      cancel = false;
      return;
    }
    insert(asked, cancel);
  };
  EXPECT_EQ(r.Run(1), static_cast<int>(SourceFiles()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"last", "first", "2", "3", "3", "last"}));
  EXPECT_EQ(test::ReadTree(r.Out.path()), test::ReadTree(Set().Source));
}

TEST_F(SpanReadTest, QuestionsThatNeverBringTheDiskEndTheRun) {
  struct Case {
    const char* name;
    std::function<void(DiskReader&)> arrange;
    int code;
    size_t maxQuestions;
  };
  const std::vector<Case> cases = {
      {"always the wrong disk",
       [](DiskReader& r) {
         auto insert = r.Answer;
         r.Answer = [&r, insert](const std::string& asked, bool& cancel) {
           if (asked == "2") {
             r.Set.Floppy.Insert(r.Set.Disk(3));
             cancel = false;
           } else {
             insert(asked, cancel);
           }
         };
       },
       E_NOTACCESSIBLE, 2 + TDiskSpannObj::MaxDiskRequests},
      {"no disk at all",
       [](DiskReader& r) {
         auto insert = r.Answer;
         r.Answer = [&r, insert](const std::string& asked, bool& cancel) {
           if (asked == "2") {
             r.Set.Floppy.Eject();
             cancel = false;
           } else {
             insert(asked, cancel);
           }
         };
       },
       E_NOTACCESSIBLE, 2 + TDiskSpannObj::MaxDiskRequests},
      {"no OnGetZipNextDisk", [](DiskReader& r) { r.u.OnGetZipNextDisk = nullptr; }, E_REQUIREDEVENT, 2},
      {"no OnGetZipLastDisk", [](DiskReader& r) { r.u.OnGetZipLastDisk = nullptr; }, E_REQUIREDEVENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskReader r(Set());
    c.arrange(r);
    const int n = r.Run(1);
    EXPECT_LT(n, static_cast<int>(SourceFiles()));
    EXPECT_LE(r.Asked.size(), c.maxQuestions);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors.front().code, c.code);
    EXPECT_TRUE(r.u.Cancel());
    EXPECT_EQ(r.ExpectOnlyWholeFiles(), static_cast<size_t>(n));
  }
}

TEST_F(SpanReadTest, DisksWithoutLabelsAreToldByWhatTheyHold) {
  std::vector<std::string> labels;
  for (const auto& m : Set().Parts) {
    labels.push_back(m->Label);
    m->Label.clear();
  }
  DiskReader r(Set());
  auto insert = r.Answer;
  bool wrongGiven = false;
  r.Answer = [&](const std::string& asked, bool& cancel) {
    if (asked == "last" && r.Asked.size() > 1 && !wrongGiven) {
      wrongGiven = true;
      Set().Floppy.Insert(Set().Disk(1));  // disk 1 (it opens the set) is no last disk
      cancel = false;
      return;
    }
    insert(asked, cancel);
  };
  const int n = r.Run(1);
  for (size_t i = 0; i < labels.size(); ++i) Set().Parts[i]->Label = labels[i];
  EXPECT_EQ(n, static_cast<int>(SourceFiles()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.Asked, (std::vector<std::string>{"last", "first", "2", "3", "last", "last"}));
}

// The parts copied off the disks into one folder: name.z01 ... name.zip.
TEST_F(SpanReadTest, ThePartsCopiedOffReadAsASplitSet) {
  test::TempDir dir;
  const fs::path last = Set().Floppy.CopyPartsOut(Set().Parts, "backup.zip", dir.path() / "parts");
  test::UnzipRun r;
  std::vector<std::pair<std::string, int>> asked;
  r.u.OnNextVolume = [&](TObject*, std::string& volume, int id, bool exists, bool&) {
    asked.emplace_back(fs::path(volume).filename().string(), id);
    EXPECT_TRUE(exists);
  };
  EXPECT_EQ(r.Extract(last, dir.path() / "out"), static_cast<int>(SourceFiles()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.u.ArcType(), atZipMV);
  EXPECT_EQ(test::ReadTree(dir.path() / "out"), test::ReadTree(Set().Source));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{
                       {"backup.z01", 1}, {"backup.z02", 2}, {"backup.z03", 3}}));
}

TEST_F(SpanReadTest, ASplitSetWithAPartMissingEndsAsCancelled) {
  test::TempDir dir;
  const fs::path last = Set().Floppy.CopyPartsOut(Set().Parts, "backup.zip", dir.path() / "parts");
  fs::remove(dir.path() / "parts" / "backup.z02");
  struct Case {
    const char* name;
    bool handler;
    int code;
  };
  for (const Case& c : {Case{"a handler that names no other file", true, E_USERCANCEL},
                        Case{"no OnNextVolume", false, E_REQUIREDEVENT}}) {
    SCOPED_TRACE(c.name);
    test::UnzipRun r;
    int questions = 0;
    if (c.handler) r.u.OnNextVolume = [&](TObject*, std::string&, int, bool, bool&) { ++questions; };
    const fs::path out = dir.path() / ("out" + std::to_string(c.handler));
    const int n = r.Extract(last, out);
    EXPECT_LT(n, static_cast<int>(SourceFiles()));
    EXPECT_LE(questions, 2);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors.front().code, c.code);
    EXPECT_TRUE(r.u.Cancel());
  }
}

}  // namespace
}  // namespace plm
