// The spanned writer on a fake diskette drive: which disks it takes, which it refuses, what it
// leaves on a disk after a cancel, and that no prompt repeats for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "spanTestUtil.h"
#include "writer/plmDiskSpan.h"
#include "writer/plmZip.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
namespace os = quorvel::os;
using test::FakeFloppy;

// One writer, six diskettes and the prompts' answers.
struct SpanRig {
  test::TempDir Dir;
  FakeFloppy Floppy{Dir.path()};
  TZip Zip;
  // This is handed to SetUpWriter. The tests compare it with the error codes they expect the
  // writer to report.
  std::vector<int> Errors;
  // Holds the volume asked for by each OnInsertDisk call, in order. Its size is the number of the
  // prompt being answered.
  std::vector<std::string> Prompts;
  // The medium inserted at each prompt, by the prompt's place in the run (1 first); a prompt with no
  // entry inserts the medium of its disk number. Cancel: the prompt numbers answered with Cancel.
  std::map<size_t, std::shared_ptr<os::TFakeMedium>> InsertAt;
  std::vector<size_t> CancelAt;
  // When set, the handler clears Cancel but changes no disk, so the drive keeps the medium it
  // already holds.
  bool InsertNothing = false;

  SpanRig() {
    // There are six media for about three parts, which leaves spares to stand in for disks that
    // get refused.
    for (uint32_t i = 0; i < 6; ++i) Floppy.NewMedium(0x1000 + i);
    // About 2.5 disks of output.
    test::FillSpanSource(Dir.path() / "src", 3 * 1024 * 1024);
    // The cancel test checks that this folder ends up empty.
    fs::create_directories(Dir.path() / "tmp");
    Zip.SetTempDir((Dir.path() / "tmp").string());
    test::SetUpWriter(Zip, Dir.path() / "src", Archive(), Errors);
    Zip.OnInsertDisk = [this](TObject*, const std::string& volume, bool& cancel) {
      Prompts.push_back(volume);
      // A prompt listed in CancelAt returns with cancel untouched. The tests count that as a
      // cancel.
      if (std::count(CancelAt.begin(), CancelAt.end(), Prompts.size())) return;
      cancel = false;
      if (InsertNothing) return;
      auto at = InsertAt.find(Prompts.size());
      // With no override, volume "2" inserts Media(1) and volume "3" inserts Media(2).
      Floppy.Insert(at != InsertAt.end() ? at->second : Media(std::stoi(volume) - 1));
    };
  }
  fs::path Archive() const { return fs::path(Floppy.Root()) / "backup.zip"; }
  std::shared_ptr<os::TFakeMedium> Media(size_t i) { return Floppy.Media()[i]; }
  // This is an end record with the end-of-central-directory signature and every other field zero:
  // an archive with no entries.
  static test::Bytes EmptyArchive() {
    test::Bytes end(22, 0);
    end[0] = 'P', end[1] = 'K', end[2] = 5, end[3] = 6;
    return end;
  }
  test::Bytes PartOn(size_t medium) {
    return test::ReadFileBytes(Floppy.PathOn(*Media(medium), "backup.zip"));
  }
  bool HasPart(size_t medium) { return fs::exists(Floppy.PathOn(*Media(medium), "backup.zip")); }
  // Disk 1 is in the drive before Compress starts. Compress returns more than 0 when the run
  // succeeds and 0 when it ends early.
  int RunSpan() {
    Floppy.Insert(Media(0));
    return Zip.Compress();
  }
  // Nothing but the parts on a medium: no temporary file left behind.
  std::vector<std::string> FilesOn(size_t medium) {
    std::vector<std::string> names;
    const fs::path folder = Floppy.PathOn(*Media(medium), "");
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Disk 2 again when disk 3 is asked for, then disk 1 again, then the right one: both refused,
  // disk 2's part untouched.
  void ExpectEarlierDisksRefused() {
    // Prompt 3 asks for disk 3 and gets disk 2 again. Prompt 4 gets disk 1. Prompt 5 gets disk 3,
    // and prompt 6 asks for disk 1 to finish.
    InsertAt = {{3, Media(1)}, {4, Media(0)}};
    test::Bytes second;
    auto answer = Zip.OnInsertDisk;
    // The old handler is captured by value. Capturing it by reference would make the wrapper call
    // itself once it replaces Zip.OnInsertDisk.
    Zip.OnInsertDisk = [&, answer](TObject* sender, const std::string& volume, bool& cancel) {
      // A size of 2 means the third prompt, the first one for disk 3, has not been pushed yet.
      // That takes the snapshot of disk 2's part just after it was written.
      if (Prompts.size() == 2) second = PartOn(1);
      answer(sender, volume, cancel);
    };
    EXPECT_GT(RunSpan(), 0);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Prompts, (std::vector<std::string>{"1", "2", "3", "3", "3", "1"}));
    ASSERT_FALSE(second.empty());
    // The part is compared byte for byte, so any write to a refused disk would show here.
    EXPECT_EQ(PartOn(1), second);
    EXPECT_TRUE(HasPart(2));
    // The original handler is restored, because the wrapper refers to the local second.
    Zip.OnInsertDisk = answer;
  }
};

struct DiskSpanTest : ::testing::Test, SpanRig {};

TEST_F(DiskSpanTest, WritesThreeLabelledPartsAndDiskOneLast) {
  EXPECT_GT(RunSpan(), 0);
  EXPECT_TRUE(Errors.empty());
  // The final "1" asks for disk 1 again after the last part.
  EXPECT_EQ(Prompts, (std::vector<std::string>{"1", "2", "3", "1"}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Media(i)->Label, TDiskSpanObj::DiskLabel(static_cast<int>(i + 1)));
  // Only the part remains on disk 2, with no temporary file beside it.
  EXPECT_EQ(FilesOn(1), std::vector<std::string>{"backup.zip"});
}

TEST_F(DiskSpanTest, CancelAtTheSecondDiskLeavesDiskOneAsItWas) {
  // Disk 1 holds the archive an update starts from (an empty one): it is taken without a prompt.
  const test::Bytes old = EmptyArchive();
  test::WriteFileBytes(fs::path(Media(0)->Folder) / "backup.zip", old);
  test::WriteFileText(Dir.path() / "src" / "new.txt", "new");
  int confirmations = 0;
  Zip.OnDiskSpanFileExists = [&](TObject*, const std::string&, TDateTime, TOverwriteMode&) {
    ++confirmations;
  };
  // Disk 1 was taken without a prompt, so prompt 1 is the one asking for disk 2.
  CancelAt = {1};
  EXPECT_EQ(RunSpan(), 0);
  EXPECT_EQ(Prompts, std::vector<std::string>{"2"});
  // The existing part on disk 1 is confirmed exactly once before it would be replaced.
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(Errors, std::vector<int>{E_USERCANCEL});
  EXPECT_EQ(PartOn(0), old);
  EXPECT_EQ(FilesOn(0), std::vector<std::string>{"backup.zip"});
  EXPECT_TRUE(fs::is_empty(Dir.path() / "tmp"));
}

TEST_F(DiskSpanTest, AnEarlierDiskInsertedAgainIsRefusedBySerialNumber) {
  ExpectEarlierDisksRefused();
}

TEST_F(DiskSpanTest, WithoutSerialNumbersTheLabelsOfThisRunTellEarlierDisks) {
  // With every serial number at zero, only the labels written in this run can tell an earlier disk
  // apart.
  for (const auto& m : Floppy.Media()) m->Serial = 0;
  ExpectEarlierDisksRefused();
}

TEST_F(DiskSpanTest, AFullDiskIsAskedForAgainAndItsFilesStay) {
  // Disk 2 is nearly full of someone else's file.
  test::WriteFileText(fs::path(Media(1)->Folder) / "letter.txt",
                      std::string(FakeFloppy::Capacity - 5000, 'x'));
  // Disk 2 is refused at prompt 2. Prompt 3 asks for disk 2 again and gets Media(2); prompt 4 asks
  // for disk 3 and gets Media(3).
  InsertAt = {{3, Media(2)}, {4, Media(3)}};
  EXPECT_GT(RunSpan(), 0);
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Prompts, (std::vector<std::string>{"1", "2", "2", "3", "1"}));
  EXPECT_EQ(FilesOn(1), std::vector<std::string>{"letter.txt"});
  EXPECT_TRUE(HasPart(2));
  EXPECT_TRUE(HasPart(3));
}

TEST_F(DiskSpanTest, AFileOfTheArchivesNameThatIsNoZipPartRefusesTheDisk) {
  test::WriteFileText(fs::path(Media(1)->Folder) / "backup.zip", "my notes");
  InsertAt = {{3, Media(2)}, {4, Media(3)}};
  EXPECT_GT(RunSpan(), 0);
  EXPECT_EQ(Prompts, (std::vector<std::string>{"1", "2", "2", "3", "1"}));
  // A file with the archive's name that is not an archive part is kept as it was.
  EXPECT_EQ(PartOn(1), (test::Bytes{'m', 'y', ' ', 'n', 'o', 't', 'e', 's'}));
}

TEST(DiskSpan, EveryWayOfNotGoingOnEndsTheRunWithNothingReplaced) {
  struct Case {
    const char* name;
    std::function<void(SpanRig&)> arrange;
    std::vector<int> errors;
  };
  const std::vector<Case> cases = {
      {"a handler that leaves Cancel alone", [](SpanRig& t) { t.CancelAt = {1}; }, {E_USERCANCEL}},
      {"no OnInsertDisk", [](SpanRig& t) { t.Zip.OnInsertDisk = nullptr; }, {E_REQUIREDEVENT}},
      {"the disk never changes", [](SpanRig& t) { t.InsertNothing = true; }, {E_NOTACCESSIBLE}},
      {"the old part kept (omSkip)",
       [](SpanRig& t) {
         test::WriteFileBytes(fs::path(t.Media(0)->Folder) / "backup.zip", SpanRig::EmptyArchive());
         t.Zip.OnDiskSpanFileExists = [](TObject*, const std::string&, TDateTime, TOverwriteMode& m) {
           m = omSkip;
         };
       },
       {E_USERCANCEL}},
      {"the old part and no one to ask",
       [](SpanRig& t) {
         test::WriteFileBytes(fs::path(t.Media(0)->Folder) / "backup.zip", SpanRig::EmptyArchive());
       },
       {E_REQUIREDEVENT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh rig, so no media or handlers carry over from the case before.
    SpanRig t;
    c.arrange(t);
    const bool hadOld = fs::exists(fs::path(t.Media(0)->Folder) / "backup.zip");
    EXPECT_EQ(t.RunSpan(), 0);
    EXPECT_EQ(t.Errors, c.errors);
    // The number of prompts is bounded, so no way of answering can make the writer ask for ever.
    EXPECT_LE(t.Prompts.size(), static_cast<size_t>(TDiskSpanObj::MaxDiskRequests) + 1);
    // Disk 1 holds only the old archive if one was put there, and otherwise nothing.
    EXPECT_EQ(t.FilesOn(0), hadOld ? std::vector<std::string>{"backup.zip"} : std::vector<std::string>{});
    if (hadOld) {
      EXPECT_EQ(t.PartOn(0), SpanRig::EmptyArchive());
    }
    for (size_t i = 1; i < t.Floppy.Media().size(); ++i) EXPECT_TRUE(t.FilesOn(i).empty());
  }
}

TEST_F(DiskSpanTest, LeaveSpaceOnFirstDiskStaysFreeAndATooSmallDiskOneIsRefused) {
  Zip.LeaveSpaceOnFirstDisk = 100000;
  auto small = Floppy.NewMedium(0x2000, FakeFloppy::Capacity);
  // This leaves 105000 bytes free: above the 100000 to be kept free, but too little to hold a part
  // as well.
  test::WriteFileText(fs::path(small->Folder) / "fill.bin", std::string(FakeFloppy::Capacity - 105000, 'f'));
  InsertAt = {{1, small}};
  EXPECT_GT(RunSpan(), 0);
  EXPECT_EQ(Prompts.front(), "1");
  // The second prompt asks for disk 1 again, which shows the small medium was refused.
  EXPECT_EQ(Prompts[1], "1");  // the small one was refused
  EXPECT_FALSE(fs::exists(fs::path(small->Folder) / "backup.zip"));
  // The part on the real disk 1 leaves at least LeaveSpaceOnFirstDisk bytes unused.
  EXPECT_GE(FakeFloppy::Capacity - PartOn(0).size(), 100000u);
}

}  // namespace
}  // namespace plm
