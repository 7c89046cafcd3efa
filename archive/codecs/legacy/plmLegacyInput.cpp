#include "codecs/legacy/plmLegacyInput.h"

#include <algorithm>
#include <cstring>

namespace plm {

TBitInput::TBitInput(const TLegacyContext& context)
    : context_(context),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)),
      packedLeft_(std::max<int64_t>(context.PackedSize, 0)) {}

bool TBitInput::Refill() {
  if (dry_ || packedLeft_ <= 0 || !context_.Source) {
    dry_ = true;
    return false;
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(packedLeft_, kBufferSize));
  const size_t got = std::min(context_.Source(buffer_.get(), want), want);
  if (got == 0) {
    dry_ = true;  // the source ended before the stated compressed size
    return false;
  }
  packedLeft_ -= static_cast<int64_t>(got);
  pos_ = 0;
  fill_ = got;
  return true;
}

void TBitInput::FetchByte() {
  uint64_t byte = 0;
  if (pos_ < fill_ || Refill()) {
    byte = buffer_[pos_++];
  } else {
    pad_ += 8;
  }
  bits_ |= byte << count_;
  count_ += 8;
}

int64_t TBitInput::TakeOrFail(unsigned n) {
  Need(n);
  if (Overrun() || count_ - pad_ < n) return -1;
  return Take(n);
}

int TBitInput::NextByte() {
  if (count_ >= 8) {
    if (count_ - pad_ < 8) return -1;
    return static_cast<int>(Take(8));
  }
  bits_ = 0;  // nothing held: drop the bytes loaded ahead, they are taken from the buffer now
  if (pos_ < fill_ || Refill()) return buffer_[pos_++];
  return -1;
}

size_t TBitInput::CopyBytes(uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count && count_ >= 8) {
    const int b = NextByte();
    if (b < 0) return done;
    out[done++] = static_cast<uint8_t>(b);
  }
  if (done == count) return done;
  bits_ = 0;  // nothing held: drop the bytes loaded ahead, they are copied from the buffer now
  while (done < count) {
    if (pos_ == fill_ && !Refill()) break;
    const size_t n = std::min(count - done, fill_ - pos_);
    std::memcpy(out + done, buffer_.get() + pos_, n);
    pos_ += n;
    done += n;
  }
  return done;
}

}  // namespace plm
