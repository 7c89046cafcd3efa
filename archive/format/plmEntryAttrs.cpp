#include "format/plmEntryAttrs.h"

#include <sys/stat.h>

namespace plm {

namespace {

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kWriteBits = 0222;

uint32_t UsualPermissions(bool folder, bool readOnly) {
  const uint32_t perm = folder ? 0755u : 0644u;
  return readOnly ? perm & ~kWriteBits : perm;
}

}  // namespace

uint32_t ExternalAttributes(uint32_t mode, uint32_t dosAttr) {
  if ((mode & S_IFMT) == 0) {
    const bool folder = (dosAttr & kDosFolder) != 0;
    mode = (folder ? S_IFDIR : S_IFREG) | UsualPermissions(folder, (dosAttr & kDosReadOnly) != 0);
  }
  return ((mode & 0xFFFFu) << 16) | (dosAttr & 0xFFFFu);
}

uint32_t EntryPermissions(uint16_t versionMadeBy, uint32_t externalAttr, bool folder) {
  const uint32_t mode = externalAttr >> 16;
  // Some tools name host 3 and leave the mode out: then the DOS bits decide.
  if (HostOf(versionMadeBy) == kHostUnix && mode != 0) {
    // A FIFO, a device or a socket comes back as a plain file that only its owner reads and writes.
    const uint32_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) return 0600u;
    return mode & 0777u;
  }
  return UsualPermissions(folder, (externalAttr & kDosReadOnly) != 0);
}

}  // namespace plm
