// Who made an entry and what its external attributes say about the file.
//
// Every entry this engine writes is made by host 3 (Unix), version 2.0: the high 16 bits of its
// external attributes hold the file's st_mode (type and permission bits), the low 16 bits the DOS
// attribute bits (0x10 folder, 0x20 archive, 0x01 read-only), as Info-ZIP and 7-Zip write them on
// Linux. Raw copies of old entries keep what they had.
//
// On extraction an entry made by host 3 gets its permission bits back, never setuid, setgid or
// sticky (an entry whose mode says FIFO, device or socket is a plain file with mode 0600); an entry
// from any other host gets the usual permissions, without write for anyone when its DOS read-only
// bit is set.
#pragma once

#include <cstdint>

namespace plm {

inline constexpr uint8_t kHostMsDos = 0;
inline constexpr uint8_t kHostUnix = 3;
// Version made by of a new entry: host 3, ZIP version 2.0.
inline constexpr uint16_t kVersionMadeByUnix = (kHostUnix << 8) | 20;

// The host byte (high byte) of a version-made-by field.
constexpr uint8_t HostOf(uint16_t versionMadeBy) {
  return static_cast<uint8_t>(versionMadeBy >> 8);
}

// External attributes of a new entry: mode (st_mode) in the high 16 bits, the DOS bits in the low
// 16. A mode without a file type (not known) is made up from the DOS bits: a folder 040755, a file
// 0100644, both without write bits when read-only.
uint32_t ExternalAttributes(uint32_t mode, uint32_t dosAttr);

// The permission bits (within 0777) that an extracted file or folder gets.
uint32_t EntryPermissions(uint16_t versionMadeBy, uint32_t externalAttr, bool folder);

}  // namespace plm
