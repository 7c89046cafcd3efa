// The output of a legacy decoder: a sliding window (zeroed at the start) that is also the output
// buffer. A full window is written through the context's Sink, then the run's bytes-left counter,
// the CRC-32 accumulator and the progress hook follow. Nothing beyond the entry's size is ever
// written: the surplus is dropped and marks the output as overflowed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/legacy/plmLegacyCodec.h"

namespace plm {

class TWindowOutput {
 public:
  // size: a power of two.
  TWindowOutput(const TLegacyContext& context, size_t size);
  TWindowOutput(const TWindowOutput&) = delete;
  TWindowOutput& operator=(const TWindowOutput&) = delete;

  void Put(uint8_t byte) {
    window_[pos_++] = byte;
    if (pos_ == size_) FlushFull();
  }
  // Appends `length` bytes copied from `distance` (1..size) bytes behind the write position; an
  // overlapping match repeats its bytes. Stops early (false) when a flush fails or cancels.
  bool Copy(uint32_t distance, uint32_t length) {
    if (distance <= pos_ && length < size_ - pos_) {  // neither side wraps and the window does not fill
      uint8_t* to = window_.get() + pos_;
      const uint8_t* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
      }
      pos_ += length;
      return true;
    }
    return CopyAcross(distance, length);
  }
  // Appends up to `count` bytes from the input at a byte boundary (a stored block); returns the bytes
  // taken. Stops early when a flush fails or cancels.
  template <typename TInput>
  size_t CopyFrom(TInput& input, size_t count);

  // Writes the pending bytes. Nothing pending: nothing happens, not even a progress report.
  void Flush();

  // Bytes decoded into the window so far (written and pending).
  int64_t Produced() const { return written_ + static_cast<int64_t>(pos_ - start_) + dropped_; }
  int64_t Written() const { return written_; }
  bool WriteFailed() const { return failed_; }
  bool Overflowed() const { return dropped_ > 0; }
  // A write failed, more than the entry's size was produced, or the run was cancelled.
  bool Stopped() const { return halted_ || (cancel_ != nullptr && *cancel_); }

 private:
  void FlushFull();
  bool CopyAcross(uint32_t distance, uint32_t length);

  const TLegacyContext& context_;
  size_t size_;
  std::unique_ptr<uint8_t[]> window_;
  size_t pos_ = 0;
  size_t start_ = 0;  // first pending byte
  int64_t written_ = 0;
  int64_t dropped_ = 0;
  bool failed_ = false;
  bool halted_ = false;  // a write failed or the output passed the entry's size
  const bool* cancel_;
};

template <typename TInput>
size_t TWindowOutput::CopyFrom(TInput& input, size_t count) {
  size_t done = 0;
  while (done < count && !Stopped()) {
    const size_t want = std::min(count - done, size_ - pos_);
    const size_t got = input.CopyBytes(window_.get() + pos_, want);
    pos_ += got;
    done += got;
    if (pos_ == size_) FlushFull();
    if (got < want) break;
  }
  return done;
}

}  // namespace plm
