// TOldDiskSet: the old archive of an update when it is a set spread over diskettes, read as one
// stream while the new archive is built in the run's temporary output.
//
// The last disk is had first (it holds the end record and the central directory), then each disk
// whose entries are kept, in order, asked for through the writer's OnGetZipLastDisk,
// OnGetZipFirstDisk and OnGetZipNextDisk (TDiskSpannObj). Positions are those of TVolumeStream:
// disk * PartStride + offset. Nothing on the disks is changed while the set is read; a cancelled
// question ends the run with every disk as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "streams/plmVolumeStream.h"
#include "zipcommon/plmDiskSpann.h"

namespace plm {

class TZip;

class TOldDiskSet : public TStream32 {
 public:
  // The set whose disk is in the drive; null when its last disk was not had or its end record is
  // unusable (reported; a cancelled question leaves the writer's cancel flag set).
  static std::unique_ptr<TOldDiskSet> Open(TZip& zip);

  // Where the central directory starts, and how many disks the set has.
  int64_t CentralStart() const { return centralStart_; }
  uint32_t Disks() const { return volumes_->Parts(); }

  int64_t GetSize() override { return volumes_->GetSize(); }
  int64_t Read(void* buffer, int64_t count) override { return volumes_->Read(buffer, count); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return volumes_->Seek(offset, origin); }

  // Closes the disk in hand, so that the drive can take another one.
  void Release() { volumes_->Release(); }

 private:
  TOldDiskSet(TZip& zip);

  TDiskSpannObj disks_;
  std::unique_ptr<TVolumeStream> volumes_;
  int64_t centralStart_ = 0;
};

}  // namespace plm
