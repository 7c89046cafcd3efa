// The old archive of a fresh run that could not carry its entries. A fresh run carries the old
// entry of each file it cannot read; when it cannot carry any (the old directory cannot be read, or
// the old archive is under another password), or cannot say which entries hold the copies of what
// it could not read (CopiesUnsure), and a file could not be read, the old archive may hold that
// file's only copy: it is kept under another name instead of being replaced.
#include <cerrno>
#include <cstring>

#include "fs/plmFileUtil.h"
#include "writer/plmCompress.h"

namespace plm {

bool TCompressClass::KeepUncarried() {
  if (!carryOld_ || !sourceFailed_ || KeepUncarriedAs.empty()) return true;
  if (KeepLastCopies && !OldDirectoryUnread && !CopiesUnsure) return true;
  if (RenameNoReplace(target_, KeepUncarriedAs)) {
    OldArchiveKept = true;
    return true;
  }
  const std::string why =
      "the previous archive cannot be kept under this name: " + std::string(std::strerror(errno));
  CountCompressed = CountDeleted = 0;
  DoError(KeepUncarriedAs, why, CurrentVolume(), E_WRITE);
  return false;
}

void TCompressClass::PutBackUncarried() {
  if (OldArchiveKept && RenameNoReplace(KeepUncarriedAs, target_)) OldArchiveKept = false;
}

}  // namespace plm
