// bzip2 (ZIP method 12) through libbzip2, independent of the stream classes:
// the bzip2 streams and drivers of plmBzip2 are thin adapters over these.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "codecs/plmDeflateCodec.h"

namespace plm {

class Ebz2libError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class Ebz2MEMError : public Ebz2libError {
 public:
  Ebz2MEMError() : Ebz2libError("The bz2 engine have not enough memory to initialize !") {}
};
class Ebz2USERError : public Ebz2libError {
 public:
  Ebz2USERError() : Ebz2libError("The client application abort bz2 process") {}
};

inline constexpr const char* kBz2InitError =
    "The bz2 engine reports a fatal error during initialization process !";
inline constexpr const char* kBz2DecompressError =
    "The bz2 engine reports a fatal error during decompression process.";
inline constexpr const char* kBz2CompressError =
    "The bz2 engine reports a fatal error during compression process.";
inline constexpr const char* kBz2FinishError =
    "The bz2 engine reports a fatal error during terminaison process.";
inline constexpr const char* kBz2InvalidOperation = "Invalid stream operation";

// bzip2 works in pieces of this size in both directions.
inline constexpr size_t kBz2Piece = 16384;

// Writes a bzip2 stream: Write feeds input, Finish ends the stream. Nothing at
// all is produced when no byte was ever written.
class TBzCompressor {
 public:
  using Sink = std::function<void(const uint8_t*, size_t)>;

  TBzCompressor(int blockSize, Sink sink);
  ~TBzCompressor();
  TBzCompressor(const TBzCompressor&) = delete;
  TBzCompressor& operator=(const TBzCompressor&) = delete;

  size_t Write(const void* data, size_t count);
  void Finish();

  uint64_t TotalIn() const;
  bool Ended() const { return ended_; }
  CodecHooks Hooks;  // Cipher applies to produced blocks; Progress per block

 private:
  void Flush();
  bz_stream bz_{};
  Sink sink_;
  std::unique_ptr<uint8_t[]> out_;
  bool ended_ = false;
};

// Reads a bzip2 stream of a known compressed length from a source function.
class TBzDecompressor {
 public:
  using Source = std::function<size_t(uint8_t*, size_t)>;

  TBzDecompressor(int64_t packedSize, Source source);
  ~TBzDecompressor();
  TBzDecompressor(const TBzDecompressor&) = delete;
  TBzDecompressor& operator=(const TBzDecompressor&) = delete;

  // Returns the bytes produced; 0 at the end. Damaged or truncated data sets
  // DataError and ends the stream.
  size_t Read(void* out, size_t count);

  bool DataError = false;
  int64_t PackedLeft() const { return packedLeft_; }
  int64_t Done() const { return done_; }
  bool Ended() const { return ended_; }
  CodecHooks Hooks;  // Cipher applies to taken blocks; Progress per refill

 private:
  void End();
  bz_stream bz_{};
  Source source_;
  std::unique_ptr<uint8_t[]> in_;
  int64_t packedLeft_;
  int64_t done_ = 0;
  bool ended_ = false;
};

}  // namespace plm
