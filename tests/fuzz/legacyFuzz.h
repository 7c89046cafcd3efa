// Shared body of the legacy decoder fuzz targets. Input: the stated size (4 bytes, little-endian,
// capped at 4 MiB), the general-purpose flags (1 byte), then the compressed data. The decoder must
// end, never write more than the stated size, count every written byte, and call Ok only an output
// of exactly the stated size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/plmCrc.h"
#include "codecs/legacy/plmLegacy.h"

namespace plm::fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline int RunLegacyTarget(int method, const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int64_t stated = (data[0] | data[1] << 8 | data[2] << 16 | int64_t{data[3]} << 24) & 0x3FFFFF;
  const uint16_t flags = data[4];
  const uint8_t* packed = data + 5;
  const size_t packedSize = size - 5;

  size_t taken = 0;
  int64_t written = 0;
  int64_t bytesLeft = stated;
  int64_t lastProgress = 0;
  uint32_t crc = CrcInitial;
  bool cancel = false;
  TLegacyContext c;
  c.Source = [&](uint8_t* buffer, size_t count) {
    Check(count > 0 && count <= 32768);
    const size_t n = count < packedSize - taken ? count : packedSize - taken;
    for (size_t i = 0; i < n; ++i) buffer[i] = packed[taken + i];
    taken += n;
    return n;
  };
  c.Sink = [&](const uint8_t* out, size_t count) {
    Check(count > 0);
    volatile uint8_t touch = out[count - 1];  // the whole block must be readable
    (void)touch;
    written += static_cast<int64_t>(count);
    return true;
  };
  c.Progress = [&](int64_t done) {
    Check(done == written && done >= lastProgress);
    lastProgress = done;
  };
  c.PackedSize = static_cast<int64_t>(packedSize);
  c.UnpackedSize = stated;
  c.Flags = flags;
  c.Cancel = &cancel;
  c.BytesLeft = &bytesLeft;
  c.Crc = &crc;

  const TLegacyResult r = DecodeLegacy(method, c);
  Check(taken <= packedSize);
  Check(written <= stated);
  Check(bytesLeft == stated - written);
  if (r == TLegacyResult::Ok) Check(written == stated);
  return 0;
}

}  // namespace plm::fuzz
