// The deflating write stream and the inflating read stream (ZIP method 8) on
// the codec frame of the stream classes, and the writer's deflate driver.
#pragma once

#include <cstdint>
#include <memory>

#include "base/plmConsts.h"
#include "codecs/plmDeflateCodec.h"
#include "streams/plmStreamsCodec.h"

namespace plm {

// Window bits of raw deflate data as ZIP keeps it: no zlib header, 32 KB window.
inline constexpr int kZipWindowBits = -15;

// zlib level of a deflate type: S 0 (stored blocks), F 1, N default, X 9.
int DeflateLevel(TDeflateType type);

// Deflates everything written to it into dest. DeflateFinish ends the deflate
// data; it must be called before the stream is freed, which only releases zlib.
class TCompressStream : public TCustomStream {
 public:
  TCompressStream(TStream32& dest, TDeflateType type, int windowBits, const TCodecParams& params = {});
  ~TCompressStream() override;

  // Takes all of the input (less when the cancel flag is set meanwhile).
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Read(void*, int64_t) override { return -1; }
  // The count of uncompressed bytes taken for (0, from current); -1 otherwise.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Writes the end of the deflate data and everything pending; leaves dest
  // right after the compressed data.
  void DeflateFinish();

 private:
  std::unique_ptr<TDeflater> z_;
};

// Inflates raw deflate data read from source.
class TDecompressStream : public TCustomStream {
 public:
  TDecompressStream(TStream32& source, int windowBits, TEncryptionMethod encryption,
                    const TCodecParams& params = {});
  // Puts source right after the compressed data that was used.
  ~TDecompressStream() override;

  // Produces up to count bytes; returns the bytes produced (fewer only at the
  // end of the deflate data, when EndFlag is set) or a negative zlib code
  // (Z_DATA_ERROR damaged data, Z_BUF_ERROR input ended before the data did).
  int64_t Read(void* buffer, int64_t count) override;
  // The same with the input refilled in pieces of inPiece bytes.
  int64_t ReadInflated(void* buffer, int64_t inPiece, int64_t outCount);
  int64_t Write(const void*, int64_t) override { return -1; }
  // 0 from the beginning starts over; a forward offset reads and drops bytes;
  // returns the total output count.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Input bytes taken by the last refill of ReadInflated.
  int64_t LastRefill() const { return static_cast<int64_t>(z_->LastRefill()); }
  uint64_t TotalIn() const { return z_->TotalIn(); }
  uint64_t TotalOut() const { return z_->TotalOut(); }
  TEncryptionMethod EntryEncryption;

  void InflateReset();

 private:
  void SkipOutput(int64_t n);
  std::unique_ptr<TInflater> z_;
};

// Deflates the whole of source (from position 0) into dest for one entry.
// crc gets the final CRC-32 of the input when the entry is not encrypted (an
// encrypted entry's CRC was computed before and is left alone); an empty
// source gives 0. Returns false when the run was cancelled. A short read of
// the source raises EReadError.
bool DeflateStream(TStream32& source, TStream32& dest, const TCodecParams& params, int windowBits,
                   TDeflateType type, TStreamEvent progress, uint32_t& crc);

}  // namespace plm
