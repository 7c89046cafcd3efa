/*
 * Implements a seekable stream over a TByteBuffer. Write grows the vector without zeroing the
 * bytes it is about to overwrite. SetSize and a gap left by seeking past the end are zero-filled
 * through Grow. TakeBytes moves the buffer out without a copy.
 */
#include "streams/plmStreamsVector.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plm {

void TVectorStream32::Reserve(int64_t bytes) {
  if (bytes > 0) bytes_.reserve(static_cast<size_t>(bytes));
}

TByteBuffer TVectorStream32::TakeBytes() {
  position_ = 0;
  return std::exchange(bytes_, {});
}

void TVectorStream32::Grow(int64_t size, bool zero) {
  const size_t old = bytes_.size();
  // Grow never shrinks; cutting is done by SetSize.
  if (size <= static_cast<int64_t>(old)) return;
  // Amortised: a vector of this allocator grows its capacity geometrically as any other.
  bytes_.resize(static_cast<size_t>(size));
  // Only the new region is zeroed, since the allocator leaves new bytes uninitialised.
  if (zero) std::memset(bytes_.data() + old, 0, bytes_.size() - old);
}

void TVectorStream32::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > GetSize())
    Grow(newSize, true);
  else
    bytes_.resize(static_cast<size_t>(newSize));
  if (position_ > GetSize()) position_ = GetSize();
}

int64_t TVectorStream32::Read(void* buffer, int64_t count) {
  // A position past the end or a non-positive count makes n at most 0, and nothing is copied.
  const int64_t n = std::min(count, GetSize() - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TVectorStream32::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  const int64_t end = position_ + count;
  // For example, size 10, position 15, count 4: bytes 10 to 14 become zeros, the vector grows to
  // 19, and 15 to 18 take the data.
  if (position_ > GetSize()) Grow(position_, true);  // the gap
  Grow(end, false);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TVectorStream32::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t to = offset;
  if (origin == TSeekOrigin::soCurrent) to += position_;
  if (origin == TSeekOrigin::soEnd) to += GetSize();
  // A negative target is refused with -1, and the position stays where it was.
  if (to < 0) return -1;
  position_ = to;
  return position_;
}

}  // namespace plm
