/*
 * Adapts the zlib-level TDeflater and TInflater to the TCustomStream interface. TCompressStream
 * takes a per-thread reusable deflater whose sink writes each compressed block to dest. Every
 * Write re-arms the deflater's hooks: the CRC only for unencrypted entries and the cipher only for
 * emZip_V2. DeflateFinish must follow the last Write. TDecompressStream owns an inflater whose
 * source reads the wrapped stream, and it sets EndFlag when the deflate data ends. DeflateStream
 * drives one whole entry through copy, finish and CRC.
 */
#include "codecs/plmDeflate.h"

#include <limits>
#include <vector>

#include "base/plmCrc.h"

namespace plm {

int DeflateLevel(TDeflateType type) {
  switch (type) {
    case dtDeflateS:
      return 0;
    case dtDeflateF:
      return 1;
    case dtDeflateX:
      return 9;
    // Any value not listed gets Z_DEFAULT_COMPRESSION (-1), which zlib treats as level 6.
    case dtDeflateN:
    default:
      return Z_DEFAULT_COMPRESSION;
  }
}

namespace {
void CheckRange(int64_t offset) {
  // Runs before the origin is examined, so an offset of 2^31 throws even where the seek would
  // otherwise just return -1.
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
    throw ERangeError();
}
}  // namespace

TCompressStream::TCompressStream(TStream32& dest, TDeflateType type, int windowBits,
                                 const TCodecParams& params)
    : TCustomStream(dest) {
  ApplyParams(params);
  // An accumulator; DeflateStream later XORs it with CrcInitial to get the final value.
  Crc = CrcInitial;
  z_ = TDeflater::Acquire(DeflateLevel(type), static_cast<int8_t>(windowBits),
                          [this](const uint8_t* p, size_t n) {
                            // Each block is written where RestoreStreamPos puts dest, and
                            // AdvanceStreamPos adds its length, so the frame's recorded position
                            // follows the output.
                            RestoreStreamPos();
                            Stream().WriteBuffer(p, static_cast<int64_t>(n));
                            AdvanceStreamPos(static_cast<int64_t>(n));
                          });
}

TCompressStream::~TCompressStream() {
  // Hands the deflater back as this thread's spare without ending it, so no tail is written here.
  TDeflater::Release(std::move(z_));
}

int64_t TCompressStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto& h = z_->Hooks;
  // Hooks are re-armed on every call because the deflater may have served an earlier entry and
  // Encryption, Cipher or Cancel may have changed.
  h.Crc = Encryption == emNone ? &Crc : nullptr;
  h.BytesLeft = BytesLeft;
  h.Cancel = Cancel;
  h.Cipher = Encryption == emZip_V2 ? Cipher : nullptr;
  if (Encryption == emZip_V2 && !Cipher)
    throw std::logic_error("TCompressStream: no cipher for an encrypted entry");
  h.Progress = [this] { SignalProgress(*this); };
  z_->Write(buffer, static_cast<size_t>(count));
  return count;
}

int64_t TCompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  CheckRange(offset);
  // After 1000 bytes written, Seek(0, soCurrent) gives 1000; every other request gives -1.
  return offset == 0 && origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(z_->TotalIn()) : -1;
}

void TCompressStream::DeflateFinish() {
  // Finish takes no input, so only Cancel and Cipher need refreshing; the CRC hook from the last
  // Write does no work.
  z_->Hooks.Cancel = Cancel;
  z_->Hooks.Cipher = Encryption == emZip_V2 ? Cipher : nullptr;
  z_->Finish();
  RestoreStreamPos();
}

TDecompressStream::TDecompressStream(TStream32& source, int windowBits, TEncryptionMethod encryption,
                                     const TCodecParams& params)
    : TCustomStream(source), EntryEncryption(encryption) {
  ApplyParams(params);
  z_ = std::make_unique<TInflater>(static_cast<int8_t>(windowBits), [this](uint8_t* p, size_t n) -> size_t {
    RestoreStreamPos();
    int64_t got = Stream().Read(p, static_cast<int64_t>(n));
    // A zero or failed read yields 0, which the inflater takes as the end of input.
    if (got <= 0) return 0;
    AdvanceStreamPos(got);
    return static_cast<size_t>(got);
  });
}

TDecompressStream::~TDecompressStream() {
  try {
    // Bytes read ahead but not decoded are given back: at position 5000 with 200 unused, the
    // source goes to 4800. A failure is swallowed because a destructor must not throw.
    if (z_->Unused() > 0) Stream().SetPosition(StreamPos() - static_cast<int64_t>(z_->Unused()));
  } catch (...) {
    // A stream that cannot seek back keeps its position.
  }
}

void TDecompressStream::InflateReset() {
  // Neither repositions the source nor clears EndFlag; Seek(0, soBeginning) does both.
  z_->Reset();
}

int64_t TDecompressStream::ReadInflated(void* buffer, int64_t inPiece, int64_t outCount) {
  if (outCount <= 0) return 0;
  auto& h = z_->Hooks;
  // With no cancel hook, a read never stops early for a cancel.
  h.Cancel = nullptr;
  h.Cipher = EntryEncryption == emZip_V2 ? Cipher : nullptr;
  if (EntryEncryption == emZip_V2 && !Cipher)
    throw std::logic_error("TDecompressStream: no cipher for an encrypted entry");
  h.Progress = [this] { SignalProgress(*this); };
  int64_t r =
      z_->Read(buffer, static_cast<size_t>(outCount), static_cast<size_t>(std::max<int64_t>(inPiece, 1)));
  // EndFlag stays set until a Seek to 0 from the beginning.
  if (z_->Ended()) EndFlag = 1;
  return r;
}

int64_t TDecompressStream::Read(void* buffer, int64_t count) {
  // A count of 100 refills 100 input bytes at a time.
  return ReadInflated(buffer, std::min<int64_t>(count, kBufferSize), count);
}

void TDecompressStream::SkipOutput(int64_t n) {
  std::vector<uint8_t> drop(4096);
  while (n > 0) {
    const int64_t piece = std::min<int64_t>(n, static_cast<int64_t>(drop.size()));
    const int64_t got = Read(drop.data(), piece);
    // A negative error code or an early end both differ from piece.
    if (got != piece) throw ShortReadError();
    n -= piece;
  }
}

int64_t TDecompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  CheckRange(offset);
  const auto total = static_cast<int64_t>(z_->TotalOut());
  if (offset == 0 && origin == TSeekOrigin::soBeginning) {
    // Reset, cleared EndFlag, source at 0 and zeroed frame position together make a fresh start.
    z_->Reset();
    EndFlag = 0;
    Stream().SetPosition(0);
    // The frame remembers where it left the source.
    AdvanceStreamPos(-StreamPos());
  } else if (offset >= 0 && origin == TSeekOrigin::soCurrent) {
    SkipOutput(offset);
  } else if (origin == TSeekOrigin::soBeginning && offset > total) {
    SkipOutput(offset - total);
  }
  return static_cast<int64_t>(z_->TotalOut());
}

bool DeflateStream(TStream32& source, TStream32& dest, const TCodecParams& params, int windowBits,
                   TDeflateType type, TStreamEvent progress, uint32_t& crc) {
  TCompressStream cs(dest, type, windowBits, params);
  cs.ProgressEvent = progress;
  cs.ActiveProgress = progress;
  // Both streams watch the same flag, so either side stops the copy.
  cs.CancelFlag = params.Cancel;
  source.CancelFlag = params.Cancel;
  const int64_t size = source.Size();
  cs.CopyFrom(source, 0);
  cs.DeflateFinish();
  if (params.Encryption == emNone) crc = cs.Crc ^ CrcInitial;
  // An empty source gives 0 even for an encrypted entry.
  if (size == 0) crc = 0;
  return !(params.Cancel != nullptr && *params.Cancel);
}

}  // namespace plm
