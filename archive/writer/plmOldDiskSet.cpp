#include "writer/plmOldDiskSet.h"

#include <algorithm>

#include "writer/plmZip.h"

namespace plm {

TOldDiskSet::TOldDiskSet(TZip& zip)
    : disks_(zip, TSpannedDiskEvents{&zip.OnGetZipLastDisk, &zip.OnGetZipFirstDisk, &zip.OnGetZipNextDisk}) {}

std::unique_ptr<TOldDiskSet> TOldDiskSet::Open(TZip& zip) {
  std::unique_ptr<TOldDiskSet> set(new TOldDiskSet(zip));
  // The disks are looked at through the component's detection, which leaves the type of the last
  // disk behind: the writer's own stays ZIP.
  const TArcType type = zip.ArcType();
  std::unique_ptr<TStream32> last = set->disks_.OpenLastDisk();
  zip.SetArcType(type);
  if (!last) return nullptr;
  const TArchiveInfo& info = zip.ArchiveInfo;
  const uint32_t parts = std::max<uint32_t>(info.DiskCount(), 1);
  if (parts > TVolumeStream::MaxParts || info.CentralDisk() >= parts ||
      info.CentralOffset() >= static_cast<uint64_t>(TVolumeStream::PartStride) / 2) {
    zip.DoError(zip.ArchiveFile(), "", zip.CurrentVolume(), E_READ);
    return nullptr;
  }
  set->disks_.SetParts(parts);
  set->volumes_ = std::make_unique<TVolumeStream>(set->disks_, parts);
  set->volumes_->Adopt(parts - 1, std::move(last));
  set->centralStart_ = TVolumeStream::PositionOf(info.CentralDisk(), info.CentralOffset());
  return set;
}

}  // namespace plm
