// Directory-backed fake drives, so that removable-disk handling (drive not ready, labels, serial
// numbers, free space, changing disks) is tested end to end without hardware.
//
// A TFakeDrive shows its medium's files in its root folder. Each TFakeMedium keeps its files in a
// folder of its own while it is out of the drive: Insert renames that folder to the drive's root, Eject
// renames it back, so the root exists only while a medium is in (both folders must lie on one file
// system). Free space is the medium's capacity less the bytes of the files on it; nothing stops a
// write beyond the capacity, the program's own free-space bookkeeping must.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "osDrive.h"

namespace quorvel::os {

struct TFakeMedium {
  std::string Folder;           // where the medium's files are kept while it is out (made on insert)
  uint64_t Capacity = 1457664;  // a 1.44 MB diskette
  std::string Label;
  uint32_t Serial = 0;
  std::string FileSystem = "vfat";
};

class TFakeDrive {
 public:
  explicit TFakeDrive(const std::string& Root, TDriveType Type = TDriveType::Removable);
  ~TFakeDrive();  // ejects the medium in the drive
  TFakeDrive(const TFakeDrive&) = delete;
  TFakeDrive& operator=(const TFakeDrive&) = delete;

  const std::string& Root() const { return Root_; }
  TDriveType Type() const { return Type_; }

  // Puts Medium into the drive (ejecting the one in it); False when its folder cannot be moved in.
  bool Insert(std::shared_ptr<TFakeMedium> Medium);
  // Takes the medium out; the drive is then empty (not ready).
  void Eject();
  std::shared_ptr<TFakeMedium> Medium() const { return Medium_; }

  // A drive whose medium cannot be read: not ready even with a medium in (True after construction).
  void SetReadable(bool Readable) { Readable_ = Readable; }
  bool IsReady() const { return Medium_ && Readable_; }

  // Bytes of all files on the medium in the drive.
  uint64_t UsedBytes() const;

 private:
  std::string Root_;
  TDriveType Type_;
  std::shared_ptr<TFakeMedium> Medium_;
  bool Readable_ = true;
};

// A layer that answers for its fake drives and hands every other path to a fallback layer (the
// Linux backend unless another is given).
class TFakeDriveLayer : public TDriveLayer {
 public:
  explicit TFakeDriveLayer(std::shared_ptr<TDriveLayer> Fallback = nullptr);
  void AddDrive(std::shared_ptr<TFakeDrive> Drive);

  std::string RootOf(const std::string& Path) override;
  TDriveType DriveType(const std::string& Root) override;
  bool IsReady(const std::string& Root) override;
  bool VolumeInfo(const std::string& Root, TVolumeInfo& Out, std::string& ErrorText) override;
  bool DiskSpace(const std::string& Root, TDiskSpace& Out) override;
  bool SetVolumeLabel(const std::string& Root, const std::string& Label) override;

 private:
  TFakeDrive* DriveAt(const std::string& Root) const;

  std::shared_ptr<TDriveLayer> Fallback_;
  std::vector<std::shared_ptr<TFakeDrive>> Drives_;
};

}  // namespace quorvel::os
