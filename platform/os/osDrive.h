// The drive layer: what the program asks about the drive (on Linux: the mounted file system) that holds
// a path. It answers by the drive's root, the folder a path's file system is mounted on.
//
// Backend: TLinuxDriveLayer (osDriveLinux.h) reads the mount table, statvfs and /sys. The tests have
// a fake of their own (tests/support/osDriveFake.h): directory-backed drives with a set capacity,
// label and serial number, whose media can be inserted and ejected, so that removable-disk handling
// is tested without hardware. DefaultDriveLayer() is the layer used where no other is given; tests
// may replace it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::os {

// Drive types, numbered as the engine's drive-information object keeps them.
enum class TDriveType : uint8_t {
  Unknown = 0,    // type not determined
  NoRootDir = 1,  // no such drive (path on no mounted file system)
  Removable = 2,
  Fixed = 3,
  Remote = 4,  // network file system
  CdRom = 5,
  RamDisk = 6,
};

struct TVolumeInfo {
  std::string Label;       // empty where the file system has none
  uint32_t Serial = 0;     // volume serial number (from the file system's UUID where it has one)
  std::string FileSystem;  // the file-system type as the mount table names it ("vfat", "ext4" ...)
  uint32_t MaxComponentLength = 0;
  uint32_t FileSystemFlags = 0;  // statvfs f_flag
};

struct TDiskSpace {
  uint64_t Free = 0;   // bytes this user may still write
  uint64_t Total = 0;  // bytes on the drive
};

class TDriveLayer {
 public:
  virtual ~TDriveLayer() = default;

  // The root of the drive holding Path (absolute or relative to the current folder; Path need not
  // exist yet: its nearest existing folder counts). Empty when no drive holds it.
  virtual std::string RootOf(const std::string& Path) = 0;
  // NoRootDir for a root that is no drive.
  virtual TDriveType DriveType(const std::string& Root) = 0;
  // True when the drive holds a medium that can be read.
  virtual bool IsReady(const std::string& Root) = 0;
  // False when the volume cannot be queried, with the system's message in ErrorText.
  virtual bool VolumeInfo(const std::string& Root, TVolumeInfo& Out, std::string& ErrorText) = 0;
  virtual bool DiskSpace(const std::string& Root, TDiskSpace& Out) = 0;
  // Changes the volume label; False when it cannot be done.
  virtual bool SetVolumeLabel(const std::string& Root, const std::string& Label) = 0;
};

// True when the absolute, normalised Path is Root or lies below it ("/" holds every absolute path).
bool IsPathUnder(const std::string& Path, const std::string& Root);

// The process-wide layer: the Linux backend unless SetDefaultDriveLayer replaced it.
std::shared_ptr<TDriveLayer> DefaultDriveLayer();
// Replaces the process-wide layer (tests); nullptr restores the Linux backend.
void SetDefaultDriveLayer(std::shared_ptr<TDriveLayer> Layer);

}  // namespace quorvel::os
