// Little-endian field access for the ZIP records.
//
// Every multi-byte field of a ZIP record is little-endian. The Get/Put helpers work on a buffer whose
// length the caller has already checked (the fixed-size record codecs check it once, up front);
// TByteReader walks a buffer of variable length and never reads past its end: a read that would
// overrun yields 0 (or an empty span) and marks the reader as failed, so that a lying length field
// can never make a caller read or allocate beyond the bytes it really has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace plm {

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, static_cast<uint16_t>(v));
  PutU16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// True when [Offset, Offset + Length) lies inside a buffer or file of Size bytes (no overflow).
inline bool RangeFits(uint64_t Offset, uint64_t Length, uint64_t Size) {
  return Offset <= Size && Length <= Size - Offset;
}

// Sequential bounds-checked reader over a byte span.
class TByteReader {
 public:
  explicit TByteReader(std::span<const uint8_t> Bytes) : Bytes_(Bytes) {}

  // False once any read or skip asked for more bytes than remained.
  bool Ok() const { return Ok_; }
  size_t Position() const { return Pos_; }
  size_t Remaining() const { return Bytes_.size() - Pos_; }

  uint8_t U8() { return Take(1) ? Bytes_[Pos_ - 1] : 0; }
  uint16_t U16() { return Take(2) ? GetU16(&Bytes_[Pos_ - 2]) : 0; }
  uint32_t U32() { return Take(4) ? GetU32(&Bytes_[Pos_ - 4]) : 0; }
  uint64_t U64() { return Take(8) ? GetU64(&Bytes_[Pos_ - 8]) : 0; }

  // The next Count bytes; an empty span (and a failed reader) when fewer remain.
  std::span<const uint8_t> Bytes(size_t Count) {
    if (!Take(Count)) return {};
    return Bytes_.subspan(Pos_ - Count, Count);
  }
  // Skips Count bytes; past the end the reader stops at the end and fails.
  void Skip(size_t Count) {
    if (!Take(Count)) Pos_ = Bytes_.size();
  }

 private:
  bool Take(size_t Count) {
    if (Count > Remaining()) {
      Ok_ = false;
      return false;
    }
    Pos_ += Count;
    return true;
  }

  std::span<const uint8_t> Bytes_;
  size_t Pos_ = 0;
  bool Ok_ = true;
};

}  // namespace plm
