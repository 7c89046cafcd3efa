/*
 * Wraps zlib deflate and inflate around fixed buffers and callbacks. TDeflater compresses into one
 * kBufferSize output buffer. It passes each full buffer, enciphered in place when a cipher hook is
 * set, to the sink. Each thread keeps one released deflater that Acquire reuses when level and
 * window bits match. TInflater pulls input through its source callback, deciphers each refill in
 * place and decodes straight into the caller's buffer. Both consult CodecHooks on every pass; a
 * deflater takes Writes, then one Finish.
 */
#include "codecs/plmDeflateCodec.h"

#include <algorithm>

#include "base/plmCrc.h"

namespace plm {

TDeflater::TDeflater(int level, int windowBits, Sink sink)
    : level_(level),
      windowBits_(windowBits),
      sink_(std::move(sink)),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {
  // memLevel 8 with the default strategy.
  int r = deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) throw EZlibError("deflate initialisation failed", r);
  z_.next_out = buffer_.get();
  z_.avail_out = kBufferSize;
}

TDeflater::~TDeflater() {
  deflateEnd(&z_);
}

namespace {
// One spare deflater: the engine compresses one entry at a time.
thread_local std::unique_ptr<TDeflater> spareDeflater;
}  // namespace

std::unique_ptr<TDeflater> TDeflater::Acquire(int level, int windowBits, Sink sink) {
  std::unique_ptr<TDeflater> d = std::move(spareDeflater);
  // A spare with another level or window bits, or one that fails to reset, is destroyed when d
  // leaves scope. For example, a level 9 spare asked for level 1 yields a new deflater.
  if (d && d->level_ == level && d->windowBits_ == windowBits && deflateReset(&d->z_) == Z_OK) {
    d->sink_ = std::move(sink);
    // Clearing the hooks keeps a previous entry's CRC pointer or cipher from carrying over.
    d->Hooks = {};
    d->ended_ = false;
    d->z_.next_out = d->buffer_.get();
    d->z_.avail_out = kBufferSize;
    return d;
  }
  return std::make_unique<TDeflater>(level, windowBits, std::move(sink));
}

void TDeflater::Release(std::unique_ptr<TDeflater> deflater) {
  if (deflater) {
    // Dropping the sink and hooks releases callbacks that may capture the stream that used this
    // deflater. A spare already held is destroyed.
    deflater->sink_ = nullptr;
    deflater->Hooks = {};
    spareDeflater = std::move(deflater);
  }
}

void TDeflater::FlushBuffer(size_t n) {
  // With n of 0 only the output window is reset.
  if (n > 0) {
    if (Hooks.Cipher) Hooks.Cipher(buffer_.get(), n);
    sink_(buffer_.get(), n);
  }
  z_.next_out = buffer_.get();
  z_.avail_out = kBufferSize;
}

size_t TDeflater::Write(const void* data, size_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t taken = 0;
  while (taken < count) {
    if (Hooks.Cancelled()) break;
    // zlib counts input in 32-bit units.
    const size_t piece = std::min<size_t>(count - taken, 1u << 30);
    z_.next_in = const_cast<Bytef*>(in + taken);
    z_.avail_in = static_cast<uInt>(piece);
    const uInt outBefore = z_.avail_out;
    int r = deflate(&z_, Z_NO_FLUSH);
    // Z_BUF_ERROR is zlib's no-progress signal, caught by the stall test below.
    if (r != Z_OK && r != Z_BUF_ERROR) throw EZlibError("deflate failed", r);
    const size_t used = piece - z_.avail_in;
    // Only the bytes deflate consumed enter the CRC and the count.
    if (Hooks.Crc != nullptr) UpdateCrc32(in + taken, static_cast<int64_t>(used), *Hooks.Crc);
    if (Hooks.BytesLeft != nullptr) *Hooks.BytesLeft -= static_cast<int64_t>(used);
    taken += used;
    if (z_.avail_out == 0) {
      FlushBuffer(kBufferSize);
    } else if (used == 0 && z_.avail_out == outBefore) {
      // Neither input consumed nor output produced: looping again would spin forever.
      throw EZlibError("deflate made no progress", Z_BUF_ERROR);
    }
    if (Hooks.Progress) Hooks.Progress();
  }
  // The caller's buffer is not kept past this call.
  z_.next_in = nullptr;
  z_.avail_in = 0;
  return taken;
}

void TDeflater::Finish() {
  if (ended_) return;
  // Set first, so a second Finish, even after a throw, returns at once.
  ended_ = true;
  z_.next_in = nullptr;
  z_.avail_in = 0;
  for (;;) {
    if (Hooks.Cancelled()) break;
    const uInt outBefore = z_.avail_out;
    int r = deflate(&z_, Z_FINISH);
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) throw EZlibError("deflate failed to finish", r);
    if (z_.avail_out == 0) {
      FlushBuffer(kBufferSize);
    } else if (z_.avail_out == outBefore) {
      throw EZlibError("deflate made no progress while finishing", Z_BUF_ERROR);
    }
  }
  // Sends the partly filled rest; with 131000 bytes of room left, 70 bytes go out. After a cancel
  // this still sends what is pending.
  FlushBuffer(kBufferSize - z_.avail_out);
}

TInflater::TInflater(int windowBits, Source source, size_t bufferSize)
    : source_(std::move(source)), bufferSize_(std::clamp<size_t>(bufferSize, 1, kBufferSize)) {
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(bufferSize_);
  int r = inflateInit2(&z_, windowBits);
  if (r != Z_OK) throw EZlibError("inflate initialisation failed", r);
}

TInflater::~TInflater() {
  inflateEnd(&z_);
}

void TInflater::Reset() {
  inflateReset(&z_);
  z_.next_in = nullptr;
  z_.avail_in = 0;
  ended_ = false;
  // Cleared so the source is called again after the caller repositions it.
  sourceDry_ = false;
}

int64_t TInflater::Read(void* out, size_t count, size_t inPiece) {
  inPiece = std::clamp<size_t>(inPiece, 1, bufferSize_);
  auto* o = static_cast<uint8_t*>(out);
  size_t produced = 0;
  // Stays 0 when the call needs no refill.
  lastRefill_ = 0;
  while (produced < count && !ended_) {
    if (Hooks.Cancelled()) break;
    // Once the source has returned 0 it is not called again until Reset.
    if (z_.avail_in == 0 && !sourceDry_) {
      size_t n = source_(buffer_.get(), inPiece);
      lastRefill_ = n;
      if (n == 0) {
        sourceDry_ = true;
      } else {
        if (Hooks.Cipher) Hooks.Cipher(buffer_.get(), n);
        z_.next_in = buffer_.get();
        z_.avail_in = static_cast<uInt>(n);
        if (Hooks.Progress) Hooks.Progress();
      }
    }
    // Output room is capped at 2^30 per pass because zlib counts in 32-bit units.
    const size_t room = std::min<size_t>(count - produced, 1u << 30);
    z_.next_out = o + produced;
    z_.avail_out = static_cast<uInt>(room);
    const uInt inBefore = z_.avail_in;
    int r = inflate(&z_, Z_NO_FLUSH);
    const size_t made = room - z_.avail_out;
    produced += made;
    if (r == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (r == Z_NEED_DICT) return Z_DATA_ERROR;
    if (r < 0 && r != Z_BUF_ERROR) return r;
    // When inflate moves nothing while input is pending or the source is dry, the data was cut
    // short. With empty input and a live source, the next pass refills instead.
    if (made == 0 && z_.avail_in == inBefore && (z_.avail_in != 0 || sourceDry_)) {
      // Nothing moved: the input ran out before the deflate data ended.
      return Z_BUF_ERROR;
    }
  }
  return static_cast<int64_t>(produced);
}

}  // namespace plm
