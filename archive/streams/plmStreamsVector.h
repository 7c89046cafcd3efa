// A memory stream over a growing byte vector: amortised growth (a write never copies more than the
// bytes already held, on average), a capacity that can be set up front, and the bytes handed over
// without a copy. What a worker thread writes an entry into before the run's thread takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm {

// An allocator whose vectors grow without zeroing their new bytes (a vector of it is written
// before it is read): an entry of 8 MiB is then written once, not zeroed first and written again.
template <class T>
struct TNoInitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = TNoInitAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TByteBuffer = std::vector<uint8_t, TNoInitAllocator<uint8_t>>;

class TVectorStream32 : public TStream32 {
 public:
  TVectorStream32() = default;
  // Writes into bytes, emptied first: the room it has is kept.
  explicit TVectorStream32(TByteBuffer&& bytes) : bytes_(std::move(bytes)) { bytes_.clear(); }

  // Room for bytes without a reallocation.
  void Reserve(int64_t bytes);
  const TByteBuffer& Bytes() const { return bytes_; }
  // Hands the bytes over; the stream is empty afterwards.
  TByteBuffer TakeBytes();

  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  // Grows with zeros or cuts; the position stays unless it lies beyond the new end.
  void SetSize(int64_t newSize) override;
  int64_t Read(void* buffer, int64_t count) override;
  // Writes at the position, growing the stream; a position beyond the end fills the gap with zeros.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  // Grows to size bytes; the new ones are zeros when zero is set, else left for a write.
  void Grow(int64_t size, bool zero);
  TByteBuffer bytes_;
  int64_t position_ = 0;
};

}  // namespace plm
