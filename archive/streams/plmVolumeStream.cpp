/*
 * Presents a run of parts as one read-only stream, with at most one part open at a time through
 * TVolumeSource. A position first picks part pos / PartStride, then walks forward through parts of
 * known size, subtracting each size. An offset past a part's end therefore spills into the next
 * part. Sizes start at -1 and are learned when a part is opened. A failed open sets failed_, after
 * which Open and Read return nothing.
 */
#include "streams/plmVolumeStream.h"

#include <algorithm>

namespace plm {

TVolumeStream::TVolumeStream(TVolumeSource& source, uint32_t parts)
    : source_(source), parts_(std::clamp<uint32_t>(parts, 1, MaxParts)), sizes_(parts_, -1) {}

bool TVolumeStream::Open(uint32_t part) {
  if (failed_ || part >= parts_) return false;
  if (open_ && openIndex_ == part) return true;
  // The old part is released before the new one is asked for.
  open_.reset();  // one part open at a time: a disk can be changed now
  std::unique_ptr<TStream32> stream = source_.OpenPart(part);
  if (!stream) {
    failed_ = true;
    return false;
  }
  Adopt(part, std::move(stream));
  return true;
}

void TVolumeStream::Adopt(uint32_t part, std::unique_ptr<TStream32> stream) {
  if (part >= parts_ || !stream) return;
  open_ = std::move(stream);
  openIndex_ = part;
  // A negative size reported by the part is stored as 0.
  sizes_[part] = std::max<int64_t>(open_->GetSize(), 0);
}

std::optional<std::pair<uint32_t, uint64_t>> TVolumeStream::Normalize(int64_t pos) const {
  if (pos < 0) return std::nullopt;
  // For example, pos = 2*PartStride + 10 starts at part 2, offset 10. If part 2 holds 4 bytes, the
  // walk moves to part 3, offset 6. The last part is never walked past.
  uint32_t part = static_cast<uint32_t>(std::min<int64_t>(pos / PartStride, parts_ - 1));
  uint64_t offset = static_cast<uint64_t>(pos - static_cast<int64_t>(part) * PartStride);
  while (part + 1 < parts_) {
    // Being const, Normalize cannot open a part, so an unknown size gives no answer.
    if (sizes_[part] < 0) return std::nullopt;
    if (offset < static_cast<uint64_t>(sizes_[part])) break;
    offset -= static_cast<uint64_t>(sizes_[part]);
    ++part;
  }
  return std::make_pair(part, offset);
}

bool TVolumeStream::Resolve(int64_t pos, uint32_t& part, uint64_t& offset) {
  if (pos < 0) return false;
  part = static_cast<uint32_t>(std::min<int64_t>(pos / PartStride, parts_ - 1));
  offset = static_cast<uint64_t>(pos - static_cast<int64_t>(part) * PartStride);
  while (part + 1 < parts_) {
    // Unlike Normalize, this opens parts to learn their sizes, which can change the open part.
    if (sizes_[part] < 0 && !Open(part)) return false;
    if (offset < static_cast<uint64_t>(sizes_[part])) break;
    offset -= static_cast<uint64_t>(sizes_[part]);
    ++part;
  }
  return true;
}

int64_t TVolumeStream::GetSize() {
  const int64_t last = sizes_[parts_ - 1];
  // An unknown size of the last part counts as a full PartStride.
  return PositionOf(parts_ - 1, 0) + (last < 0 ? PartStride : last);
}

int64_t TVolumeStream::Read(void* buffer, int64_t count) {
  if (failed_ || count <= 0) return 0;
  uint32_t part = 0;
  uint64_t offset = 0;
  if (!Resolve(pos_, part, offset) || !Open(part)) return 0;
  const int64_t left = sizes_[part] - static_cast<int64_t>(offset);
  if (left <= 0) return 0;
  const int64_t want = std::min(count, left);
  // Seeks before every read, since the part may have been reopened or moved since the last read.
  if (open_->Seek(static_cast<int64_t>(offset), TSeekOrigin::soBeginning) != static_cast<int64_t>(offset))
    return 0;
  int64_t n = 0;
  try {
    n = open_->Read(buffer, want);
  } catch (const std::exception&) {
    n = 0;
  }
  if (n <= 0) return 0;
  pos_ += n;
  return n;
}

int64_t TVolumeStream::Write(const void*, int64_t) {
  return 0;
}

int64_t TVolumeStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = pos_ + offset;
  if (origin == TSeekOrigin::soEnd) target = GetSize() + offset;
  if (target < 0) return -1;
  pos_ = target;
  return pos_;
}

}  // namespace plm
