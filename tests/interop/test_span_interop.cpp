// A backup spanned over fake 1.44 MB diskettes, judged by Info-ZIP and 7-Zip: the parts, copied off
// under split names and joined by `zip -s 0`, are one valid archive. And split sets that Info-ZIP
// `zip -s` wrote are read by our reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/plmRecords.h"
#include "fs/plmDiskManager.h"
#include "spanTestUtil.h"
#include "unzipTestUtil.h"
#include "writer/plmDiskSpan.h"
#include "writer/plmZip.h"
#include "zipOracles.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::FakeFloppy;

TEST(SpanInterop, FiveMiBOnDiskettesJoinIntoAValidArchive) {
  test::TempDir dir;
  FakeFloppy floppy(dir.path());
  // Six media are made though four get parts; the fifth is checked below to stay empty.
  for (uint32_t i = 0; i < 6; ++i) floppy.NewMedium(0x1000 + i);
  test::FillSpanSource(dir.path() / "src", 5 * 1024 * 1024);

  TZip zip;
  std::vector<int> errors;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  zip.SetTempDir(tmp.string());
  test::SetUpWriter(zip, dir.path() / "src", fs::path(floppy.Root()) / "backup.zip", errors);
  std::vector<std::string> prompts;
  // The volume string is a 1-based disk number, so "2" inserts Media()[1]. Recording each prompt
  // lets the test check the order in which the writer asked for disks.
  zip.OnInsertDisk = [&](TObject*, const std::string& volume, bool& cancel) {
    prompts.push_back(volume);
    floppy.Insert(floppy.Media()[std::stoul(volume) - 1]);
    cancel = false;
  };
  floppy.Insert(floppy.Media()[0]);

  int files = 0;
  // Only regular files are counted, because that is the number Compress is expected to return.
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "src")) files += e.is_regular_file();
  EXPECT_EQ(zip.Compress(), files);
  EXPECT_TRUE(errors.empty());
  // Four disks, then disk 1 again for its part, which is written last.
  EXPECT_EQ(prompts, (std::vector<std::string>{"1", "2", "3", "4", "1"}));
  floppy.Eject();

  // The first four media are the parts, one for each distinct prompt above.
  std::vector<std::shared_ptr<quorvel::os::TFakeMedium>> parts(floppy.Media().begin(),
                                                               floppy.Media().begin() + 4);
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i]->Label, TDiskSpanObj::DiskLabel(static_cast<int>(i + 1)));
    const auto bytes = test::ReadFileBytes(floppy.PathOn(*parts[i], "backup.zip"));
    EXPECT_LE(bytes.size(), FakeFloppy::Capacity);
    if (i + 1 < parts.size()) {
      // Every part but the last must hold more than Capacity minus 80000 bytes. This shows the
      // writer fills a disk before it asks for the next one.
      EXPECT_GT(bytes.size(), FakeFloppy::Capacity - 80000);  // filled
    }
    if (i == 0) {
      // Only disk 1 opens with the span marker.
      EXPECT_TRUE(IsSpanMarker(bytes));
    }
    if (i + 1 == parts.size()) {
      TEndOfCentralDir end;
      // The end record is decoded from the last part's final TEndOfCentralDir::Size bytes, so the
      // archive carries no comment. DiskNumber 3 is the zero-based number of the fourth disk.
      ASSERT_TRUE(TEndOfCentralDir::Decode(std::span(bytes).last(TEndOfCentralDir::Size), end));
      EXPECT_EQ(end.DiskNumber, 3);
      EXPECT_EQ(end.TotalEntries, files);
    }
  }
  // The fifth medium was never asked for, so no part exists on it.
  EXPECT_FALSE(fs::exists(floppy.PathOn(*floppy.Media()[4], "backup.zip")));

  const fs::path out = dir.path() / "out";
  // CopyPartsOut returns the path of the last part, and `zip -s 0` is given that part. Info-ZIP
  // finds the earlier parts of a set by their split names beside it.
  const fs::path last = floppy.CopyPartsOut(parts, "backup.zip", out);
  const fs::path joined = out / "joined.zip";
  ASSERT_EQ(test::RunQuiet("cd " + test::ShellQuote(out.string()) + " && zip -q -s 0 " +
                           test::ShellQuote(last.filename().string()) + " --out joined.zip"),
            0);
  EXPECT_EQ(test::RunUnzipTest(joined.string()), 0);
  EXPECT_EQ(test::Run7zTest(joined.string()), 0);
  EXPECT_EQ(test::RunPythonTestzip(joined.string()), 0);
}

// A 1,000,000-byte source fits on one diskette. Disk 1 is still asked for once and labelled, but
// it holds a plain archive without the span marker, which the tools test directly without joining.
TEST(SpanInterop, AnArchiveThatFitsIsOnePlainArchiveOnDiskOne) {
  test::TempDir dir;
  FakeFloppy floppy(dir.path());
  auto disk = floppy.NewMedium(0x2000);
  test::FillSpanSource(dir.path() / "src", 1000 * 1000);

  TZip zip;
  std::vector<int> errors;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  zip.SetTempDir(tmp.string());
  test::SetUpWriter(zip, dir.path() / "src", fs::path(floppy.Root()) / "backup.zip", errors);
  int prompts = 0;
  zip.OnInsertDisk = [&](TObject*, const std::string& volume, bool& cancel) {
    ++prompts;
    EXPECT_EQ(volume, "1");
    cancel = false;
  };
  floppy.Insert(disk);
  EXPECT_GT(zip.Compress(), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(disk->Label, "PKBACK# 001");
  const fs::path archive = fs::path(floppy.Root()) / "backup.zip";
  EXPECT_FALSE(IsSpanMarker(test::ReadFileBytes(archive)));
  EXPECT_EQ(test::RunUnzipTest(archive.string()), 0);
  EXPECT_EQ(test::Run7zTest(archive.string()), 0);
}

// Info-ZIP splits anywhere: entry data, local headers and the central directory run across parts.
TEST(SpanInterop, SplitSetsOfInfoZipExtractWithOurReader) {
  struct Case {
    const char* name;
    const char* splitSize;
    std::function<void(const fs::path&)> fill;
  };
  // The second case writes 1500 files with long names, so the central directory outgrows a 64k
  // part and runs across parts.
  const std::vector<Case> cases = {
      {"5 MiB in parts of 1 MiB", "1m",
       [](const fs::path& src) { test::FillSpanSource(src, 5 * 1024 * 1024); }},
      {"a directory larger than a part", "64k",
       [](const fs::path& src) {
         for (int i = 0; i < 1500; ++i) {
           test::WriteFileText(
               src / "many" / ("a-rather-long-file-name-to-grow-the-directory-" + std::to_string(i) + ".txt"),
               std::string(static_cast<size_t>(50 + i % 200), static_cast<char>('a' + i % 26)));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path src = dir.path() / "src";
    c.fill(src);
    // With -s, Info-ZIP writes set.z01, set.z02 and so on, and keeps set.zip as the last part.
    ASSERT_EQ(test::RunQuiet("cd " + test::ShellQuote(src.string()) + " && zip -q -r -s " + c.splitSize +
                             " ../set.zip ."),
              0);
    // set.z01 exists only if zip really split the set.
    ASSERT_TRUE(fs::exists(dir.path() / "set.z01"));
    test::UnzipRun r;
    int questions = 0;
    // The reader asks for each further part through OnNextVolume. `exists` being true means it
    // found that part next to set.zip without help.
    r.u.OnNextVolume = [&](TObject*, std::string&, int, bool exists, bool&) {
      ++questions;
      EXPECT_TRUE(exists);
    };
    const fs::path out = dir.path() / "out";
    EXPECT_GT(r.Extract(dir.path() / "set.zip", out), 0);
    // atZipMV shows the reader took the set as multi-volume rather than as one archive.
    EXPECT_EQ(r.u.ArcType(), atZipMV);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().code;
    EXPECT_GT(questions, 0);
    // The extracted tree must match the source byte for byte.
    EXPECT_EQ(test::ReadTree(out), test::ReadTree(src));
  }
}

}  // namespace
}  // namespace plm
