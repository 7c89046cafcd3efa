/*
 * Finds each disk of a spanned set in the drive, in the order the reader needs them, and raises
 * the owner's events to ask for a disk that is not there. OpenLastDisk runs first: it leaves the
 * owner's detected type, sets the disk count and records the last disk's serial number. OpenPart
 * then checks each wanted disk with DiskInDrive, which records every accepted serial in serials_.
 * An unlabelled disk already taken as one index is then refused as another. Ask and GiveUp both
 * end the run through the owner's cancel flag.
 */
#include "zipcommon/plmDiskSpann.h"

#include "detect/plmArcType.h"
#include "format/plmRecords.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "streams/plmStreamsFile.h"
#include "zipcommon/plmBase.h"

namespace plm {

namespace {

// The first four bytes of the file.
uint32_t HeadSignature(TStream32& file) {
  uint8_t head[4];
  // A file that cannot be positioned at its start, or is shorter than four bytes, gives 0.
  if (file.Seek(0, TSeekOrigin::soBeginning) != 0 || file.Read(head, 4) != 4) return 0;
  return GetU32(head);
}

bool OpensSet(uint32_t signature) {
  // A first disk opens either with the spanning marker or directly with an entry's local header.
  return signature == SigSpanMarker || ClassifySignature(signature, htLocal).Type == htLocal;
}

}  // namespace

TDiskSpannObj::TDiskSpannObj(TZipCommon& owner, TSpannedDiskEvents events) : owner_(owner), events_(events) {}

bool TDiskSpannObj::HoldsEnding(TStream32& file) {
  // FArcType is overwritten on every attempt, also for a disk that is then refused.
  owner_.FArcType = owner_.DetectArcType(file);
  return owner_.ArchiveInfo.HeaderKinds.Has(htEnding);
}

std::unique_ptr<TStream32> TDiskSpannObj::OpenLastDisk() {
  // The disk in the drive is tried before each question: with MaxDiskRequests at 10 it is tried
  // eleven times (asked 0 to 10) and asked for ten times before GiveUp.
  for (int asked = 0;; ++asked) {
    const std::string& archive = owner_.FArchiveFile;
    if (owner_.DiskManager().ReadDriveInfo(archive, nullptr, nullptr, nullptr)) {
      auto file = std::make_unique<TFileStream32>(archive, kModeReadShareRead);
      if (file->IsOpen() && HoldsEnding(*file)) {
        // For a set of 3 disks, a last disk with serial S is kept as serials_[S] = 2, so an
        // unlabelled S is later refused as disk 1 or 2.
        parts_ = owner_.ArchiveInfo.DiskCount();
        if (owner_.DiskManager().SerialNumber() != 0)
          serials_[owner_.DiskManager().SerialNumber()] = parts_ - 1;
        return file;
      }
    }
    if (asked == MaxDiskRequests) return GiveUp(0);
    if (!Ask(0, true)) return nullptr;
  }
}

std::unique_ptr<TStream32> TDiskSpannObj::OpenPart(uint32_t index) {
  for (int asked = 0;; ++asked) {
    if (auto file = DiskInDrive(index)) return file;
    if (asked == MaxDiskRequests) return GiveUp(index);
    // The last-disk event is used when the wanted index is the final one, e.g. index 2 of 3 disks.
    if (!Ask(index, index + 1 == parts_)) return nullptr;
  }
}

std::unique_ptr<TStream32> TDiskSpannObj::DiskInDrive(uint32_t index) {
  const std::string& archive = owner_.FArchiveFile;
  TDiskManager& drive = owner_.DiskManager();
  if (!drive.ReadDriveInfo(archive, nullptr, nullptr, nullptr)) return nullptr;
  auto file = std::make_unique<TFileStream32>(archive, kModeReadShareRead);
  if (!file->IsOpen() || file->GetSize() <= 0) return nullptr;
  const uint32_t serial = drive.SerialNumber();
  const bool last = index + 1 == parts_;
  // A numbered label decides alone: label number N is accepted only for index N-1, and the
  // contents are not looked at.
  if (const uint16_t number = drive.DiskNumber(); number != 0) {
    if (number != index + 1) return nullptr;
  } else {
    if (serial != 0) {
      const auto known = serials_.find(serial);
      if (known != serials_.end() && known->second != index) return nullptr;
    }
    TArchiveInfo info;
    const bool ending = FindEndOfCentralDir(*file, 0, file->GetSize(), info, owner_.DetectContext()) >= 0 &&
                        info.HeaderKinds.Has(htEnding) && info.DiskCount() == parts_;
    const uint32_t head = HeadSignature(*file);
    // The last disk needs an end record whose disk count equals parts_; the first must open as a
    // set does; a middle disk is refused if it has such an end record or opens with the spanning
    // marker.
    if (last ? !ending : index == 0 ? !OpensSet(head) : (ending || head == SigSpanMarker)) return nullptr;
  }
  if (serial != 0) serials_[serial] = index;
  owner_.FCurrentVolume = archive;
  return file;
}

bool TDiskSpannObj::Ask(uint32_t index, bool last) {
  const char* name = last ? "OnGetZipLastDisk" : index == 0 ? "OnGetZipFirstDisk" : "OnGetZipNextDisk";
  const bool assigned = last         ? events_.Last && *events_.Last
                        : index == 0 ? events_.First && *events_.First
                                     : events_.Next && *events_.Next;
  if (!assigned) {
    owner_.DoError(owner_.FCurrentFile, name, owner_.FArchiveFile, E_REQUIREDEVENT);
    *owner_.CancelFlagPtr() = true;
    return false;
  }
  // Cancel starts true, so a handler that returns without clearing it stops the run.
  bool cancel = true;
  if (last) {
    (*events_.Last)(this, cancel);
  } else if (index == 0) {
    (*events_.First)(this, cancel);
  } else {
    (*events_.Next)(this, std::to_string(index + 1), cancel);
  }
  // A cancel set on the owner during the handler also stops the run, even when the handler cleared
  // its own flag.
  if (!cancel && !owner_.GetCancel()) return true;
  if (!owner_.GetCancel()) owner_.SetCancel(true);
  return false;
}

std::unique_ptr<TStream32> TDiskSpannObj::GiveUp(uint32_t index) {
  // The disk is named by its 1-based number, e.g. index 0 is reported as disk 1.
  owner_.DoError(owner_.FArchiveFile, "disk " + std::to_string(index + 1), owner_.FArchiveFile,
                 E_NOTACCESSIBLE);
  *owner_.CancelFlagPtr() = true;
  return nullptr;
}

}  // namespace plm
