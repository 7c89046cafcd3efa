/*
 * Keeps decoded bytes in a zero-filled circular window, where the span from start_ to pos_ is
 * pending output. Flush hands that span to the context's sink, clipped to the entry's size, and
 * FlushFull also restarts the window at zero. CopyAcross is the slow path of Copy, for matches
 * that wrap or fill the window.
 */
#include "codecs/legacy/plmLegacyWindow.h"

#include <algorithm>
#include <cstring>

#include "base/plmCrc.h"

namespace plm {

TWindowOutput::TWindowOutput(const TLegacyContext& context, size_t size)
    : context_(context), size_(size), window_(std::make_unique<uint8_t[]>(size)), cancel_(context.Cancel) {}

void TWindowOutput::FlushFull() {
  Flush();
  pos_ = 0;
  start_ = 0;
}

void TWindowOutput::Flush() {
  const size_t pending = pos_ - start_;
  if (pending == 0) return;
  const uint8_t* data = window_.get() + start_;
  start_ = pos_;
  if (failed_) return;
  // Clips to the entry size: with UnpackedSize 100, written 90 and 20 pending, n is 10, 10 bytes
  // are dropped and halted_ is set.
  const int64_t room = std::max<int64_t>(context_.UnpackedSize - written_, 0);
  const size_t n = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(pending)));
  dropped_ += static_cast<int64_t>(pending - n);
  halted_ = dropped_ > 0;
  if (n == 0) return;
  if (!context_.Sink || !context_.Sink(data, n)) {
    failed_ = halted_ = true;
    return;
  }
  written_ += static_cast<int64_t>(n);
  if (context_.Crc != nullptr) UpdateCrc32(data, static_cast<int64_t>(n), *context_.Crc);
  if (context_.BytesLeft != nullptr) *context_.BytesLeft -= static_cast<int64_t>(n);
  if (context_.Progress) context_.Progress(written_);
}

bool TWindowOutput::CopyAcross(uint32_t distance, uint32_t length) {
  const size_t mask = size_ - 1;
  // Needs size_ to be a power of two. With pos 5, distance 10 and size 32768, src is 32763, which
  // holds zero until the window first fills.
  size_t src = (pos_ - distance) & mask;
  while (length > 0) {
    if (Stopped()) return false;
    // Keeps both ends inside the window: pos 32760 and length 20 give a first chunk of 8.
    const size_t chunk = std::min<size_t>(length, size_ - std::max(src, pos_));
    uint8_t* w = window_.get();
    // memmove would copy the original bytes, while the forward loop rereads the bytes it has just
    // written.
    if (src < pos_ && pos_ - src < chunk) {
      for (size_t i = 0; i < chunk; ++i) w[pos_ + i] = w[src + i];  // overlapping: repeats its bytes
    } else {
      std::memmove(w + pos_, w + src, chunk);
    }
    pos_ += chunk;
    src = (src + chunk) & mask;
    length -= static_cast<uint32_t>(chunk);
    if (pos_ == size_) FlushFull();
  }
  return true;
}

}  // namespace plm
