// TDiskManager over fake drives and the real Linux backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmDosTime.h"
#include "fs/plmDiskManager.h"
#include "osDriveFake.h"
#include "osDriveLinux.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

namespace os = quorvel::os;
namespace fs = std::filesystem;

// Holds the arguments of one call to the error reporter.
struct TReport {
  std::string FileName, ExtendedMsg, VolumeID;
  int Code;
};

struct DiskManagerTest : ::testing::Test {
  test::TempDir Temp;
  std::shared_ptr<os::TFakeDriveLayer> Layer = std::make_shared<os::TFakeDriveLayer>();
  std::vector<TReport> Reports;

  // Each drive gets its own folder under Temp and is registered on the shared fake layer,
  // removable unless stated.
  std::shared_ptr<os::TFakeDrive> AddDrive(const std::string& Name,
                                           os::TDriveType Type = os::TDriveType::Removable) {
    auto Drive = std::make_shared<os::TFakeDrive>((Temp.path() / Name).string(), Type);
    Layer->AddDrive(Drive);
    return Drive;
  }
  // This only builds the medium; a test inserts it with Drive->Insert.
  std::shared_ptr<os::TFakeMedium> Medium(const std::string& Name, uint64_t Capacity,
                                          const std::string& Label = "", uint32_t Serial = 0) {
    auto M = std::make_shared<os::TFakeMedium>();
    M->Folder = (Temp.path() / Name).string();
    M->Capacity = Capacity;
    M->Label = Label;
    M->Serial = Serial;
    return M;
  }
  // Every report is appended to Reports, so a test can check both the count and the fields.
  TDiskErrorReport Reporter() {
    return [this](const std::string& F, const std::string& E, const std::string& V, int C) {
      Reports.push_back({F, E, V, C});
    };
  }
};

TEST_F(DiskManagerTest, ReadsTheFakeDriveAsSet) {
  auto Drive = AddDrive("a");
  ASSERT_TRUE(Drive->Insert(Medium("m", 1457664, "PKBACK# 003", 0x00C0FFEE)));
  test::WriteFileText(fs::path(Drive->Root()) / "arc.zip", std::string(100, 'z'));

  TDiskManager Manager(Layer);
  // A path to a file on the drive is accepted; the manager works from the drive that holds it.
  ASSERT_TRUE(Manager.ReadDriveInfo(Drive->Root() + "/arc.zip", nullptr, nullptr, Reporter()));
  EXPECT_TRUE(Reports.empty());
  EXPECT_EQ(Manager.Root(), Drive->Root());
  EXPECT_EQ(Manager.DriveType(), 2);
  EXPECT_EQ(Manager.DriveTypeName(), "Removable");
  EXPECT_EQ(Manager.VolumeLabel(), "PKBACK# 003");
  // The disk number comes from the "PKBACK# 003" label.
  EXPECT_EQ(Manager.DiskNumber(), 3);
  EXPECT_EQ(Manager.SerialNumber(), 0x00C0FFEEu);
  EXPECT_EQ(Manager.SerialNumberText(), "00C0FFEE");
  EXPECT_EQ(Manager.FileSystemName(), "vfat");
  EXPECT_EQ(Manager.TotalSize(), 1457664u);
  // The fake counts the 100-byte file written above against the capacity.
  EXPECT_EQ(Manager.FreeSpace(), 1457664u - 100);
  EXPECT_TRUE(Manager.Floppy());
}

TEST_F(DiskManagerTest, FloppyFlagNeedsARemovableDriveOfADisketteSize) {
  const std::tuple<os::TDriveType, uint64_t, bool> Cases[] = {
      {os::TDriveType::Removable, 1457664, true}, {os::TDriveType::Removable, 1213952, true},
      {os::TDriveType::Removable, 2915328, true}, {os::TDriveType::Removable, 1457665, false},
      {os::TDriveType::Fixed, 1457664, false},    {os::TDriveType::Remote, 1457664, false},
  };
  // The counter gives each case its own drive name, because every drive is added to the same
  // layer.
  int n = 0;
  // Floppy is true only for a removable drive whose capacity is one of the listed sizes. One byte
  // more (1457665), or a fixed or remote drive, gives false.
  for (const auto& [Type, Capacity, Floppy] : Cases) {
    const std::string Name = "d" + std::to_string(n++);
    auto Drive = AddDrive(Name, Type);
    ASSERT_TRUE(Drive->Insert(Medium(Name + "m", Capacity)));
    TDiskManager Manager(Layer);
    ASSERT_TRUE(Manager.ReadDriveInfo(Drive->Root(), nullptr, nullptr, Reporter()));
    EXPECT_EQ(Manager.Floppy(), Floppy) << Name << " " << Capacity;
  }
}

TEST_F(DiskManagerTest, DriveNotReadyAsksUntilTheHandlerGivesUp) {
  auto Drive = AddDrive("a");
  TDiskManager Manager(Layer);
  int Asked = 0;
  auto ClearTwice = [&](TObject* Sender, bool& Abort) {
    EXPECT_EQ(Sender, &Manager);
    // Abort is preset to true before each call, so a handler that leaves it alone gives up.
    EXPECT_TRUE(Abort);  // preset
    if (++Asked < 3) Abort = false;
  };
  // No medium is inserted, so the drive is not ready. The handler clears Abort twice, and on the
  // third call the read is abandoned.
  EXPECT_FALSE(Manager.ReadDriveInfo(Drive->Root(), ClearTwice, nullptr, Reporter()));
  EXPECT_EQ(Asked, 3);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, E_USERCANCEL);
  EXPECT_EQ(Reports[0].FileName, Drive->Root());
  // The volume id is "0" because no disk was ever read.
  EXPECT_EQ(Reports[0].VolumeID, "0");

  // A handler that inserts the disk: the read goes on.
  Reports.clear();
  auto Disk = Medium("m", 720000, "DATA");
  // Abort is cleared only if the insert succeeds, and then the read continues with the new disk.
  auto Insert = [&](TObject*, bool& Abort) { Abort = !Drive->Insert(Disk); };
  EXPECT_TRUE(Manager.ReadDriveInfo(Drive->Root(), Insert, nullptr, Reporter()));
  EXPECT_TRUE(Reports.empty());
  EXPECT_EQ(Manager.VolumeLabel(), "DATA");

  // Without a handler: E_NOTACCESSIBLE at once.
  Drive->Eject();
  // With no handler, the drive not being ready is reported at once, without asking anyone.
  EXPECT_FALSE(Manager.ReadDriveInfo(Drive->Root(), nullptr, nullptr, Reporter()));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, E_NOTACCESSIBLE);
}

// A layer whose volume query fails a given number of times while the drive reports ready.
struct TFlakyVolumeLayer : os::TFakeDriveLayer {
  int Failures = 0;
  // Failures counts down on each query, so a test sets how many attempts fail before the normal
  // answer returns.
  bool VolumeInfo(const std::string& Root, os::TVolumeInfo& Out, std::string& ErrorText) override {
    if (Failures > 0) {
      --Failures;
      ErrorText = "Input/output error";
      return false;
    }
    return TFakeDriveLayer::VolumeInfo(Root, Out, ErrorText);
  }
};

TEST_F(DiskManagerTest, VolumeThatCannotBeReadAsksRetryOrCancel) {
  auto Flaky = std::make_shared<TFlakyVolumeLayer>();
  auto Drive = std::make_shared<os::TFakeDrive>((Temp.path() / "a").string());
  Flaky->AddDrive(Drive);
  ASSERT_TRUE(Drive->Insert(Medium("m", 1000, "L")));
  TDiskManager Manager(Flaky);

  std::vector<std::string> Texts;
  Manager.OnAskRetry = [&](const std::string& Text) {
    Texts.push_back(Text);
    // Returning true means retry. The first prompt retries and the second cancels, so two of the
    // five failures are seen.
    return Texts.size() < 2;  // Retry once, then Cancel
  };
  Flaky->Failures = 5;
  EXPECT_FALSE(Manager.ReadDriveInfo(Drive->Root(), nullptr, nullptr, Reporter()));
  ASSERT_EQ(Texts.size(), 2u);
  // The message is the root, "/is not accessible", a blank line, and then the layer's error text.
  EXPECT_EQ(Texts[0], Drive->Root() + "/is not accessible\n\nInput/output error");
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, E_NOTACCESSIBLE);

  // Retry after one failure succeeds.
  Reports.clear();
  Texts.clear();
  Flaky->Failures = 1;
  EXPECT_TRUE(Manager.ReadDriveInfo(Drive->Root(), nullptr, nullptr, Reporter()));
  EXPECT_EQ(Texts.size(), 1u);
  EXPECT_TRUE(Reports.empty());

  // No prompt anywhere: Cancel.
  Manager.OnAskRetry = nullptr;
  Flaky->Failures = 1;
  EXPECT_FALSE(Manager.ReadDriveInfo(Drive->Root(), nullptr, nullptr, Reporter()));

  // The process-wide prompt serves objects without their own.
  int DefaultAsked = 0;
  // The process-wide prompt is used when the object has none. It answers Retry only the first
  // time.
  SetDefaultAskRetryPrompt([&](const std::string&) { return ++DefaultAsked == 1; });
  Flaky->Failures = 1;
  EXPECT_TRUE(Manager.ReadDriveInfo(Drive->Root(), nullptr, nullptr, Reporter()));
  EXPECT_EQ(DefaultAsked, 1);
  // The process-wide prompt outlives this test, so it is cleared here.
  SetDefaultAskRetryPrompt(nullptr);
}

// A layer that knows no drive, or throws.
struct TBrokenLayer : os::TFakeDriveLayer {
  bool Throw = false;
  os::TDriveType DriveType(const std::string&) override {
    if (Throw) throw std::runtime_error("broken");
    // NoRootDir makes every path look like it has no root directory.
    return os::TDriveType::NoRootDir;
  }
};

TEST_F(DiskManagerTest, NoRootDirectoryAndExceptions) {
  auto Broken = std::make_shared<TBrokenLayer>();
  TDiskManager Manager(Broken);
  // A missing root directory fails with E_NOTACCESSIBLE.
  EXPECT_FALSE(Manager.ReadDriveInfo(Temp.path().string(), nullptr, nullptr, Reporter()));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, E_NOTACCESSIBLE);

  // A layer that fails is said, with its reason.
  Reports.clear();
  Broken->Throw = true;
  EXPECT_FALSE(Manager.ReadDriveInfo(Temp.path().string(), nullptr, nullptr, Reporter()));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, E_NOTACCESSIBLE);
  // The exception's message is passed on as the report's extended message.
  EXPECT_EQ(Reports[0].ExtendedMsg, "broken");

  // Even with the layer throwing, DriveTypeOf returns 1 for an empty path rather than letting an
  // exception out.
  EXPECT_EQ(Manager.DriveTypeOf(""), 1);
}

TEST(DiskManager, DiskNumberFromLabel) {
  // The number is the digits after the last "PKBACK# " in the label. The match is case-sensitive,
  // needs the space, and takes only all-digit values up to 65535; anything else gives 0.
  const std::pair<const char*, uint16_t> Cases[] = {
      {"PKBACK# 007", 7},       {"PKBACK# 001", 1},   {"PKBACK# 7a", 0},
      {"PKBACK# ", 0},          {"BACKUP", 0},        {"", 0},
      {"pkback# 003", 0},       {"PKBACK#003", 0},    {"X PKBACK# 2 PKBACK# 12", 12},
      {"PKBACK# 65535", 65535}, {"PKBACK# 65536", 0}, {"PKBACK# 99999999999999999999", 0},
  };
  for (const auto& [Label, Number] : Cases)
    EXPECT_EQ(TDiskManager::DiskNumberFromLabel(Label), Number) << Label;
  // An empty string counts as all digits, yet "PKBACK# " still gives 0 above.
  EXPECT_TRUE(TDiskManager::IsAllDigits(""));
  EXPECT_FALSE(TDiskManager::IsAllDigits("1 2"));
  EXPECT_EQ(TDiskManager::DriveTypeNameOf(4), "Network");
  EXPECT_EQ(TDiskManager::DriveTypeNameOf(6), "RAM");
}

TEST(DiskManager, RealDriveOfTheTemporaryFolder) {
  test::TempDir Temp;
  // This test uses the real Linux layer on the temporary folder.
  TDiskManager Manager(std::make_shared<os::TLinuxDriveLayer>());
  int Reports = 0;
  // new.zip does not exist yet; the drive is still read from its folder.
  ASSERT_TRUE(Manager.ReadDriveInfo(
      (Temp.path() / "new.zip").string(), nullptr, nullptr,
      [&](const std::string&, const std::string&, const std::string&, int) { ++Reports; }));
  EXPECT_EQ(Reports, 0);
  struct statvfs Vfs {};
  ASSERT_EQ(::statvfs(Temp.path().c_str(), &Vfs), 0);
  EXPECT_EQ(Manager.TotalSize(), static_cast<uint64_t>(Vfs.f_blocks) * Vfs.f_frsize);
  // Free space is compared within 1% of the total, since other processes may write to the same
  // file system between the two reads.
  EXPECT_NEAR(static_cast<double>(Manager.FreeSpace()), static_cast<double>(Vfs.f_bavail) * Vfs.f_frsize,
              static_cast<double>(Manager.TotalSize()) / 100);
  EXPECT_FALSE(Manager.Floppy());
  // The serial number is written as 8 hexadecimal digits.
  EXPECT_EQ(Manager.SerialNumberText().size(), 8u);
}

TEST(DiskManager, FileTimeToDosTime) {
  test::TempDir Temp;
  const fs::path File = Temp.path() / "f";
  test::WriteFileText(File, "x");
  // The modification time has an odd second, so its stamp rounds down to an even second.
  const timeval Times[2] = {{1600000000, 0}, {1700000001, 0}};  // access, modification
  ASSERT_EQ(::utimes(File.c_str(), Times), 0);
  const int Fd = ::open(File.c_str(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  // Kind 1 reads the modification time, and kind 2 reads the access time.
  EXPECT_EQ(FileTimeToDosTime(Fd, 1), LocalDosDateTime(1700000001));
  EXPECT_EQ(FileTimeToDosTime(Fd, 2), LocalDosDateTime(1600000000));
  // Creation: the birth time where the file system keeps one (now), else the last write.
  const uint32_t Created = FileTimeToDosTime(Fd, 0);
  // The creation time is either the last write or a birth time no more than a minute older than
  // now.
  EXPECT_TRUE(Created == LocalDosDateTime(1700000001) || Created >= LocalDosDateTime(::time(nullptr) - 60))
      << Created;
  ::close(Fd);
  // An invalid descriptor gives 0.
  EXPECT_EQ(FileTimeToDosTime(-1, 1), 0u);
}

}  // namespace
}  // namespace plm
