// The drive layer: the Linux backend against statvfs and the mount table, and the directory-backed
// fake drive.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "osDriveFake.h"
#include "osDriveLinux.h"

namespace quorvel::os {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with its contents.
class TTempFolder {
 public:
  // mkdtemp swaps the six X's of the template for a unique suffix and creates the folder, writing
  // into the string itself, so the template must be a modifiable buffer.
  TTempFolder() {
    std::string Template = (fs::temp_directory_path() / "qvdriveXXXXXX").string();
    Path_ = ::mkdtemp(Template.data());
  }
  // The error_code form of remove_all reports failure instead of throwing, so a cleanup that fails
  // cannot throw out of a destructor.
  ~TTempFolder() {
    std::error_code Ec;
    fs::remove_all(Path_, Ec);
  }
  const fs::path& Path() const { return Path_; }

 private:
  fs::path Path_;
};

// Truncates any earlier content, so the file ends up exactly Count bytes long.
void WriteBytes(const fs::path& File, size_t Count) {
  std::ofstream Out(File, std::ios::binary);
  Out << std::string(Count, 'x');
}

// ---- Linux backend ----

TEST(LinuxDrive, ReportsTheRealSpaceOfTheTemporaryFolder) {
  TTempFolder Temp;
  TLinuxDriveLayer Layer;
  const std::string Root = Layer.RootOf(Temp.Path().string());
  ASSERT_FALSE(Root.empty());
  // rfind(x, 0) == 0 tests that the path starts with x; the root must be followed by a slash so
  // that it matches whole path components, and "/" is used as is because "/" + "/" would never
  // match.
  EXPECT_EQ(Temp.Path().string().rfind(Root == "/" ? "/" : Root + "/", 0), 0u) << Root;

  struct statvfs Vfs {};
  ASSERT_EQ(::statvfs(Temp.Path().c_str(), &Vfs), 0);
  TDiskSpace Space;
  ASSERT_TRUE(Layer.DiskSpace(Root, Space));
  // The total is exact: blocks times fragment size, e.g. 1000 blocks of 4096 bytes make 4096000.
  EXPECT_EQ(Space.Total, static_cast<uint64_t>(Vfs.f_blocks) * Vfs.f_frsize);
  // Free space moves while other programs write: allow 1% of the drive.
  const double Expected = static_cast<double>(Vfs.f_bavail) * Vfs.f_frsize;
  // Free is held to f_bavail, the space open to an unprivileged user, not f_bfree.
  EXPECT_NEAR(static_cast<double>(Space.Free), Expected, static_cast<double>(Space.Total) / 100);
  EXPECT_LE(Space.Free, Space.Total);

  EXPECT_TRUE(Layer.IsReady(Root));
  const TDriveType Type = Layer.DriveType(Root);
  EXPECT_NE(Type, TDriveType::NoRootDir);
  EXPECT_NE(Type, TDriveType::Unknown);

  TVolumeInfo Info;
  std::string Error;
  ASSERT_TRUE(Layer.VolumeInfo(Root, Info, Error)) << Error;
  EXPECT_FALSE(Info.FileSystem.empty());
  EXPECT_EQ(Info.MaxComponentLength, Vfs.f_namemax);
  // Only tmpfs is tied to a drive type here; on other file systems the type merely has to be
  // known.
  if (Info.FileSystem == "tmpfs") {
    EXPECT_EQ(Type, TDriveType::RamDisk);
  }
}

TEST(LinuxDrive, PathsThatDoNotExistYetAndNoDrive) {
  TTempFolder Temp;
  TLinuxDriveLayer Layer;
  const std::string Root = Layer.RootOf(Temp.Path().string());
  // A path whose folders do not exist yet still gets the root of the temporary folder that would
  // hold it.
  EXPECT_EQ(Layer.RootOf((Temp.Path() / "not" / "yet" / "there.zip").string()), Root);
  // An empty path is taken as the current folder.
  EXPECT_EQ(Layer.RootOf(""), Layer.RootOf(fs::current_path().string()));

  const std::string Missing = (Temp.Path() / "missing").string();
  // A missing path has no root directory, and neither does the empty path, even though RootOf("")
  // gives a root.
  EXPECT_EQ(Layer.DriveType(Missing), TDriveType::NoRootDir);
  EXPECT_EQ(Layer.DriveType(""), TDriveType::NoRootDir);
  EXPECT_FALSE(Layer.IsReady(Missing));
  TVolumeInfo Info;
  std::string Error;
  EXPECT_FALSE(Layer.VolumeInfo(Missing, Info, Error));
  EXPECT_FALSE(Error.empty());
  TDiskSpace Space;
  EXPECT_FALSE(Layer.DiskSpace(Missing, Space));
  // The real backend refuses a label even on a root that exists.
  EXPECT_FALSE(Layer.SetVolumeLabel(Root, "X"));
}

TEST(LinuxDrive, ParsesTheMountTable) {
  // Lines in the mountinfo layout: optional fields end at " - ", then come the file system type,
  // the source and its options. The line with no separator and the line whose "bad" device number
  // cannot be read are dropped, which leaves three entries; \040 and \134 are octal escapes for a
  // space and a backslash.
  const std::string Text =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 8:17 / /media/usb\\040stick rw shared:5 master:1 - vfat /dev/sdb1 rw,uid=1000\n"
      "garbage line\n"
      "41 27 0:44 / /mnt/share rw - cifs //server/share\\134x rw\n"
      "42 27 bad / /x rw - ext4 /dev/x rw\n";
  const auto Entries = ParseMountInfo(Text);
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].MountPoint, "/");
  EXPECT_EQ(Entries[0].Major, 254u);
  EXPECT_EQ(Entries[1].MountPoint, "/media/usb stick");
  EXPECT_EQ(Entries[1].FileSystem, "vfat");
  EXPECT_EQ(Entries[1].Source, "/dev/sdb1");
  EXPECT_EQ(Entries[1].Minor, 17u);
  EXPECT_EQ(Entries[2].Source, "//server/share\\x");
}

// ---- fake drive ----

struct FakeDriveTest : ::testing::Test {
  TTempFolder Temp;
  // Members start in declaration order: Temp comes first, so Drive and both media can use its
  // path. The drive's root is the folder "a", and the media folders sit beside it.
  std::shared_ptr<TFakeDrive> Drive = std::make_shared<TFakeDrive>((Temp.Path() / "a").string());
  std::shared_ptr<TFakeDriveLayer> Layer = std::make_shared<TFakeDriveLayer>();
  std::shared_ptr<TFakeMedium> Disk1 = Medium("disk1", 1457664, "BACKUP", 0x1234ABCD);
  std::shared_ptr<TFakeMedium> Disk2 = Medium("disk2", 100000, "", 0x00000042);

  // The layer answers for paths under the drive's root only once the drive is added.
  FakeDriveTest() { Layer->AddDrive(Drive); }

  std::shared_ptr<TFakeMedium> Medium(const std::string& Name, uint64_t Capacity, const std::string& Label,
                                      uint32_t Serial) {
    auto M = std::make_shared<TFakeMedium>();
    M->Folder = (Temp.Path() / Name).string();
    M->Capacity = Capacity;
    M->Label = Label;
    M->Serial = Serial;
    return M;
  }
};

TEST_F(FakeDriveTest, FreeSpaceLabelAndReadyAsSet) {
  const std::string Root = Drive->Root();
  EXPECT_EQ(Layer->RootOf(Root + "/set/archive.zip"), Root);
  EXPECT_EQ(Layer->DriveType(Root), TDriveType::Removable);
  EXPECT_FALSE(Layer->IsReady(Root));  // empty drive
  TVolumeInfo Info;
  std::string Error;
  EXPECT_FALSE(Layer->VolumeInfo(Root, Info, Error));
  EXPECT_FALSE(Error.empty());

  ASSERT_TRUE(Drive->Insert(Disk1));
  EXPECT_TRUE(Layer->IsReady(Root));
  ASSERT_TRUE(Layer->VolumeInfo(Root, Info, Error));
  EXPECT_EQ(Info.Label, "BACKUP");
  EXPECT_EQ(Info.Serial, 0x1234ABCDu);
  EXPECT_EQ(Info.FileSystem, "vfat");
  TDiskSpace Space;
  ASSERT_TRUE(Layer->DiskSpace(Root, Space));
  EXPECT_EQ(Space.Total, 1457664u);
  EXPECT_EQ(Space.Free, 1457664u);

  fs::create_directories(fs::path(Root) / "sub");
  WriteBytes(fs::path(Root) / "a.zip", 1000);
  WriteBytes(fs::path(Root) / "sub" / "b", 24);
  ASSERT_TRUE(Layer->DiskSpace(Root, Space));
  // Free counts every file under the root, subfolders included: 1000 + 24 = 1024 bytes, so 1457664
  // - 1024 = 1456640.
  EXPECT_EQ(Space.Free, 1457664u - 1024);

  EXPECT_TRUE(Layer->SetVolumeLabel(Root, "PKBACK# 001"));
  ASSERT_TRUE(Layer->VolumeInfo(Root, Info, Error));
  EXPECT_EQ(Info.Label, "PKBACK# 001");
  // The new label is written through to the medium object itself.
  EXPECT_EQ(Disk1->Label, "PKBACK# 001");

  // An unreadable drive is not ready, reports no space and takes no label.
  Drive->SetReadable(false);
  EXPECT_FALSE(Layer->IsReady(Root));
  EXPECT_FALSE(Layer->DiskSpace(Root, Space));
  EXPECT_FALSE(Layer->SetVolumeLabel(Root, "X"));
}

TEST_F(FakeDriveTest, MediaKeepTheirFilesAcrossEjectAndInsert) {
  const fs::path Root = Drive->Root();
  ASSERT_TRUE(Drive->Insert(Disk1));
  WriteBytes(Root / "part1", 10);
  // The files stay with their medium: part1 is now in disk1's folder and no longer under the root.
  ASSERT_TRUE(Drive->Insert(Disk2));  // ejects disk 1
  EXPECT_FALSE(fs::exists(Root / "part1"));
  EXPECT_TRUE(fs::exists(fs::path(Disk1->Folder) / "part1"));
  // Disk2 holds 100000 bytes, so 99990 bytes leave 10 free.
  WriteBytes(Root / "part2", 99990);
  TDiskSpace Space;
  ASSERT_TRUE(Layer->DiskSpace(Root.string(), Space));
  EXPECT_EQ(Space.Free, 10u);
  // 99990 + 50 = 100040 bytes exceed the capacity, yet free space stops at 0 instead of wrapping
  // around.
  WriteBytes(Root / "more", 50);  // past the capacity: free space stays 0
  ASSERT_TRUE(Layer->DiskSpace(Root.string(), Space));
  EXPECT_EQ(Space.Free, 0u);

  // Ejecting removes the root folder; putting disk1 back brings back its file and its serial.
  Drive->Eject();
  EXPECT_FALSE(fs::exists(Root));
  EXPECT_FALSE(Layer->IsReady(Root.string()));
  ASSERT_TRUE(Drive->Insert(Disk1));
  EXPECT_TRUE(fs::exists(Root / "part1"));
  TVolumeInfo Info;
  std::string Error;
  ASSERT_TRUE(Layer->VolumeInfo(Root.string(), Info, Error));
  EXPECT_EQ(Info.Serial, 0x1234ABCDu);
}

TEST_F(FakeDriveTest, OtherPathsGoToTheRealBackend) {
  TLinuxDriveLayer Real;
  // "ab" starts with the same text as the drive root "a", so the layer must match whole path
  // components to send it to the real backend.
  const std::string Elsewhere = (Temp.Path() / "ab").string();  // shares a prefix, not the drive
  EXPECT_EQ(Layer->RootOf(Elsewhere), Real.RootOf(Elsewhere));
  EXPECT_NE(Layer->RootOf(Elsewhere), Drive->Root());
  const std::string RealRoot = Real.RootOf(Temp.Path().string());
  EXPECT_EQ(Layer->DriveType(RealRoot), Real.DriveType(RealRoot));
  EXPECT_TRUE(Layer->IsReady(RealRoot));
}

TEST(DefaultDriveLayer, CanBeReplacedAndRestored) {
  auto Fake = std::make_shared<TFakeDriveLayer>();
  SetDefaultDriveLayer(Fake);
  EXPECT_EQ(DefaultDriveLayer(), Fake);
  // Passing null restores the Linux backend; it does not leave the default empty.
  SetDefaultDriveLayer(nullptr);
  EXPECT_NE(DefaultDriveLayer(), Fake);
  EXPECT_NE(std::dynamic_pointer_cast<TLinuxDriveLayer>(DefaultDriveLayer()), nullptr);
}

}  // namespace
}  // namespace quorvel::os
