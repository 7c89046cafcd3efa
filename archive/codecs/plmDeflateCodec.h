// Raw deflate (ZIP method 8) through zlib, independent of the stream classes:
// the deflating and inflating streams of plmDeflate are thin adapters over these.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace plm {

// A zlib call failed in a way that the data cannot survive.
class EZlibError : public std::runtime_error {
 public:
  EZlibError(const char* what, int code) : std::runtime_error(what), Code(code) {}
  int Code;
};

// Hooks that the engine plugs into a codec: a running CRC-32 of the input
// (accumulator form: no final exclusive-or), the run's bytes-left counter, the
// cancel flag, an in-place cipher for produced (writer) or taken (reader)
// blocks, and a per-block progress call.
struct CodecHooks {
  uint32_t* Crc = nullptr;
  int64_t* BytesLeft = nullptr;
  const bool* Cancel = nullptr;
  std::function<void(uint8_t*, size_t)> Cipher;
  std::function<void()> Progress;

  bool Cancelled() const { return Cancel != nullptr && *Cancel; }
};

// Writes raw deflate data: Write feeds input, Finish ends the stream. Every
// full output buffer (and the rest at Finish) goes to the sink, enciphered
// first when a cipher hook is set.
class TDeflater {
 public:
  static constexpr size_t kBufferSize = 131070;
  using Sink = std::function<void(const uint8_t*, size_t)>;

  TDeflater(int level, int windowBits, Sink sink);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // A deflater for one entry: the one the previous entry of the same level
  // released (reset, its allocations kept), or a new one. Saves zlib's
  // set-up per entry in runs of many small files.
  static std::unique_ptr<TDeflater> Acquire(int level, int windowBits, Sink sink);
  static void Release(std::unique_ptr<TDeflater> deflater);

  // Takes all of the input unless the cancel flag is set meanwhile; returns
  // the bytes taken.
  size_t Write(const void* data, size_t count);
  // Writes the end of the deflate stream and everything pending. After a
  // cancel only what is pending is written.
  void Finish();

  uint64_t TotalIn() const { return z_.total_in; }
  uint64_t TotalOut() const { return z_.total_out; }
  CodecHooks Hooks;

 private:
  void FlushBuffer(size_t n);
  int level_;
  int windowBits_;
  z_stream z_{};
  Sink sink_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool ended_ = false;
};

// Reads raw deflate data from a source function.
class TInflater {
 public:
  static constexpr size_t kBufferSize = 131070;
  // Reads at most `count` bytes into the buffer; 0 means end of input.
  using Source = std::function<size_t(uint8_t*, size_t)>;

  // bufferSize: the input buffer, at most kBufferSize (a small stream needs no large one).
  TInflater(int windowBits, Source source, size_t bufferSize = kBufferSize);
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Produces up to `count` bytes, refilling the input in pieces of at most
  // `inPiece` bytes. Returns the bytes produced (fewer only at the end of the
  // deflate data), or a negative zlib code: Z_DATA_ERROR for damaged data,
  // Z_BUF_ERROR when the input ended before the deflate data did.
  int64_t Read(void* out, size_t count, size_t inPiece = kBufferSize);
  // Starts over with an empty input (the caller repositions the source).
  void Reset();

  bool Ended() const { return ended_; }
  // Input bytes read from the source but not used by the decoder.
  size_t Unused() const { return z_.avail_in; }
  size_t LastRefill() const { return lastRefill_; }
  uint64_t TotalIn() const { return z_.total_in; }
  uint64_t TotalOut() const { return z_.total_out; }
  CodecHooks Hooks;

 private:
  z_stream z_{};
  Source source_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferSize_;
  bool ended_ = false;
  bool sourceDry_ = false;
  size_t lastRefill_ = 0;
};

}  // namespace plm
