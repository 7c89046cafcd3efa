/*
 * Implements the two buffered views. TWriteBufferStream keeps one block at start_ holding length_
 * gathered bytes. Room decides whether the position can extend or overwrite inside that block;
 * otherwise it flushes the block and restarts it at the position, and Wrote then advances pos_,
 * length_ and size_. Flush and direct large writes report their end through HandedOn, which tracks
 * the target's size and calls StartWriteBack for every kWriteBehind bytes. TReadAheadStream
 * refills its block from the source on a miss and remembers where the source stands, so
 * back-to-back reads skip the seek.
 */
#include "streams/plmStreamsBuffered.h"

#include <algorithm>
#include <cstring>

namespace plm {

namespace {

// Moves pos as a seek asks; a position before the start leaves it and gives -1.
int64_t SeekIn(int64_t& pos, int64_t offset, TSeekOrigin origin, int64_t size) {
  // Example: for soEnd with size 100 and offset -10, base is 100 and pos becomes 90. With offset
  // -110 the call returns -1 and pos stays.
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos : size;
  if (base + offset < 0) return -1;
  pos = base + offset;
  return pos;
}

}  // namespace

TWriteBufferStream::TWriteBufferStream(TStream32& target)
    : target_(target), block_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlock))) {
  // All three start at the target's size: nothing is gathered yet, and the bytes already there
  // count as written back, so StartWriteBack only covers new data.
  size_ = targetSize_ = writtenBack_ = target.Size();
  pos_ = start_ = target.Position();
  // The owner's frame (cancel flag, progress, user-interface turn) stays in force.
  ProgressEvent = target.ProgressEvent;
  CancelFlag = target.CancelFlag;
  BytesLeft = target.BytesLeft;
  ReadProgressEvent = target.ReadProgressEvent;
  UiTurn = target.UiTurn;
}

void TWriteBufferStream::Flush() {
  // With an empty block there is no seek and no write, so repeated Flush calls cost nothing.
  if (length_ == 0) return;
  target_.SetPosition(start_);
  target_.WriteBuffer(block_.get(), length_);
  start_ += length_;
  length_ = 0;
  HandedOn(start_);
}

void TWriteBufferStream::HandedOn(int64_t end) {
  targetSize_ = std::max(targetSize_, end);
  if (targetSize_ - writtenBack_ >= kWriteBehind) {
    target_.StartWriteBack(writtenBack_, targetSize_ - writtenBack_);
    writtenBack_ = targetSize_;
  }
}

int64_t TWriteBufferStream::Room() {
  // The position may sit at the gathered end (to append) but not past it, which would leave
  // unknown bytes inside the block. It also may not sit at the block's end, so the room returned
  // is at least 1. Example: start_ 0, length_ 10, pos_ 10 gives kBlock-10 of room with no flush.
  const bool inside = pos_ >= start_ && pos_ <= start_ + length_ && pos_ < start_ + kBlock;
  if (!inside) {
    Flush();
    // After Flush length_ is 0, so the new empty block begins at the position.
    start_ = pos_;
  }
  return kBlock - (pos_ - start_);
}

void TWriteBufferStream::Wrote(int64_t n) {
  pos_ += n;
  // A rewrite inside the gathered bytes does not grow length_; only writing past their end does.
  length_ = std::max(length_, pos_ - start_);
  size_ = std::max(size_, pos_);
}

int64_t TWriteBufferStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (count >= kBlock) {
    // A large piece goes straight on, after what is gathered before it.
    Flush();
    // The piece is written at pos_, not start_, because the block is empty after the flush.
    target_.SetPosition(pos_);
    const int64_t n = target_.Write(p, count);
    if (n > 0) {
      // Anything gathered is behind us: the block restarts here.
      start_ = pos_ + n;
      pos_ += n;
      size_ = std::max(size_, pos_);
      HandedOn(pos_);
    }
    // A failed direct write returns what the target took, never a negative count; the caller's
    // WriteBuffer then raises on the shortfall.
    return std::max<int64_t>(n, 0);
  }
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min(count - done, Room());
    std::memcpy(block_.get() + (pos_ - start_), p + done, static_cast<size_t>(n));
    Wrote(n);
    done += n;
  }
  return done;
}

int64_t TWriteBufferStream::CopyFrom(TStream32& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count <= 0) return 0;
  ArmCancel();
  ActiveProgress = ProgressEvent;
  int64_t copied = 0;
  while (count != 0 && !Cancelled()) {
    GiveUiTurn();
    if (Cancelled()) break;
    // Source bytes land in the block at the current offset. When the block fills, the next Room
    // call flushes it.
    const int64_t n = std::min(count, Room());
    source.ReadBuffer(block_.get() + (pos_ - start_), n);
    Wrote(n);
    count -= n;
    copied += n;
  }
  return copied;
}

int64_t TWriteBufferStream::Read(void* buffer, int64_t count) {
  // Gathered bytes must reach the target before the read, or a read over them would see the
  // target's older data.
  Flush();
  target_.SetPosition(pos_);
  const int64_t n = target_.Read(buffer, count);
  if (n > 0) pos_ += n;
  return n;
}

int64_t TWriteBufferStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekIn(pos_, offset, origin, size_);
}

void TWriteBufferStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > size_) {
    Flush();
    target_.SetSize(newSize);
    targetSize_ = newSize;
  } else if (newSize < size_) {
    // Cut what is gathered, then what the target already holds.
    if (newSize < start_ + length_) length_ = std::max<int64_t>(0, newSize - start_);
    // The target is cut when it holds more than newSize. It is also set when newSize lies beyond
    // both the target's end and the gathered end.
    if (newSize < targetSize_ || std::max(targetSize_, start_ + length_) < newSize) {
      target_.SetSize(newSize);
      targetSize_ = newSize;
    }
  }
  // Keeps the write-back mark within the target, so a later StartWriteBack never starts past its
  // end.
  writtenBack_ = std::min(writtenBack_, targetSize_);
  size_ = newSize;
  // The position moves to the new end, as the handle stream's SetSize also seeks there.
  pos_ = newSize;
}

// ---------------------------------------------------------------------------------------------

TReadAheadStream::TReadAheadStream(TStream32& source)
    : source_(source), block_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlock))) {
  size_ = source.Size();
  pos_ = source.Position();
}

int64_t TReadAheadStream::ReadSource(int64_t at, uint8_t* buffer, int64_t count) {
  // The seek is skipped when the source already stands at the offset after the previous read.
  if (sourcePos_ != at) source_.SetPosition(at);
  const int64_t n = source_.Read(buffer, count);
  // After a failed or empty read the source's position is unknown, so the next read seeks.
  sourcePos_ = n > 0 ? at + n : -1;
  return n;
}

int64_t TReadAheadStream::Read(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (pos_ >= start_ && pos_ < start_ + length_) {
      const int64_t n = std::min(count - done, start_ + length_ - pos_);
      std::memcpy(p + done, block_.get() + (pos_ - start_), static_cast<size_t>(n));
      pos_ += n;
      done += n;
      continue;
    }
    if (count - done >= kBlock) {
      // A source may give less than asked (a set of parts stops at the end of each part): read on.
      const int64_t n = ReadSource(pos_, p + done, count - done);
      if (n <= 0) break;
      pos_ += n;
      done += n;
      continue;
    }
    // A miss with less than a block still wanted refills the whole block from the position; the
    // next pass of the loop copies from it.
    start_ = pos_;
    length_ = std::max<int64_t>(0, ReadSource(pos_, block_.get(), kBlock));
    // The source has ended or failed, so what was copied so far is returned.
    if (length_ == 0) break;
  }
  return done;
}

int64_t TReadAheadStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekIn(pos_, offset, origin, size_);
}

}  // namespace plm
