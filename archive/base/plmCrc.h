// CRC-32 (reflected, polynomial 0xEDB88320, as in ZIP and its traditional cipher) and CRC-16/ARC
// (reflected polynomial 0xA001), table driven.
//
// Accumulator convention: the routines apply neither an initial value nor a final exclusive-or.
// A CRC-32 starts at CrcInitial and the final value is the accumulator xor CrcInitial:
//     uint32_t acc = CrcInitial; UpdateCrc32(buf, n, acc); uint32_t crc = acc ^ CrcInitial;
// (this equals zlib's crc32(0, buf, n)). A CRC-16 starts at 0 and has no final step.
#pragma once

#include <array>
#include <cstdint>

namespace plm {

inline constexpr uint32_t CrcInitial = 0xFFFFFFFFu;

namespace detail {
constexpr std::array<uint32_t, 256> MakeReflectedTable(uint32_t poly) {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : (c >> 1);
    t[i] = c;
  }
  return t;
}
}  // namespace detail

// The tables are constant data, built at compile time.
inline constexpr std::array<uint32_t, 256> Crc32Table = detail::MakeReflectedTable(0xEDB88320u);
inline constexpr std::array<uint32_t, 256> Crc16Table = detail::MakeReflectedTable(0xA001u);

// The engine's accumulators of the entry being written or read. Process-wide: the engine runs one
// archive operation at a time.
extern uint32_t GlobalCrc32;
extern uint32_t GlobalCrc16;

// acc := Crc32Table[(acc xor b) and 0xFF] xor (acc shr 8) for every byte; nothing when length <= 0.
void UpdateCrc32(const void* buffer, int64_t length, uint32_t& acc);

// The same step for one byte.
constexpr uint32_t Crc32Byte(uint8_t b, uint32_t acc) {
  return Crc32Table[(acc ^ b) & 0xFF] ^ (acc >> 8);
}

// CRC-16/ARC step for every byte; acc holds a 16-bit value; nothing when length <= 0.
void UpdateCrc16(const void* buffer, int64_t length, uint32_t& acc);

// Convenience: the final CRC-32 of a whole buffer.
uint32_t Crc32Of(const void* buffer, int64_t length);

}  // namespace plm
