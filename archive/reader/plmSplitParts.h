// TSplitParts: the files of a multi-volume (split) archive, the form `zip -s` writes and a spanned
// set takes when its disks are copied into one folder: name.z01, name.z02 ... and the last part
// under the archive's own name (name.zip), which holds the end record.
//
// The last part is the archive itself. Every other part is asked for through the reader's
// OnNextVolume, its computed name preset and whether that file exists: the handler confirms it,
// names another file, or cancels (Cancel is the reader's cancel flag itself).
#pragma once

#include <memory>

#include "streams/plmVolumeStream.h"

namespace plm {

class TZipCommon;

class TSplitParts : public TVolumeSource {
 public:
  TSplitParts(TZipCommon& owner, uint32_t parts) : owner_(owner), parts_(parts) {}

  std::unique_ptr<TStream32> OpenPart(uint32_t index) override;

 private:
  TZipCommon& owner_;
  uint32_t parts_;
};

}  // namespace plm
