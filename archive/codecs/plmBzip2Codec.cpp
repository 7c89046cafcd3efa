/*
 * Wraps libbzip2. TBzCompressor runs BZ2_bzCompress over the input in pieces and passes each
 * output buffer, through the optional cipher, to the sink; Finish drains the stream with BZ_FINISH
 * and ends it. TBzDecompressor refills a kBz2Piece input buffer from the source, limited to the
 * packed bytes left, deciphers it and decompresses into the caller's buffer. The stream ends at
 * its end, on damaged data or when the decoder stalls.
 */
#include "codecs/plmBzip2Codec.h"

#include <algorithm>

#include "base/plmCrc.h"

namespace plm {

namespace {
// A memory failure gets its own exception type, and every other init failure throws the generic
// one.
void ThrowInit(int r) {
  if (r == BZ_MEM_ERROR) throw Ebz2MEMError();
  throw Ebz2libError(kBz2InitError);
}
}  // namespace

TBzCompressor::TBzCompressor(int blockSize, Sink sink)
    : sink_(std::move(sink)), out_(std::make_unique_for_overwrite<uint8_t[]>(kBz2Piece)) {
  // The block size is clamped to 1 through 9, with verbosity 0 and work factor 30.
  int r = BZ2_bzCompressInit(&bz_, std::clamp(blockSize, 1, 9), 0, 30);
  if (r != BZ_OK) ThrowInit(r);
}

TBzCompressor::~TBzCompressor() {
  if (!ended_) BZ2_bzCompressEnd(&bz_);
}

uint64_t TBzCompressor::TotalIn() const {
  return (static_cast<uint64_t>(bz_.total_in_hi32) << 32) | bz_.total_in_lo32;
}

// Hands out the bytes produced since the last reset, then gives libbzip2 the whole buffer again.
void TBzCompressor::Flush() {
  const size_t n = kBz2Piece - bz_.avail_out;
  if (n > 0) {
    if (Hooks.Cipher) Hooks.Cipher(out_.get(), n);
    sink_(out_.get(), n);
  }
  bz_.next_out = reinterpret_cast<char*>(out_.get());
  bz_.avail_out = kBz2Piece;
}

size_t TBzCompressor::Write(const void* data, size_t count) {
  if (ended_) return 0;
  const auto* in = static_cast<const uint8_t*>(data);
  size_t taken = 0;
  bz_.next_out = reinterpret_cast<char*>(out_.get());
  bz_.avail_out = kBz2Piece;
  while (taken < count) {
    // Pieces are capped at 2^30 bytes so that avail_in, an unsigned int, can hold them.
    const size_t piece = std::min<size_t>(count - taken, 1u << 30);
    bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + taken));
    bz_.avail_in = static_cast<unsigned>(piece);
    int r = BZ2_bzCompress(&bz_, BZ_RUN);
    if (r != BZ_RUN_OK) throw Ebz2libError(kBz2CompressError);
    const size_t used = piece - bz_.avail_in;
    const bool produced = bz_.avail_out != kBz2Piece;
    // The CRC and the bytes-left counter follow the input libbzip2 consumed, not the output.
    if (Hooks.Crc != nullptr) UpdateCrc32(in + taken, static_cast<int64_t>(used), *Hooks.Crc);
    if (Hooks.BytesLeft != nullptr) *Hooks.BytesLeft -= static_cast<int64_t>(used);
    taken += used;
    // Emptying the output after every call leaves room for the next BZ_RUN step.
    Flush();
    // A call that neither takes input nor produces output would repeat forever, so it throws.
    if (used == 0 && !produced) throw Ebz2libError(kBz2CompressError);
    if (Hooks.Progress) Hooks.Progress();
  }
  // Clears next_in so that bz_ keeps no pointer into the caller's data.
  bz_.next_in = nullptr;
  bz_.avail_in = 0;
  return count;
}

void TBzCompressor::Finish() {
  if (ended_) return;
  ended_ = true;
  // Ends the libbzip2 stream on every exit from Finish, including throws. ended_ is set first, so
  // the destructor does not end it again.
  struct Ender {
    bz_stream* bz;
    ~Ender() { BZ2_bzCompressEnd(bz); }
  } ender{&bz_};
  // With no input, the stream is ended without BZ_FINISH and nothing is produced.
  if (TotalIn() == 0) return;
  bz_.next_in = nullptr;
  bz_.avail_in = 0;
  bz_.next_out = reinterpret_cast<char*>(out_.get());
  bz_.avail_out = kBz2Piece;
  for (;;) {
    int r = BZ2_bzCompress(&bz_, BZ_FINISH);
    if (r == BZ_FINISH_OK) {
      // BZ_FINISH_OK with nothing produced would loop forever.
      if (bz_.avail_out == kBz2Piece) throw Ebz2libError(kBz2FinishError);
      Flush();
      if (Hooks.Progress) Hooks.Progress();
    } else if (r == BZ_STREAM_END) {
      Flush();
      break;
    } else {
      throw Ebz2libError(kBz2FinishError);
    }
  }
}

TBzDecompressor::TBzDecompressor(int64_t packedSize, Source source)
    : source_(std::move(source)),
      in_(std::make_unique_for_overwrite<uint8_t[]>(kBz2Piece)),
      packedLeft_(std::max<int64_t>(packedSize, 0)) {
  int r = BZ2_bzDecompressInit(&bz_, 0, 0);
  if (r != BZ_OK) ThrowInit(r);
}

TBzDecompressor::~TBzDecompressor() {
  End();
}

void TBzDecompressor::End() {
  if (!ended_) {
    ended_ = true;
    BZ2_bzDecompressEnd(&bz_);
  }
}

size_t TBzDecompressor::Read(void* out, size_t count) {
  // Reset on every call, so after the stream has ended a read returns 0 with DataError clear.
  DataError = false;
  if (ended_) return 0;
  auto* o = static_cast<uint8_t*>(out);
  size_t produced = 0;
  while (produced < count) {
    if (bz_.avail_in == 0) {
      // Refills are capped by the packed bytes left. For example, 20000 packed bytes give refills
      // of 16384 and 3616, and a third refill asks for nothing, which marks the data as truncated
      // because the stream has not ended.
      const size_t want = static_cast<size_t>(std::min<int64_t>(packedLeft_, kBz2Piece));
      const size_t m = want == 0 ? 0 : source_(in_.get(), want);
      packedLeft_ -= static_cast<int64_t>(m);
      done_ += static_cast<int64_t>(m);
      if (Hooks.Progress) Hooks.Progress();
      if (m == 0) {
        // The compressed data is used up before the bzip2 stream ended.
        DataError = true;
        End();
        break;
      }
      if (Hooks.Cipher) Hooks.Cipher(in_.get(), m);
      bz_.next_in = reinterpret_cast<char*>(in_.get());
      bz_.avail_in = static_cast<unsigned>(m);
    }
    // Capped at 2^30 so that the room fits avail_out, an unsigned int.
    const size_t room = std::min<size_t>(count - produced, 1u << 30);
    bz_.next_out = reinterpret_cast<char*>(o + produced);
    bz_.avail_out = static_cast<unsigned>(room);
    const unsigned inBefore = bz_.avail_in;
    int r = BZ2_bzDecompress(&bz_);
    // Bytes made by a call that then fails are still counted and returned.
    const size_t made = room - bz_.avail_out;
    produced += made;
    if (r == BZ_DATA_ERROR || r == BZ_DATA_ERROR_MAGIC) {
      DataError = true;
      End();
      break;
    }
    if (r == BZ_MEM_ERROR) {
      End();
      throw Ebz2MEMError();
    }
    // Packed bytes after the end of the bzip2 stream are left unread.
    if (r == BZ_STREAM_END) {
      End();
      break;
    }
    if (r != BZ_OK) throw Ebz2libError(kBz2DecompressError);
    // No output, and no input taken while input is still present, means the decoder is stuck.
    if (made == 0 && bz_.avail_in == inBefore && bz_.avail_in != 0) {
      DataError = true;
      End();
      break;
    }
  }
  return produced;
}

}  // namespace plm
