/*
 * Opens one part of a split set. The last index is the archive file itself; each earlier index i
 * is named by VolumeFileName(i + 1) and confirmed through AskReadVolume. With 3 parts, index 0
 * asks for volume 1 and index 2 opens the archive.
 */
#include "reader/plmSplitParts.h"

#include "streams/plmStreamsFile.h"
#include "zipcommon/plmBase.h"

namespace plm {

std::unique_ptr<TStream32> TSplitParts::OpenPart(uint32_t index) {
  std::string name = owner_.ArchiveFile();
  if (index + 1 < parts_) {
    name = owner_.VolumeFileName(static_cast<int>(index + 1));
    if (!owner_.AskReadVolume(name, static_cast<int>(index + 1))) return nullptr;
  }
  auto part = std::make_unique<TFileStream32>(name, kModeReadShareRead);
  if (!part->IsOpen()) {
    // A part that does not open is reported and cancels the whole run, not just this part.
    owner_.DoError(owner_.CurrentFile(), "", name, E_OPEN);
    *owner_.CancelFlagPtr() = true;
    return nullptr;
  }
  return part;
}

}  // namespace plm
