// Buffered views of a stream for the writer's update run. A run writes many
// small pieces (headers, names, the data of small files, the central
// directory) and reads an old archive's headers a few bytes at a time; going
// to the system for each of them costs more than the work itself. Neither
// view owns the stream it wraps, and both hold a fixed block, so memory stays
// flat whatever the archive's size.
#pragma once

#include <cstdint>
#include <memory>

#include "streams/plmStreamsBase.h"

namespace plm {

// Gathers writes in a block and hands them to the target in large pieces. A
// write inside the gathered block (a local header completed once its entry's
// sizes are known) stays in memory. Reads, and a size set below what was
// handed on, go through to the target. Flush() must be called before the
// target is used on its own again; the destructor drops what was not
// flushed. A failed write to the target raises EWriteError (E_WRITE or E_DISKFULL)
// from the call that flushed the block.
class TWriteBufferStream : public TStream32 {
 public:
  static constexpr int64_t kBlock = 1 << 20;
  // What has been handed on is passed to the target's StartWriteBack in
  // pieces of this size, so that the disk works while the run goes on and
  // the final sync has little left to wait for.
  static constexpr int64_t kWriteBehind = 8 << 20;

  explicit TWriteBufferStream(TStream32& target);
  ~TWriteBufferStream() override = default;

  int64_t GetSize() override { return size_; }
  void SetSize(int64_t newSize) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Reads straight into the block: one copy of the data instead of two.
  int64_t CopyFrom(TStream32& source, int64_t count) override;
  int LastError() const override { return target_.LastError(); }

  void Flush();

 private:
  // Room in the block for bytes at the current position (flushing first
  // when the position lies outside it); never 0.
  int64_t Room();
  void Wrote(int64_t n);
  // The target now holds bytes up to end.
  void HandedOn(int64_t end);

  TStream32& target_;
  std::unique_ptr<uint8_t[]> block_;
  int64_t start_ = 0;   // position of the block's first byte in the target
  int64_t length_ = 0;  // bytes gathered
  int64_t pos_ = 0;     // this stream's position
  int64_t size_ = 0;    // this stream's size: the target's plus what is gathered
  int64_t targetSize_ = 0;
  int64_t writtenBack_ = 0;  // the target's bytes below this were handed to StartWriteBack
};

// Reads ahead in a block, so that walking an archive's headers (and copying
// small entries) costs one system read per block instead of several per
// entry. Reads of a block or more go straight to the source. The size is
// taken once: the archive is not written while the view is in use. Writes
// fail.
class TReadAheadStream : public TStream32 {
 public:
  static constexpr int64_t kBlock = 256 * 1024;

  explicit TReadAheadStream(TStream32& source);
  ~TReadAheadStream() override = default;

  int64_t GetSize() override { return size_; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int LastError() const override { return source_.LastError(); }

 private:
  int64_t ReadSource(int64_t at, uint8_t* buffer, int64_t count);

  TStream32& source_;
  std::unique_ptr<uint8_t[]> block_;
  int64_t start_ = 0;   // position of the block's first byte in the source
  int64_t length_ = 0;  // bytes held
  int64_t pos_ = 0;
  int64_t size_ = 0;
  int64_t sourcePos_ = -1;  // where the source stands, -1 when unknown
};

}  // namespace plm
