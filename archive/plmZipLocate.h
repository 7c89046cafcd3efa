// SHIM: finds a ZIP archive's central directory from its end record. Stands in
// for the archive-type detection of the stream classes until that is in place.
#pragma once

#include <cstdint>

#include "plmStreamsBase.h"

namespace plm {

struct TZipDirectoryPlace {
  int64_t CentralPos = 0;
  uint64_t Entries = 0;
  int64_t SfxOffset = 0;  // bytes in front of the archive's own data
};

// 1 found, 0 no end record (not a ZIP archive), -1 damaged.
int LocateZipDirectory(TStream32& in, TZipDirectoryPlace& place);

}  // namespace plm
