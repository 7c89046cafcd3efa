/*
 * Implements the codec frame and its two writers. The frame remembers where its stream stood when
 * it was created. Before each write it seeks the stream back there if something else moved it,
 * then advances that mark by what it wrote. ApplyParams copies in an entry's CRC start, counter,
 * cancel flag and cipher. TCalcStreamCRC does all its work in its constructor through the
 * inherited CopyFrom. TStoreStream is fed by StoreFrom or CopyStore, which read fixed blocks and
 * pass them to Write.
 */
#include "streams/plmStreamsCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/plmCrc.h"

namespace plm {

TCustomStream::TCustomStream(TStream32& stream)
    : stream_(&stream),
      streamPos_(stream.Position()),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {
  // Until ApplyParams supplies another flag, Cancel points at a cleared flag of the frame's own,
  // so it is not null.
  Cancel = &ownCancel_;
}

TCustomStream::~TCustomStream() = default;

void TCustomStream::ApplyParams(const TCodecParams& params) {
  Crc = params.Crc;
  BytesLeft = params.BytesLeft;
  Cancel = params.Cancel != nullptr ? params.Cancel : &ownCancel_;
  Encryption = params.Encryption;
  Cipher = params.Cipher;
}

void TCustomStream::RestoreStreamPos() {
  if (stream_->Position() != streamPos_) stream_->SetPosition(streamPos_);
}

// ---------------------------------------------------------------------------------------------

TCalcStreamCRC::TCalcStreamCRC(TStream32& source, TStreamEvent progress, bool* cancel,
                               const TCodecParams& params, uint8_t width, int64_t count)
    : TCustomStream(source), Width(width), source_(&source) {
  ApplyParams(params);
  CancelFlag = cancel;
  ProgressEvent = progress;
  source.ActiveProgress = progress;
  // Width 32 starts at CrcInitial and every other width starts at 0; widths other than 16 and 32
  // are never updated by Write.
  Crc = width == 32 ? CrcInitial : 0;
  // The copy runs at once and calls this object's Write for each block, so Crc holds the result
  // when the constructor returns.
  CopyFrom(source, count);
}

int64_t TCalcStreamCRC::Write(const void* buffer, int64_t count) {
  if (Width == 16)
    UpdateCrc16(buffer, count, Crc);
  else if (Width == 32)
    UpdateCrc32(buffer, count, Crc);
  // Bytes are counted down and progress is reported only while the source has a progress method
  // installed.
  if (source_->ActiveProgress) {
    if (BytesLeft != nullptr) *BytesLeft -= count;
    SignalProgress(*source_);
  }
  return count;
}

uint32_t CalcStreamCrc(TStream32& source, const TCodecParams& params, bool* cancel, TStreamEvent progress,
                       int64_t count) {
  TCalcStreamCRC sink(source, std::move(progress), cancel, params, 32, count);
  // Rewinds the source so the caller can read it again from the start.
  source.SetPosition(0);
  return sink.Crc;
}

// ---------------------------------------------------------------------------------------------

TStoreStream::TStoreStream(TStream32& target, const TCodecParams& params, uint8_t width)
    : TCustomStream(target), Width(width) {
  ApplyParams(params);
  // An enciphered entry keeps the CRC its caller computed before (params.Crc).
  if (Encryption == emNone) {
    if (width == 16)
      Crc = 0;
    else if (width == 32)
      Crc = CrcInitial;
  }
}

int64_t TStoreStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  RestoreStreamPos();
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (Encryption == emZip_V2) {
    // Enciphering needs a cipher; without one the write raises std::logic_error before any byte
    // reaches the target.
    if (!Cipher) throw std::logic_error("TStoreStream: no cipher for an encrypted entry");
    // Encipher a copy in the frame's buffer, piece by piece.
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min<int64_t>(count - done, kBufferSize);
      // The caller's buffer is const, so the data is copied into the frame's buffer, at most
      // kBufferSize bytes at a time, and enciphered there.
      std::memcpy(Buffer(), in + done, static_cast<size_t>(n));
      Cipher(Buffer(), static_cast<size_t>(n));
      Stream().WriteBuffer(Buffer(), n);
      AdvanceStreamPos(n);
      done += n;
    }
  } else {
    // Only an unencrypted entry updates the CRC. Encryption methods other than emZip_V2 are
    // written as given.
    if (Encryption == emNone) {
      if (Width == 16)
        UpdateCrc16(in, count, Crc);
      else if (Width == 32)
        UpdateCrc32(in, count, Crc);
    }
    Stream().WriteBuffer(in, count);
    AdvanceStreamPos(count);
  }
  if (BytesLeft != nullptr) *BytesLeft -= count;
  // source_ is set only by CopyStore, so a direct Write reports no progress.
  if (source_ != nullptr) SignalProgress(*source_);
  return count;
}

int64_t TStoreStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
    throw ERangeError();
  // Only the "where am I" query succeeds, and it reports 0 rather than a real position.
  return offset == 0 && origin == TSeekOrigin::soCurrent ? 0 : -1;
}

int64_t TStoreStream::StoreFrom(TStream32& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  ArmCancel();
  // Progress is installed on the source, not on this stream.
  source.ActiveProgress = ProgressEvent;
  if (count <= 0) return 0;
  int64_t block = std::min(count, kStoreBlock);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(block));
  int64_t stored = 0;
  while (count > 0 && !Cancelled()) {
    GiveUiTurn();
    if (Cancelled()) break;
    const int64_t n = source.Read(buffer.get(), block);
    // Each block is sized to what remains, so any read that comes back short means the source
    // ended early.
    if (n != block) throw ShortReadError();
    Write(buffer.get(), n);
    stored += n;
    count -= n;
    block = std::min(count, kStoreBlock);
  }
  return stored;
}

int64_t TStoreStream::CopyStore(TStream32& source) {
  source.CancelFlag = CancelFlag;
  source.ProgressEvent = ProgressEvent;
  source_ = &source;
  return StoreFrom(source, 0);
}

}  // namespace plm
