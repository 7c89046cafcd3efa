/*
 * Enciphers written data in pieces of at most 64 KiB inside a buffer the stream keeps, so the
 * caller's buffer is never changed, and passes each piece on to the target.
 */
#include "format/plmZipCryptoStreams.h"

#include <algorithm>

namespace plm {

namespace {

constexpr size_t kPiece = 65536;

}  // namespace

int64_t TZipCryptoWriteStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (buffer_.empty()) buffer_.resize(kPiece);
  for (int64_t done = 0; done < count;) {
    // For example, a count of 150000 goes out as pieces of 65536, 65536 and 18928 bytes.
    const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(kPiece)));
    std::copy_n(in + done, n, buffer_.data());
    cipher_->Encrypt(buffer_.data(), n);
    target_->WriteBuffer(buffer_.data(), static_cast<int64_t>(n));
    done += static_cast<int64_t>(n);
  }
  return count;
}

}  // namespace plm
