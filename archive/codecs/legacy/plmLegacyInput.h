// The compressed input of a legacy decoder: at most PackedSize bytes read through the context's
// Source in pieces of up to 32 KiB, handed out as bits (first byte in the lowest bits) or as whole
// bytes.
//
// Bits past the end of the data read as zeros, so that the last codes of a stream can be looked up
// with the full lookup width; those bits decide nothing in a valid stream. Taking (dropping) any of
// them marks the input as overrun: the stream was truncated, and the symbol just read is garbage.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/legacy/plmLegacyCodec.h"

namespace plm {

class TBitInput {
 public:
  static constexpr size_t kBufferSize = 32768;
  static constexpr unsigned kMaxNeed = 56;

  explicit TBitInput(const TLegacyContext& context);
  TBitInput(const TBitInput&) = delete;
  TBitInput& operator=(const TBitInput&) = delete;

  // Makes at least n (<= kMaxNeed) bits available to Peek, zeros past the end of the data.
  void Need(unsigned n) {
    if (count_ >= n) return;
    if (fill_ - pos_ >= 8) {
      // Loads eight bytes at once and keeps the whole ones that fit. The bytes loaded above them are
      // the same bytes a later load puts in the same places.
      uint64_t v;
      std::memcpy(&v, buffer_.get() + pos_, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      bits_ |= v << count_;
      const unsigned bytes = (63 - count_) >> 3;
      pos_ += bytes;
      count_ += bytes * 8;
      return;
    }
    while (count_ < n) FetchByte();
  }
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Take(unsigned n) {
    Need(n);
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // Bits were taken past the end of the data.
  bool Overrun() const { return count_ < pad_; }
  // The next n bits of the data, or -1 (nothing taken) when fewer than n remain.
  int64_t TakeOrFail(unsigned n);

  // Drops the bits up to the next byte boundary.
  void AlignToByte() { Drop(count_ % 8); }
  // The next whole byte, taken from the bit buffer first when it holds one; -1 at the end of the data.
  int NextByte();
  // Copies up to `count` bytes at a byte boundary; returns the bytes copied (fewer at the end of the data).
  size_t CopyBytes(uint8_t* out, size_t count);

 private:
  void FetchByte();
  bool Refill();

  const TLegacyContext& context_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t pos_ = 0;
  size_t fill_ = 0;
  int64_t packedLeft_;
  bool dry_ = false;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  uint64_t pad_ = 0;  // zero bits placed in the bit buffer past the end of the data
};

}  // namespace plm
