/*
 * Implements the CRC routines, handing CRC-32 to zlib and running CRC-16 over its table.
 */
#include "base/plmCrc.h"

#include <zlib.h>

namespace plm {

uint32_t GlobalCrc32 = CrcInitial;
uint32_t GlobalCrc16 = 0;

void UpdateCrc32(const void* buffer, int64_t length, uint32_t& acc) {
  // zlib inverts the value at both ends, so inverting around the call keeps the raw accumulator.
  // Starting from CrcInitial, ~acc is 0.
  if (length <= 0) return;
  // zlib applies the initial and final inversion itself; convert at the edges.
  acc = ~static_cast<uint32_t>(
      crc32_z(~acc & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), static_cast<z_size_t>(length)));
}

void UpdateCrc16(const void* buffer, int64_t length, uint32_t& acc) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = acc;
  for (int64_t i = 0; i < length; ++i) c = Crc16Table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  acc = c;
}

uint32_t Crc32Of(const void* buffer, int64_t length) {
  uint32_t acc = CrcInitial;
  UpdateCrc32(buffer, length, acc);
  // The xor undoes the stored inversion, which gives zlib's crc32(0, buffer, length).
  return acc ^ CrcInitial;
}

}  // namespace plm
