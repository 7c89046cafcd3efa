// The writer's side of an entry cipher in the engine's streams: the codecs write an entry's plain
// data into this stream, which enciphers it on its way to the output with the entry's own cipher
// (AES, or the traditional cipher), piece by piece in a buffer of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm {

// Cipher: a class with Encrypt(uint8_t* data, size_t count) that enciphers in place.
// Position, size and truncation are the target's.
template <class Cipher>
class TCipherWriteStream : public TStream32 {
 public:
  TCipherWriteStream(TStream32& target, Cipher& cipher) : target_(&target), cipher_(&cipher) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (buffer_.empty()) buffer_.resize(kPiece);
    for (int64_t done = 0; done < count;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(kPiece)));
      std::copy_n(in + done, n, buffer_.data());
      cipher_->Encrypt(buffer_.data(), n);
      target_->WriteBuffer(buffer_.data(), static_cast<int64_t>(n));
      done += static_cast<int64_t>(n);
    }
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return target_->Seek(offset, origin); }
  int64_t GetSize() override { return target_->Size(); }
  void SetSize(int64_t newSize) override { target_->SetSize(newSize); }
  int LastError() const override { return target_->LastError(); }

 private:
  static constexpr size_t kPiece = 65536;
  TStream32* target_;
  Cipher* cipher_;
  std::vector<uint8_t> buffer_;
};

}  // namespace plm
