// The Linux drive backend: a drive is a mounted file system.
//   root         the mount point holding the path (/proc/self/mountinfo, longest match)
//   type         network file systems Remote, tmpfs/ramfs RamDisk, iso9660/udf CdRom, a block device
//                whose /sys "removable" flag is 1 Removable, anything else Fixed
//   label        /dev/disk/by-label (the file system's own label, where it has one)
//   serial       the first 8 hex digits of the file system's UUID (/dev/disk/by-uuid; a FAT volume's
//                UUID is its serial number), else the low half of statvfs f_fsid
//   space        statvfs: f_bavail and f_blocks times f_frsize
// Changing a volume label is not offered (it needs the file system's own tool and privileges).
#pragma once

#include <string>
#include <vector>

#include "osDrive.h"

namespace quorvel::os {

// One line of the mount table.
struct TMountEntry {
  std::string MountPoint;
  std::string FileSystem;
  std::string Source;
  unsigned Major = 0;
  unsigned Minor = 0;
};

// Parses /proc/self/mountinfo text (exposed for tests).
std::vector<TMountEntry> ParseMountInfo(const std::string& Text);

class TLinuxDriveLayer : public TDriveLayer {
 public:
  std::string RootOf(const std::string& Path) override;
  TDriveType DriveType(const std::string& Root) override;
  bool IsReady(const std::string& Root) override;
  bool VolumeInfo(const std::string& Root, TVolumeInfo& Out, std::string& ErrorText) override;
  bool DiskSpace(const std::string& Root, TDiskSpace& Out) override;
  bool SetVolumeLabel(const std::string& Root, const std::string& Label) override;
};

}  // namespace quorvel::os
