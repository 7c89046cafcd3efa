// Drive information: what the engine needs to know about the drive that holds an archive (ready,
// type, volume label, serial number, file system, free and total space, whether it is a diskette, the
// disk number a spanned-set label carries), and the questions it asks while a drive is not ready or
// cannot be read. It works through the drive layer of platform/os (osDrive.h): the Linux backend by
// default, a fake drive in tests.
//
// A "root" is the drive layer's: the mount point of the file system holding the path. Questions to
// the user go through callbacks only (the engine has no user interface of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/plmEvents.h"
#include "osDrive.h"

namespace plm {

// Base of the engine objects that carry the disk-error events.
class TDiskErrorEvents : public TObject {
 public:
  TOnDiskError OnDiskInDrvErr;         // raised while the drive is not ready; Abort preset True
  TOnDiskError OnDiskWriteProtectErr;  // carried for the owner; never raised
};

// The owning component's error report: file name, extended message, volume, code.
using TDiskErrorReport = std::function<void(const std::string& FileName, const std::string& ExtendedMsg,
                                            const std::string& VolumeID, int ECode)>;

// The "not accessible" question (buttons Retry and Cancel, an error icon, the application's title as
// caption): True for Retry. Text is NotAccessibleText.
using TAskRetryPrompt = std::function<bool(const std::string& Text)>;

// The prompt every TDiskManager without one of its own uses (the application installs its message
// box here); empty, the answer is Cancel.
void SetDefaultAskRetryPrompt(TAskRetryPrompt Prompt);

// A time stamp of an open file as a local DOS date-time (date in the high 16 bits, time in the low):
// Which 0 the creation time (the last change of the contents where the file system keeps no creation
// time), 1 the last write, 2 the last access. 0 when the file cannot be asked.
uint32_t FileTimeToDosTime(int Fd, int Which);

// The floppy test: a removable drive of exactly one of these sizes holds a diskette.
inline constexpr uint64_t FloppyTotalSizes[] = {1213952, 1457664, 2915328};

class TDiskManager : public TDiskErrorEvents {
 public:
  // Layer: the drive layer to ask; nullptr asks the process-wide default at each call.
  explicit TDiskManager(std::shared_ptr<quorvel::os::TDriveLayer> Layer = nullptr);

  // Reads every field below for the drive holding Path (the current folder's drive for an empty
  // path). A drive that is not ready raises OnDiskInDrvErr until the handler leaves Abort set (then
  // E_USERCANCEL "User canceled"), or reports E_NOTACCESSIBLE "is not accessible" without a handler; a volume
  // that cannot be read asks AskRetryNotAccessible until Cancel (E_NOTACCESSIBLE); a path on no drive reports
  // E_NOTACCESSIBLE. Reports go through DoError with the root as file name and "0" as volume, never raised.
  // Any exception inside gives False without a report. True when the information was read.
  bool ReadDriveInfo(const std::string& Path, TOnDiskError InDrvErr, TOnDiskError WriteProtectErr,
                     TDiskErrorReport DoError);

  bool IsDriveReady(const std::string& Root);
  // The floppy test for the drive holding Path, asking nothing and reporting nothing (False when
  // the drive cannot be asked). The other fields stay as they are.
  bool IsDisketteDrive(const std::string& Path);
  // Fills label, serial number, file system, flags and maximum component length; False on failure
  // (the system's message is kept for NotAccessibleText).
  bool ReadVolumeInfo(const std::string& Root);
  // Fills free space, total size and the floppy flag (0 and 0 when the drive cannot be asked).
  void ReadDiskSpace(const std::string& Root);
  // The Retry/Cancel question for Root; True for Retry.
  bool AskRetryNotAccessible(const std::string& Root);
  // Root with a trailing "/", directly followed by the text of E_NOTACCESSIBLE, a blank line and the system's
  // message for the last failed query.
  std::string NotAccessibleText(const std::string& Root) const;
  // The drive type (TDriveType's number) of Path; 1 (no root directory) for an empty path.
  uint8_t DriveTypeOf(const std::string& Path);

  // 0 when Label holds no "PKBACK# "; else the text after the last "PKBACK# " as a decimal number when
  // it is all digits and at most 65535, 0 otherwise (also when empty).
  static uint16_t DiskNumberFromLabel(const std::string& Label);
  static bool IsAllDigits(const std::string& Text);
  // "Unknown", "None", "Removable", "Fixed", "Network", "CD-ROM", "RAM" for the types 0..6.
  static std::string DriveTypeNameOf(uint8_t DriveType);

  // The Retry/Cancel prompt of this object; empty uses the process-wide default.
  TAskRetryPrompt OnAskRetry;

  // The layer this object asks (also for the spanned writer's label changes).
  std::shared_ptr<quorvel::os::TDriveLayer> DriveLayer() const;

  // What the last ReadDriveInfo found.
  const std::string& Root() const { return Root_; }
  uint8_t DriveType() const { return DriveType_; }
  const std::string& DriveTypeName() const { return DriveTypeName_; }
  const std::string& VolumeLabel() const { return VolumeLabel_; }
  uint32_t SerialNumber() const { return SerialNumber_; }
  const std::string& SerialNumberText() const { return SerialNumberText_; }  // 8 upper-case hex digits
  const std::string& FileSystemName() const { return FileSystemName_; }
  uint32_t FileSystemFlags() const { return FileSystemFlags_; }
  uint32_t MaxComponentLength() const { return MaxComponentLength_; }
  uint16_t DiskNumber() const { return DiskNumber_; }
  bool Floppy() const { return Floppy_; }
  uint64_t TotalSize() const { return TotalSize_; }
  // Bytes free; the spanned writer counts it down as it writes.
  uint64_t FreeSpace() const { return FreeSpace_; }
  void SetFreeSpace(uint64_t Value) { FreeSpace_ = Value; }

 private:
  void Report(int Code);

  std::shared_ptr<quorvel::os::TDriveLayer> Layer_;
  TDiskErrorReport DoError_;

  std::string Root_;
  uint8_t DriveType_ = 0;
  std::string DriveTypeName_;
  quorvel::os::TVolumeInfo Volume_;
  std::string VolumeLabel_;
  uint32_t SerialNumber_ = 0;
  std::string SerialNumberText_;
  std::string FileSystemName_;
  uint32_t FileSystemFlags_ = 0;
  uint32_t MaxComponentLength_ = 0;
  uint16_t DiskNumber_ = 0;
  bool Floppy_ = false;
  uint64_t TotalSize_ = 0;
  uint64_t FreeSpace_ = 0;
  std::string LastErrorText_;
};

}  // namespace plm
