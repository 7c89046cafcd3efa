// TUnZip: sets of several parts, a spanned set disk by disk or a split set file by file.
#include <algorithm>

#include "reader/plmSplitParts.h"
#include "reader/plmUnZip.h"
#include "streams/plmStreamsFile.h"
#include "zipcommon/plmDiskSpann.h"

namespace plm {

bool TUnZip::OnDisketteDrive() {
  return DiskManager().IsDisketteDrive(FArchiveFile);
}

bool TUnZip::OnDiskOfSet() {
  if (!OnDisketteDrive()) return false;
  const auto layer = DiskManager().DriveLayer();
  quorvel::os::TVolumeInfo volume;
  std::string error;
  return layer->VolumeInfo(layer->RootOf(FArchiveFile), volume, error) &&
         TDiskManager::DiskNumberFromLabel(volume.Label) > 0;
}

void TUnZip::ExtractSet(TStream32& archive) {
  // The writer spans an archive on a diskette drive only: there, a set whose labels could not be
  // written (which detection takes for a split set), or a disk from the middle of a set (which
  // holds no archive of its own), is read disk by disk from its last disk.
  if (FArcType != atZipDS && OnDisketteDrive()) FArcType = atZipDS;
  std::unique_ptr<TStream32> lastPart;
  if (FArcType == atZipDS) {
    // The file opened on the disk in the drive is not read again: closed, so that the disk can be
    // taken out.
    if (auto* file = dynamic_cast<TFileStream32*>(&archive)) file->Close();
    auto disks = std::make_unique<TDiskSpannObj>(
        *this, TSpannedDiskEvents{&OnGetZipLastDisk, &OnGetZipFirstDisk, &OnGetZipNextDisk});
    lastPart = disks->OpenLastDisk();
    if (!lastPart) return;
    partSource_ = std::move(disks);
  }
  if (!ArchiveInfo.SpansDisks()) {
    // One part after all (a set that fit on its first disk, or a split archive of one file).
    ExtractFrom(lastPart ? *lastPart : archive);
    return;
  }
  const uint32_t parts = ArchiveInfo.DiskCount();
  if (parts > TVolumeStream::MaxParts || ArchiveInfo.CentralDisk() >= parts ||
      ArchiveInfo.CentralOffset() >= static_cast<uint64_t>(TVolumeStream::PartStride) / 2) {
    DoError("", "", FArchiveFile, E_READ);
    return;
  }
  if (auto* disks = dynamic_cast<TDiskSpannObj*>(partSource_.get())) disks->SetParts(parts);
  if (!partSource_) partSource_ = std::make_unique<TSplitParts>(*this, parts);
  volumes_ = std::make_unique<TVolumeStream>(*partSource_, parts);
  if (lastPart) {
    volumes_->Adopt(parts - 1, std::move(lastPart));
  } else if (!volumes_->Open(parts - 1)) {
    return;
  }
  centralStart_ = TVolumeStream::PositionOf(ArchiveInfo.CentralDisk(), ArchiveInfo.CentralOffset());
  reader_ = std::make_unique<TArchiveReader>(*volumes_);
  if (ReadCentralDirectory(*volumes_, false) == 0 || GetCancel()) return;
  // In the order the entries lie on the parts, so that each disk is asked for once.
  std::stable_sort(HeaderList.begin(), HeaderList.end(),
                   [](const TUnZipEntry& a, const TUnZipEntry& b) { return a.Offset < b.Offset; });
  ExtractEntries(*volumes_);
}

bool TUnZip::LocateEntryData(TUnZipEntry& e) {
  // The header must lie on the entry's own part (looked at before anything is read, so that a
  // wrong offset asks for no other disk), and after the data of the entry before it.
  if (volumes_ && !volumes_->Open(e.Disk)) return false;
  const auto start = volumes_ ? volumes_->Normalize(e.Offset) : std::nullopt;
  const auto before = volumes_ && lastDataEnd_ >= 0 ? volumes_->Normalize(lastDataEnd_) : std::nullopt;
  const bool onItsPart = !volumes_ || (start && start->first == e.Disk);
  const bool overlaps = start && before && *start < *before;
  const TLocalCheck check =
      onItsPart && !overlaps ? CheckLocalHeader(reader_->Stream(), e) : TLocalCheck::NotLocal;
  if (GetCancel()) return false;
  if (check == TLocalCheck::Ok) {
    lastDataEnd_ = e.DataStart + static_cast<int64_t>(e.PackedSize);
    return true;
  }
  const char* why = overlaps ? "overlapping entries" : LocalCheckText(check);
  DoError(e.Name, why, FCurrentVolume, E_BADOFFSET);
  SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
  return false;
}

}  // namespace plm
