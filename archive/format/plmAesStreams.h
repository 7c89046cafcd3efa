// WinZip AES entries in the engine's streams: the writer's side (the codec streams write plain
// data into a stream that enciphers it on its way to the output) and the reader's side (one
// entry's salt, verifier, ciphertext and MAC deciphered into a sink).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/plmAes.h"
#include "format/plmCipherWriteStream.h"
#include "format/plmRecordsExtra.h"
#include "streams/plmStreamsBase.h"

namespace plm {

using TAesWriteStream = TCipherWriteStream<TAesEncryptor>;

// One AES entry as the entry writer produces it into out: the header (salt and verifier) before
// the data, the data through Stream(), the MAC after it.
class TAesEntryCipher {
 public:
  // method: one of emAes1_128 .. emAes2_256.
  TAesEntryCipher(TStream32& out, const std::string& password, TEncryptionMethod method);

  size_t HeaderSize() const { return cipher_.Header().size(); }
  // Bytes the entry's data grows by: header and MAC.
  size_t Overhead() const { return HeaderSize() + AesMacSize; }
  // Writes salt and verifier at out's position.
  void WriteHeader();
  // Where the codecs write the entry's plain data.
  TStream32& Stream() { return stream_; }
  // The data starts again (the fallback to stored): counter and MAC restart.
  void Restart() { cipher_.Restart(); }
  // Writes the MAC at out's end.
  void WriteMac();
  // AE-1 keeps the entry's CRC; AE-2 stores 0.
  bool KeepsCrc() const { return version_ == 1; }
  // The 0x9901 block naming the entry's real compression method.
  TAesBlock Block(uint16_t realMethod) const;

 private:
  TStream32* out_;
  uint16_t version_;
  uint8_t strength_;
  TAesEncryptor cipher_;
  TAesWriteStream stream_;
};

enum class TAesDecryptResult {
  Ok,
  WrongPassword,  // the password verifier does not match
  BadMac,         // the data was altered, or a wrong password passed the verifier
  ShortData,      // the entry is shorter than salt, verifier and MAC, or its data ends early
  SinkFailed,     // the sink refused a block (write error or cancel)
};

// Deciphers one AES entry for a reader: in stands at the entry's data (the salt), packedSize is the
// entry's compressed size (salt, verifier, ciphertext and MAC), strength the AES block's (1..3).
// The plain (still compressed) data goes to sink block by block before the MAC is checked, so a
// caller keeps it only when the result is Ok.
TAesDecryptResult AesDecryptEntry(TStream32& in, uint64_t packedSize, uint8_t strength,
                                  const std::string& password,
                                  const std::function<bool(const uint8_t*, size_t)>& sink);

}  // namespace plm
