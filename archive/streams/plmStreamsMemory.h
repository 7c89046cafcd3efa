// Streams over memory: a read-and-seek view of a block, a growable memory
// stream, and the stream that holds an archive's main comment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "streams/plmStreamsBase.h"

namespace plm {

// Reads and seeks over a block it does not own (SetPointer). Writing is not
// possible through this class itself.
class TCustomMemoryStream32 : public TStream32 {
 public:
  // Copies min(count, Size - Position) bytes; nothing when Position or count
  // is negative.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Origin 0 sets Position to offset, 1 adds it, 2 sets Size + offset.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }

  const uint8_t* Memory() const { return memory_; }
  void SetPointer(const uint8_t* memory, int64_t size);

 protected:
  uint8_t* WritableMemory() { return const_cast<uint8_t*>(memory_); }
  const uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// A memory stream that grows in steps of 8,192 bytes and owns its block.
class TMemoryStream32 : public TCustomMemoryStream32 {
 public:
  static constexpr int64_t kGrowStep = 8192;

  TMemoryStream32() = default;
  ~TMemoryStream32() override;

  // Keeps the position unless it lies beyond the new size (then: the end).
  void SetSize(int64_t newSize) override;
  // Grows the block when Position + count exceeds the capacity, copies and
  // moves Position; nothing when Position or count is negative.
  int64_t Write(const void* buffer, int64_t count) override;
  void Clear();
  int64_t Capacity() const { return capacity_; }

  // Reads the whole of stream from its start into this stream.
  virtual void LoadFromStream(TStream32& stream);
  // Loads a file; a file that cannot be opened leaves the stream unchanged.
  virtual void LoadFromFile(const std::string& fileName);

 protected:
  // Rounds a positive capacity that differs from the size up to a multiple of
  // 8,192; 0 frees the block. Raises EStreamError "Out of memory while
  // expanding memory stream" when the block cannot be had.
  virtual void Realloc(int64_t& newCapacity);

 private:
  void SetCapacity(int64_t newCapacity);
  std::unique_ptr<uint8_t[]> block_;
  int64_t capacity_ = 0;
};

// The archive's main comment: loaded by the end-record search, written back by
// the writer.
class TMainCommentStream : public TMemoryStream32 {
 public:
  // Empties the stream, copies count bytes from source's position and
  // remembers where they came from. Returns the bytes copied.
  int64_t LoadComment(const std::string& name, TStream32& source, int64_t count);
  // Ignores the position: copies the comment from its start (at most count
  // bytes) and leaves the position at 0.
  int64_t Read(void* buffer, int64_t count) override;
  // Marks the comment modified when a byte was stored.
  int64_t Write(const void* buffer, int64_t count) override;
  void LoadFromStream(TStream32&) override {}
  void LoadFromFile(const std::string&) override {}

  std::string Name;       // the archive the comment came from
  bool Modified = false;  // set by every write that stored bytes
  int64_t SourcePos = 0;  // where in that archive the comment began
};

}  // namespace plm
