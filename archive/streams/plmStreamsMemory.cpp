/*
 * Implements the memory-backed streams: a view that reads from a borrowed block, a growable stream
 * that owns its block, and the main-comment stream built on it. The growable stream's Write
 * enlarges capacity through SetCapacity and Realloc before copying. Realloc replaces block_ and
 * points memory_ at it, so inherited Read and Seek work on the owned bytes. TMainCommentStream
 * wraps Read and Write to pin the position at 0 and to track edits.
 */
#include "streams/plmStreamsMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "streams/plmStreamsFile.h"

namespace plm {

int64_t TCustomMemoryStream32::Read(void* buffer, int64_t count) {
  if (position_ < 0 || count < 0) return 0;
  // Seek may leave position_ beyond size_; n is then negative and the next check returns 0.
  const int64_t n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TCustomMemoryStream32::Write(const void*, int64_t) {
  return 0;
}

int64_t TCustomMemoryStream32::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = size_ + offset;
      break;
  }
  return position_;
}

void TCustomMemoryStream32::SetPointer(const uint8_t* memory, int64_t size) {
  memory_ = memory;
  size_ = size;
}

TMemoryStream32::~TMemoryStream32() = default;

void TMemoryStream32::Realloc(int64_t& newCapacity) {
  // A request equal to the current size is kept exactly; others round up, e.g. 10000 becomes
  // (10000+8191)/8192*8192 = 16384.
  if (newCapacity > 0 && newCapacity != size_)
    newCapacity = (newCapacity + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (newCapacity == capacity_) return;
  if (newCapacity <= 0) {
    newCapacity = 0;
    block_.reset();
    memory_ = nullptr;
    return;
  }
  std::unique_ptr<uint8_t[]> grown;
  try {
    // The trailing () value-initialises the block, so bytes past the copied prefix start as zeros.
    grown.reset(new uint8_t[static_cast<size_t>(newCapacity)]());
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  // Only the overlap is copied, so shrinking drops the tail.
  if (block_) std::memcpy(grown.get(), block_.get(), static_cast<size_t>(std::min(capacity_, newCapacity)));
  block_ = std::move(grown);
  memory_ = block_.get();
}

void TMemoryStream32::SetCapacity(int64_t newCapacity) {
  Realloc(newCapacity);
  // Realloc may have rounded or zeroed newCapacity through the reference; that adjusted value is
  // what is stored.
  capacity_ = newCapacity;
}

void TMemoryStream32::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  const int64_t oldPosition = position_;
  SetCapacity(newSize);
  size_ = newSize;
  // A position inside the new size is left where it was.
  if (oldPosition > newSize) position_ = newSize;
}

void TMemoryStream32::Clear() {
  SetCapacity(0);
  size_ = 0;
  position_ = 0;
}

int64_t TMemoryStream32::Write(const void* buffer, int64_t count) {
  if (position_ < 0 || count < 0) return 0;
  const int64_t end = position_ + count;
  // Also rejects a zero-byte write at position 0, which would otherwise pass a null pointer to
  // memcpy on an empty stream.
  if (end <= 0) return 0;
  if (end > size_) {
    // Capacity is rounded up, so later writes often fit without a reallocation. For example, 100
    // bytes into an empty stream allocate 8192.
    if (end > capacity_) SetCapacity(end);
    size_ = end;
  }
  std::memcpy(WritableMemory() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream32::LoadFromStream(TStream32& stream) {
  stream.SetPosition(0);
  const int64_t count = stream.Size();
  SetSize(count);
  if (count > 0) stream.ReadBuffer(WritableMemory(), count);
}

void TMemoryStream32::LoadFromFile(const std::string& fileName) {
  TFileStream32 file(fileName, kModeReadShareRead);
  if (file.IsOpen()) LoadFromStream(file);
}

int64_t TMainCommentStream::LoadComment(const std::string& name, TStream32& source, int64_t count) {
  // SourcePos is taken before the copy, so it marks where the comment began in source.
  Clear();
  Name = name;
  SourcePos = source.Position();
  int64_t copied = 0;
  if (count > 0) copied = CopyFrom(source, count);
  // Cleared after the copy so loaded bytes do not count as an edit; position 0 lets the comment be
  // read from its start.
  Modified = false;
  position_ = 0;
  return copied;
}

int64_t TMainCommentStream::Read(void* buffer, int64_t count) {
  // Each read starts at offset 0, whatever an earlier Seek did.
  position_ = 0;
  const int64_t n = TCustomMemoryStream32::Read(buffer, count);
  position_ = 0;
  return n;
}

int64_t TMainCommentStream::Write(const void* buffer, int64_t count) {
  const int64_t n = TMemoryStream32::Write(buffer, count);
  if (n > 0) Modified = true;
  return n;
}

}  // namespace plm
