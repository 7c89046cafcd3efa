// An incremental backup onto a set already spread over fake 1.44 MB diskettes: the writer reads the
// old set disk by disk (asking for the disks through its events) while it builds the new archive on
// the hard disk, then writes the new set across the disks. The new set restores with our reader and,
// joined by `zip -s 0`, passes Info-ZIP and 7-Zip; a question cancelled while the old set is read
// leaves every disk as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/plmConsts.h"
#include "format/plmRecords.h"
#include "spanTestUtil.h"
#include "unzipTestUtil.h"
#include "writer/plmDiskSpan.h"
#include "writer/plmZip.h"
#include "zipOracles.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
namespace os = quorvel::os;
using test::FakeFloppy;

// A full backup of about 3 MiB spread over three disks, and the source then changed: one file
// rewritten, one added.
struct UpdateRig {
  test::TempDir Dir;
  FakeFloppy Floppy{Dir.path()};
  fs::path Source = Dir.path() / "src";
  fs::path Tmp = Dir.path() / "tmp";
  size_t OldDisks = 0;

  UpdateRig() {
    for (uint32_t i = 0; i < 6; ++i) Floppy.NewMedium(0x7000 + i);
    test::FillSpanSource(Source, 3 * 1024 * 1024);
    fs::create_directories(Tmp);
    TZip zip;
    std::vector<int> errors;
    Prepare(zip, errors);
    zip.OnInsertDisk = [this](TObject*, const std::string& volume, bool& cancel) {
      Floppy.Insert(Disk(std::stoul(volume)));
      cancel = false;
    };
    Floppy.Insert(Disk(1));
    if (zip.Compress() <= 0 || !errors.empty()) throw std::runtime_error("the full backup failed");
    for (const auto& m : Floppy.Media()) OldDisks += fs::exists(Floppy.PathOn(*m, "backup.zip"));
    test::Bytes changed = test::ReadFileBytes(Source / "blob0.bin");
    for (size_t i = 0; i < changed.size(); i += 4096) changed[i] ^= 0x5A;
    test::WriteFileBytes(Source / "blob0.bin", changed);
    test::WriteFileText(Source / "docs" / "added.txt", "written after the full backup");
  }
  fs::path Archive() const { return fs::path(Floppy.Root()) / "backup.zip"; }
  std::shared_ptr<os::TFakeMedium> Disk(size_t number) const { return Floppy.Media().at(number - 1); }
  void Prepare(TZip& zip, std::vector<int>& errors) {
    zip.SetTempDir(Tmp.string());
    test::SetUpWriter(zip, Source, Archive(), errors);
    zip.Switch = swAdd;
  }
  // The old set's disks, asked for by the update: recorded ("last", "first" or the number) and
  // inserted.
  void AnswerOldDisks(TZip& zip, std::vector<std::string>& asked) {
    zip.OnGetZipLastDisk = [this, &asked](TObject*, bool& cancel) {
      asked.push_back("last");
      Floppy.Insert(Disk(OldDisks));
      cancel = false;
    };
    zip.OnGetZipFirstDisk = [this, &asked](TObject*, bool& cancel) {
      asked.push_back("first");
      Floppy.Insert(Disk(1));
      cancel = false;
    };
    zip.OnGetZipNextDisk = [this, &asked](TObject*, const std::string& volume, bool& cancel) {
      asked.push_back(volume);
      Floppy.Insert(Disk(std::stoul(volume)));
      cancel = false;
    };
  }
  // Every disk's file and label.
  std::map<size_t, std::pair<test::Bytes, std::string>> Disks() const {
    std::map<size_t, std::pair<test::Bytes, std::string>> disks;
    for (size_t i = 1; i <= Floppy.Media().size(); ++i) {
      const fs::path part = Floppy.PathOn(*Disk(i), "backup.zip");
      disks[i] = {fs::exists(part) ? test::ReadFileBytes(part) : test::Bytes{}, Disk(i)->Label};
    }
    return disks;
  }
};

TEST(SpanUpdate, AnIncrementalRunReadsTheOldSetAndWritesANewOne) {
  UpdateRig rig;
  ASSERT_EQ(rig.OldDisks, 3u);
  TZip zip;
  std::vector<int> errors;
  rig.Prepare(zip, errors);
  std::vector<std::string> asked, prompts;
  rig.AnswerOldDisks(zip, asked);
  int confirmations = 0;
  zip.OnDiskSpanFileExists = [&](TObject*, const std::string&, TDateTime, TOverwriteMode&) {
    ++confirmations;
  };
  zip.OnInsertDisk = [&](TObject*, const std::string& volume, bool& cancel) {
    prompts.push_back(volume);
    rig.Floppy.Insert(rig.Disk(std::stoul(volume)));
    cancel = false;
  };
  rig.Floppy.Insert(rig.Disk(1));  // the run starts with the set's first disk in the drive
  EXPECT_EQ(zip.Compress(), 2);    // the changed file and the added one
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The directory from the last disk, the kept entries from the disks in order; the drive's disk is
  // not taken as the new disk 1, which is asked for and written last.
  EXPECT_EQ(asked, (std::vector<std::string>{"last", "first", "2", "last"}));
  ASSERT_GE(prompts.size(), 3u);
  EXPECT_EQ(prompts.front(), "1");
  EXPECT_EQ(prompts.back(), "1");
  const size_t newDisks = prompts.size() - 1;
  EXPECT_EQ(confirmations, static_cast<int>(newDisks));  // each old part replaced after a confirmation
  for (size_t i = 1; i <= newDisks; ++i)
    EXPECT_EQ(rig.Disk(i)->Label, TDiskSpanObj::DiskLabel(static_cast<int>(i)));
  rig.Floppy.Eject();

  // Our reader restores the new set disk by disk.
  test::UnzipRun reader;
  reader.u.OnGetZipLastDisk = [&](TObject*, bool& cancel) {
    rig.Floppy.Insert(rig.Disk(newDisks));
    cancel = false;
  };
  reader.u.OnGetZipFirstDisk = [&](TObject*, bool& cancel) {
    rig.Floppy.Insert(rig.Disk(1));
    cancel = false;
  };
  reader.u.OnGetZipNextDisk = [&](TObject*, const std::string& volume, bool& cancel) {
    rig.Floppy.Insert(rig.Disk(std::stoul(volume)));
    cancel = false;
  };
  test::TempDir restored;
  rig.Floppy.Insert(rig.Disk(1));
  EXPECT_GT(reader.Extract(rig.Archive(), restored.path()), 0);
  EXPECT_TRUE(reader.errors.empty());
  EXPECT_EQ(test::ReadTree(restored.path()), test::ReadTree(rig.Source));
  rig.Floppy.Eject();

  // The parts copied off and joined are one archive the other tools accept.
  std::vector<std::shared_ptr<os::TFakeMedium>> parts;
  for (size_t i = 1; i <= newDisks; ++i) parts.push_back(rig.Disk(i));
  const fs::path out = rig.Dir.path() / "out";
  const fs::path last = rig.Floppy.CopyPartsOut(parts, "backup.zip", out);
  ASSERT_EQ(test::RunQuiet("cd " + test::ShellQuote(out.string()) + " && zip -q -s 0 " +
                           test::ShellQuote(last.filename().string()) + " --out joined.zip"),
            0);
  EXPECT_EQ(test::RunUnzipTest((out / "joined.zip").string()), 0);
  EXPECT_EQ(test::Run7zTest((out / "joined.zip").string()), 0);
  EXPECT_TRUE(fs::is_empty(rig.Tmp));
}

TEST(SpanUpdate, ACancelWhileTheOldSetIsReadLeavesEveryDiskAsItWas) {
  struct Case {
    const char* name;
    std::string cancelAt;  // the question answered with Cancel
  };
  for (const Case& c : {Case{"last disk", "last"}, Case{"first disk", "first"}, Case{"disk 2", "2"}}) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    const auto before = rig.Disks();
    TZip zip;
    std::vector<int> errors;
    rig.Prepare(zip, errors);
    std::vector<std::string> asked;
    rig.AnswerOldDisks(zip, asked);
    auto wrap = [&](auto answer) {
      return [&, answer](TObject* sender, auto&&... rest) {
        bool& cancel = std::get<sizeof...(rest) - 1>(std::forward_as_tuple(rest...));
        answer(sender, rest...);
        if (asked.back() == c.cancelAt) cancel = true;
      };
    };
    zip.OnGetZipLastDisk = wrap(zip.OnGetZipLastDisk);
    zip.OnGetZipFirstDisk = wrap(zip.OnGetZipFirstDisk);
    zip.OnGetZipNextDisk = wrap(zip.OnGetZipNextDisk);
    int writePrompts = 0;
    zip.OnInsertDisk = [&](TObject*, const std::string&, bool&) { ++writePrompts; };
    rig.Floppy.Insert(rig.Disk(1));
    EXPECT_EQ(zip.Compress(), 0);
    EXPECT_EQ(asked.back(), c.cancelAt);
    EXPECT_EQ(writePrompts, 0);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), E_USERCANCEL);
    EXPECT_TRUE(zip.GetCancel());
    rig.Floppy.Eject();
    EXPECT_EQ(rig.Disks(), before);
    EXPECT_TRUE(fs::is_empty(rig.Tmp));
  }
}

}  // namespace
}  // namespace plm
