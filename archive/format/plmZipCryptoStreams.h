// The traditional PKWARE cipher in the engine's streams, the writer's side: the codecs write an
// entry's plain data into a stream that enciphers it on its way to the output, with keys that the
// entry owns (plmZipCrypto.h), so that entries can be enciphered on several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/plmZipCrypto.h"
#include "format/plmCipherWriteStream.h"
#include "streams/plmStreamsBase.h"

namespace plm {

using TZipCryptoWriteStream = TCipherWriteStream<TZipCryptoEncryptor>;

// One entry with the traditional cipher as the entry writer produces it into out: the 12-byte
// encryption header before the data, the data through Stream().
class TZipCryptoEntryCipher {
 public:
  // check: the entry's CRC-32; seed: the data seed's value when the entry starts.
  TZipCryptoEntryCipher(TStream32& out, const std::string& password, uint32_t check,
                        const TSeedKeyRecord& seed)
      : out_(&out), cipher_(password, check, seed), stream_(out, cipher_) {}

  static constexpr size_t HeaderSize() { return EncryptionHeaderSize; }
  // Writes the encryption header at out's position.
  void WriteHeader() { out_->WriteBuffer(cipher_.Header().data(), EncryptionHeaderSize); }
  // Where the codecs write the entry's plain data.
  TStream32& Stream() { return stream_; }
  // The data starts again (the fallback to stored): the keys go back to their state right after
  // the header.
  void Restart() { cipher_.Restart(); }

 private:
  TStream32* out_;
  TZipCryptoEncryptor cipher_;
  TZipCryptoWriteStream stream_;
};

}  // namespace plm
