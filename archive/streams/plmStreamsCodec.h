// The frame of the codec streams (the deflating and inflating streams build
// on it), the CRC sink that runs over a whole source before an encrypted entry
// is written, and the stream that writes a stored entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/plmConsts.h"
#include "streams/plmStreamsBase.h"

namespace plm {

// How the writer configures a codec stream for one entry.
struct TCodecParams {
  uint32_t Crc = 0;                       // start value of the running CRC
  int64_t* BytesLeft = nullptr;           // the owner's bytes-left counter of the run
  bool* Cancel = nullptr;                 // the owner's cancel flag
  uint8_t Reserved = 0;                   // carried, never read
  TEncryptionMethod Encryption = emNone;  // the entry's encryption
  // Enciphers bytes in place with the data keys; required for emZip_V2.
  std::function<void(uint8_t*, size_t)> Cipher;
};

// Frame of the codec streams: a 131,070-byte buffer, the target (writers) or
// source (readers) stream, which it does not own, and the codec state.
class TCustomStream : public TStream32 {
 public:
  static constexpr size_t kBufferSize = 131070;

  explicit TCustomStream(TStream32& stream);
  ~TCustomStream() override;

  TStream32& Stream() { return *stream_; }
  int64_t StreamPos() const { return streamPos_; }

  // The codec record's own part; BytesLeft is TStream32::BytesLeft.
  uint32_t Crc = 0;
  bool* Cancel = nullptr;  // never null after ApplyParams: a False of its own by default
  uint8_t EndFlag = 0;     // set by an inflating stream at the end of its data
  TEncryptionMethod Encryption = emNone;
  std::function<void(uint8_t*, size_t)> Cipher;

 protected:
  void ApplyParams(const TCodecParams& params);
  // Puts Stream back where this stream last left it, when someone moved it.
  void RestoreStreamPos();
  void AdvanceStreamPos(int64_t n) { streamPos_ += n; }
  uint8_t* Buffer() { return buffer_.get(); }
  bool CodecCancelled() const { return Cancel != nullptr && *Cancel; }

 private:
  TStream32* stream_;
  int64_t streamPos_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool ownCancel_ = false;
};

// A write-only sink that only accumulates a CRC (width 16 or 32) over what is
// copied into it. The constructor runs the copy of count bytes from source
// (the whole source when count is 0).
class TCalcStreamCRC : public TCustomStream {
 public:
  TCalcStreamCRC(TStream32& source, TStreamEvent progress, bool* cancel, const TCodecParams& params,
                 uint8_t width, int64_t count);

  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Read(void*, int64_t) override { return -1; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

  uint8_t Width;

 private:
  TStream32* source_;
};

// The running CRC-32 (no final exclusive-or) of count bytes of source (the
// whole source when count is 0); source is put back to position 0.
uint32_t CalcStreamCrc(TStream32& source, const TCodecParams& params, bool* cancel, TStreamEvent progress,
                       int64_t count);

// Writes a stored entry's data to the target: enciphered (emZip_V2, Crc stays
// the params' start value, the CRC computed before) or with its CRC taken
// (emNone), then passed through.
class TStoreStream : public TCustomStream {
 public:
  static constexpr int64_t kStoreBlock = 102400;

  TStoreStream(TStream32& target, const TCodecParams& params, uint8_t width);

  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Read(void*, int64_t) override { return -1; }
  // 0 for (0, from current), -1 otherwise; ERangeError for an offset outside
  // the signed 32-bit range.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Copies count bytes of source (the whole source from position 0 when
  // count is 0) through Write. Returns the bytes stored: fewer only when
  // cancelled. A source that ends early raises EReadError (E_READ).
  virtual int64_t StoreFrom(TStream32& source, int64_t count);
  // Hands the store stream's cancel flag and progress method to source and
  // stores all of it.
  int64_t CopyStore(TStream32& source);

  uint8_t Width;
  // The stream's own cancel flag and progress method: TStream32::CancelFlag
  // and TStream32::ProgressEvent, set by the writer after construction.

 private:
  TStream32* source_ = nullptr;
};

}  // namespace plm
