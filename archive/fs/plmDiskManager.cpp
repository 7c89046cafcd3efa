/*
 * Fills a TDiskManager with what the drive layer says about the drive holding a path, asking the
 * owner's callbacks while the drive is not ready or its volume cannot be read. ReadDriveInfo runs
 * fixed steps in order: root, readiness, volume information, drive type, then space, whose floppy
 * test needs the drive type already set. Failures go to the owner's report callback with the root
 * as file name. The Retry/Cancel prompt is the object's own or else the process-wide default,
 * which a mutex guards.
 */
#include "fs/plmDiskManager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/plmConsts.h"
#include "base/plmDosTime.h"

namespace plm {

namespace os = quorvel::os;

namespace {

const std::string SpanLabelPrefix = "PKBACK# ";

std::mutex& PromptMutex() {
  static std::mutex Mutex;
  return Mutex;
}

TAskRetryPrompt& DefaultPrompt() {
  static TAskRetryPrompt Prompt;
  return Prompt;
}

}  // namespace

void SetDefaultAskRetryPrompt(TAskRetryPrompt Prompt) {
  std::lock_guard Lock(PromptMutex());
  DefaultPrompt() = std::move(Prompt);
}

uint32_t FileTimeToDosTime(int Fd, int Which) {
  struct statx Stx {};
  // The empty path with AT_EMPTY_PATH asks about Fd itself; a failing call gives 0.
  if (::statx(Fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_ATIME, &Stx) != 0) return 0;
  statx_timestamp Stamp = Stx.stx_mtime;
  // The creation time is used only when the kernel reports it; Which 1, and any value other than 0
  // or 2, keeps the last write time.
  if (Which == 0 && (Stx.stx_mask & STATX_BTIME) != 0) Stamp = Stx.stx_btime;
  if (Which == 2) Stamp = Stx.stx_atime;
  return LocalDosDateTime(static_cast<time_t>(Stamp.tv_sec));
}

TDiskManager::TDiskManager(std::shared_ptr<os::TDriveLayer> Layer) : Layer_(std::move(Layer)) {}

std::shared_ptr<os::TDriveLayer> TDiskManager::DriveLayer() const {
  return Layer_ ? Layer_ : os::DefaultDriveLayer();
}

void TDiskManager::Report(int Code) {
  if (DoError_) DoError_(Root_, "", "0", Code);
}

bool TDiskManager::ReadDriveInfo(const std::string& Path, TOnDiskError InDrvErr, TOnDiskError WriteProtectErr,
                                 TDiskErrorReport DoError) {
  try {
    // The handlers are stored first, so Report below already has DoError_ to call.
    OnDiskInDrvErr = std::move(InDrvErr);
    OnDiskWriteProtectErr = std::move(WriteProtectErr);
    DoError_ = std::move(DoError);
    const auto Layer = DriveLayer();
    Root_ = Layer->RootOf(Path);
    if (Root_.empty()) {
      // With no root found, the report names the path that was asked for.
      Root_ = Path;
      Report(E_NOTACCESSIBLE);
      return false;
    }

    while (!IsDriveReady(Root_)) {
      if (!OnDiskInDrvErr) {
        Report(E_NOTACCESSIBLE);
        return false;
      }
      // Preset to abort: the handler must clear it to try again, so a handler that does nothing
      // ends the wait.
      bool Abort = true;
      OnDiskInDrvErr(this, Abort);
      if (Abort) {
        Report(E_USERCANCEL);
        return false;
      }
    }

    while (!ReadVolumeInfo(Root_)) {
      if (!AskRetryNotAccessible(Root_)) {
        Report(E_NOTACCESSIBLE);
        return false;
      }
    }
    VolumeLabel_ = Volume_.Label;
    FileSystemName_ = Volume_.FileSystem;
    DiskNumber_ = DiskNumberFromLabel(VolumeLabel_);
    SerialNumber_ = Volume_.Serial;
    char Hex[9];
    // A serial of 0x1A2B becomes "00001A2B"; the 9 bytes hold 8 digits and the terminator.
    std::snprintf(Hex, sizeof Hex, "%.8X", SerialNumber_);
    SerialNumberText_ = Hex;
    MaxComponentLength_ = Volume_.MaxComponentLength;

    DriveType_ = DriveTypeOf(Root_);
    if (DriveType_ == static_cast<uint8_t>(os::TDriveType::NoRootDir)) {
      Report(E_NOTACCESSIBLE);
      return false;
    }

    // Runs after DriveType_ is set, which ReadDiskSpace's floppy test reads.
    ReadDiskSpace(Root_);
    DriveTypeName_ = DriveTypeNameOf(DriveType_);
    FileSystemFlags_ = Volume_.FileSystemFlags;
    return true;
  } catch (const std::exception& e) {
    // The drive layer failed (or a handler did): said with its reason, the drive taken as not ready.
    if (DoError_) DoError_(Root_.empty() ? Path : Root_, e.what(), "0", E_NOTACCESSIBLE);
    return false;
  }
}

bool TDiskManager::IsDriveReady(const std::string& Root) {
  return DriveLayer()->IsReady(Root);
}

bool TDiskManager::ReadVolumeInfo(const std::string& Root) {
  os::TVolumeInfo Info;
  std::string ErrorText;
  if (!DriveLayer()->VolumeInfo(Root, Info, ErrorText)) {
    LastErrorText_ = ErrorText;
    return false;
  }
  Volume_ = Info;
  return true;
}

bool TDiskManager::IsDisketteDrive(const std::string& Path) {
  try {
    const auto Layer = DriveLayer();
    const std::string Root = Layer->RootOf(Path);
    if (Root.empty() || Layer->DriveType(Root) != os::TDriveType::Removable || !Layer->IsReady(Root))
      return false;
    os::TDiskSpace Space;
    return Layer->DiskSpace(Root, Space) &&
           std::find(std::begin(FloppyTotalSizes), std::end(FloppyTotalSizes), Space.Total) !=
               std::end(FloppyTotalSizes);
  } catch (...) {
    // A question, not a run: a drive the layer cannot describe is taken for what nearly every
    // drive is, not a diskette. The archive is then written as one file, and whatever is wrong
    // with the drive shows, and is reported, when the run prepares or writes it.
    return false;
  }
}

void TDiskManager::ReadDiskSpace(const std::string& Root) {
  os::TDiskSpace Space;
  // A failed query zeroes free and total space, and a total of 0 matches no floppy size.
  if (!DriveLayer()->DiskSpace(Root, Space)) Space = {};
  FreeSpace_ = Space.Free;
  TotalSize_ = Space.Total;
  Floppy_ = DriveType_ == static_cast<uint8_t>(os::TDriveType::Removable) &&
            std::find(std::begin(FloppyTotalSizes), std::end(FloppyTotalSizes), TotalSize_) !=
                std::end(FloppyTotalSizes);
}

bool TDiskManager::AskRetryNotAccessible(const std::string& Root) {
  // The prompt is copied under the mutex and called outside it, so a prompt that installs a new
  // default does not block on it.
  TAskRetryPrompt Prompt = OnAskRetry;
  if (!Prompt) {
    std::lock_guard Lock(PromptMutex());
    Prompt = DefaultPrompt();
  }
  return Prompt && Prompt(NotAccessibleText(Root));
}

std::string TDiskManager::NotAccessibleText(const std::string& Root) const {
  std::string Text = Root;
  if (Text.empty() || Text.back() != '/') Text += '/';
  return Text + LoadStr(E_NOTACCESSIBLE) + "\n\n" + LastErrorText_;
}

uint8_t TDiskManager::DriveTypeOf(const std::string& Path) {
  if (Path.empty()) return static_cast<uint8_t>(os::TDriveType::NoRootDir);
  return static_cast<uint8_t>(DriveLayer()->DriveType(Path));
}

uint16_t TDiskManager::DiskNumberFromLabel(const std::string& Label) {
  // The last "PKBACK# " counts: "PKBACK# 003" gives 3, "PKBACK# 70000" gives 0, "PKBACK# 1a" gives
  // 0.
  const size_t At = Label.rfind(SpanLabelPrefix);
  if (At == std::string::npos) return 0;
  const std::string Number = Label.substr(At + SpanLabelPrefix.size());
  if (Number.empty() || !IsAllDigits(Number)) return 0;
  uint32_t Value = 0;
  for (char C : Number) {
    Value = Value * 10 + static_cast<uint32_t>(C - '0');
    if (Value > 0xFFFF) return 0;  // no disk of a spanned set has such a number
  }
  return static_cast<uint16_t>(Value);
}

bool TDiskManager::IsAllDigits(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

std::string TDiskManager::DriveTypeNameOf(uint8_t DriveType) {
  static const char* Names[] = {"Unknown", "None", "Removable", "Fixed", "Network", "CD-ROM", "RAM"};
  // Types past 6 are named "Unknown" as well.
  return DriveType < std::size(Names) ? Names[DriveType] : "Unknown";
}

}  // namespace plm
