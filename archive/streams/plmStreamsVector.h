// A memory stream over a growing byte vector: amortised growth (a write never copies more than the
// bytes already held, on average), a capacity that can be set up front, and the bytes handed over
// without a copy. What a worker thread writes an entry into before the run's thread takes it.
#pragma once

#include <cstdint>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm {

class TVectorStream32 : public TStream32 {
 public:
  TVectorStream32() = default;

  // Room for bytes without a reallocation.
  void Reserve(int64_t bytes);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Hands the bytes over; the stream is empty afterwards.
  std::vector<uint8_t> TakeBytes();

  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  // Grows with zeros or cuts; the position stays unless it lies beyond the new end.
  void SetSize(int64_t newSize) override;
  int64_t Read(void* buffer, int64_t count) override;
  // Writes at the position, growing the stream; a position beyond the end fills the gap with zeros.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

}  // namespace plm
