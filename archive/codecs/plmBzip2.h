// The bzip2 streams (ZIP method 12) and the drivers that run one whole entry
// through them: BZipStream for the writer, UnBZipStream for the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/plmConsts.h"
#include "codecs/plmBzip2Codec.h"
#include "streams/plmStreamsBase.h"

namespace plm {

// What the bzip2 streams take from the component that drives them.
struct TBz2Owner {
  // emZip_V2: produced data is enciphered (writer) / taken data deciphered
  // (reader) with Cipher, and the CRC is left alone (computed beforehand).
  TEncryptionMethod EncryptionMethod = emNone;
  std::function<void(uint8_t*, size_t)> Cipher;
  int64_t* ArchiveBytesLeft = nullptr;  // the writer's bytes-left counter
  // Progress of the entry: bytes done of the entry's total (the owner adds the
  // run's percentage, DoProgress).
  std::function<void(int64_t done, int64_t total)> Progress;
  std::function<void()> UiTurn;
  const bool* Cancel = nullptr;  // tested after every piece by BZipStream and UnBZipStream
  // Reader: writes extracted data; false on failure.
  std::function<bool(const uint8_t*, size_t)> WriteBlock;
  // Reader: reports an engine error code (E_WRITE on a failed write).
  std::function<void(int code)> DoError;
};

// Common part of the bzip2 streams.
class Tbz2Stream : public TStream32 {
 public:
  Tbz2Stream(const TBz2Owner& owner, int64_t total, TStream32& stream)
      : owner_(owner), total_(total < 0 ? 0 : total), stream_(stream) {}

 protected:
  void Report() {
    if (owner_.Progress) owner_.Progress(done_, total_);
  }
  const TBz2Owner& owner_;
  int64_t total_;
  int64_t done_ = 0;
  TStream32& stream_;
};

// Compresses everything written to it into dest; Finish ends the bzip2 data
// (nothing at all when nothing was written).
class TBZCompressStream : public Tbz2Stream {
 public:
  TBZCompressStream(const TBz2Owner& owner, int64_t total, TStream32& dest, int blockSize);

  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Read(void*, int64_t) override { throw Ebz2libError(kBz2InvalidOperation); }
  // The total input count for (0, from current); anything else is invalid.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Finish() { z_->Finish(); }

 private:
  std::unique_ptr<TBzCompressor> z_;
};

// Decompresses packedSize bytes of bzip2 data read from source.
class TBzDecompressStream : public Tbz2Stream {
 public:
  TBzDecompressStream(const TBz2Owner& owner, int64_t unpackedSize, int64_t packedSize, TStream32& source);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { throw Ebz2libError(kBz2InvalidOperation); }
  // Forward seeks read and drop; anything else is invalid.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  bool DataError() const { return z_->DataError; }
  int64_t PackedLeft() const { return z_->PackedLeft(); }

 private:
  std::unique_ptr<TBzDecompressor> z_;
  int64_t produced_ = 0;
};

// Compresses count bytes of source (positioned by the caller) into dest as
// bzip2 data. Unless the entry is encrypted, crc takes the CRC-32 of the
// input (final value; an encrypted entry's CRC was computed before and is
// left alone). Returns true; false when the owner's Cancel flag was found set
// after a piece of the input (the bzip2 data is then unfinished).
bool BZipStream(const TBz2Owner& owner, TStream32& source, TStream32& dest, int blockSize, int64_t count,
                uint32_t& crc);

// Extracts a bzip2 entry of packedSize bytes from source through the owner's
// WriteBlock. Returns the running CRC-32 (no final exclusive-or) of the data
// produced; CrcInitial for an empty entry and when the data is damaged or
// truncated, so that the entry fails its CRC check.
uint32_t UnBZipStream(const TBz2Owner& owner, TStream32& source, int64_t unpackedSize, int64_t packedSize);

// The bzip2 block size (units of 100,000 bytes) of a deflate type.
int Bz2BlockSize(TDeflateType type);

}  // namespace plm
