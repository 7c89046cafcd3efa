/*
 * Adapts the bzip2 codec to the stream classes. The compress stream feeds written bytes to a
 * TBzCompressor whose sink writes to dest. The decompress stream pulls packed bytes from source
 * into a TBzDecompressor. Both install the owner's cipher for emZip_V2 entries and report progress
 * through Report. BZipStream and UnBZipStream run a whole entry in kBz2Piece pieces, keep a CRC-32
 * and test the Cancel flag after each piece.
 */
#include "codecs/plmBzip2.h"

#include <vector>

#include "base/plmCrc.h"

namespace plm {

// Fast gives 2, normal gives 6, and every other type gives 9 blocks of 100,000 bytes.
int Bz2BlockSize(TDeflateType type) {
  switch (type) {
    case dtDeflateF:
      return 2;
    case dtDeflateN:
      return 6;
    case dtDeflateS:
    case dtDeflateX:
    default:
      return 9;
  }
}

TBZCompressStream::TBZCompressStream(const TBz2Owner& owner, int64_t total, TStream32& dest, int blockSize)
    : Tbz2Stream(owner, total, dest) {
  z_ = std::make_unique<TBzCompressor>(
      blockSize, [this](const uint8_t* p, size_t n) { stream_.WriteBuffer(p, static_cast<int64_t>(n)); });
  if (owner_.EncryptionMethod == emZip_V2) {
    // An encrypted entry without a cipher throws before any data is written.
    if (!owner_.Cipher) throw std::logic_error("TBZCompressStream: no cipher for an encrypted entry");
    z_->Hooks.Cipher = owner_.Cipher;
  }
  z_->Hooks.Progress = [this] { Report(); };
}

int64_t TBZCompressStream::Write(const void* buffer, int64_t count) {
  // After Finish the compressor has ended, so further writes take nothing.
  if (z_->Ended() || count <= 0) return 0;
  // The writer's counter drops by the uncompressed count, not the compressed one.
  if (owner_.ArchiveBytesLeft != nullptr) *owner_.ArchiveBytesLeft -= count;
  done_ += count;
  z_->Write(buffer, static_cast<size_t>(count));
  return count;
}

int64_t TBZCompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return static_cast<int64_t>(z_->TotalIn());
  throw Ebz2libError(kBz2InvalidOperation);
}

TBzDecompressStream::TBzDecompressStream(const TBz2Owner& owner, int64_t, int64_t packedSize,
                                         TStream32& source)
    : Tbz2Stream(owner, packedSize, source) {
  Report();
  z_ = std::make_unique<TBzDecompressor>(packedSize, [this](uint8_t* p, size_t n) -> size_t {
    const int64_t got = stream_.Read(p, static_cast<int64_t>(n));
    // done_ counts packed bytes and total_ is packedSize, so progress is measured in compressed
    // input.
    if (got > 0) done_ += got;
    return got > 0 ? static_cast<size_t>(got) : 0;
  });
  if (owner_.EncryptionMethod == emZip_V2) {
    if (!owner_.Cipher) throw std::logic_error("TBzDecompressStream: no cipher for an encrypted entry");
    z_->Hooks.Cipher = owner_.Cipher;
  }
  z_->Hooks.Progress = [this] { Report(); };
}

int64_t TBzDecompressStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t n = z_->Read(buffer, static_cast<size_t>(count));
  produced_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int64_t TBzDecompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t skip;
  // A relative forward seek skips offset bytes, and an absolute seek skips up to offset. For
  // example, produced_ 1000 and an absolute offset of 5000 decode and drop 4000 bytes.
  if (origin == TSeekOrigin::soCurrent && offset >= 0)
    skip = offset;
  else if (origin == TSeekOrigin::soBeginning && offset > produced_)
    skip = offset - produced_;
  else
    throw Ebz2libError(kBz2InvalidOperation);
  std::vector<uint8_t> drop(kBz2Piece);
  while (skip > 0) {
    const int64_t piece = std::min<int64_t>(skip, static_cast<int64_t>(drop.size()));
    if (Read(drop.data(), piece) != piece) throw ShortReadError();
    skip -= piece;
  }
  return produced_;
}

bool BZipStream(const TBz2Owner& owner, TStream32& source, TStream32& dest, int blockSize, int64_t count,
                uint32_t& crc) {
  TBZCompressStream bz(owner, count, dest, blockSize);
  const bool encrypted = owner.EncryptionMethod <= emZip_V2;
  std::vector<uint8_t> buffer(kBz2Piece);
  uint32_t acc = CrcInitial;
  while (count > 0) {
    const int64_t piece = std::min<int64_t>(count, static_cast<int64_t>(kBz2Piece));
    source.ReadBuffer(buffer.data(), piece);
    if (!encrypted) UpdateCrc32(buffer.data(), piece, acc);
    bz.Write(buffer.data(), piece);
    if (owner.UiTurn) owner.UiTurn();
    // Returns without Finish, and the compressor's destructor ends the libbzip2 stream.
    if (owner.Cancel != nullptr && *owner.Cancel) return false;  // the entry is dropped unfinished
    count -= piece;
  }
  bz.Finish();
  // The exclusive-or gives the final CRC-32 value the header describes.
  if (!encrypted) crc = acc ^ CrcInitial;
  return true;
}

uint32_t UnBZipStream(const TBz2Owner& owner, TStream32& source, int64_t unpackedSize, int64_t packedSize) {
  if (packedSize <= 0) return CrcInitial;
  uint32_t acc = CrcInitial;
  try {
    TBzDecompressStream bz(owner, unpackedSize, packedSize, source);
    std::vector<uint8_t> buffer(kBz2Piece);
    for (;;) {
      const int64_t n = bz.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
      if (bz.DataError()) return CrcInitial;
      if (n > 0) {
        UpdateCrc32(buffer.data(), n, acc);
        // A failed write is reported as E_WRITE and ends extraction. The running CRC of what was
        // produced so far is returned.
        if (owner.WriteBlock && !owner.WriteBlock(buffer.data(), static_cast<size_t>(n))) {
          if (owner.DoError) owner.DoError(E_WRITE);
          break;
        }
      }
      // The decompressor returns 0 after the end of the stream or on damaged data, and that ends
      // the loop.
      if (n + bz.PackedLeft() < 1 || n == 0) break;
      if (owner.Cancel != nullptr && *owner.Cancel) break;
    }
    return acc;
  } catch (const Ebz2libError&) {
    return CrcInitial;
  }
}

}  // namespace plm
