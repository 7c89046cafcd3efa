/*
 * Joins the AES cipher to the engine's streams. A TAesEntryCipher writes an entry's header, lets
 * the codecs write through its enciphering stream, and then appends the MAC. AesDecryptEntry reads
 * the salt and verifier, deciphers the ciphertext in 64 KiB pieces into a sink, and only then
 * compares the stored MAC.
 */
#include "format/plmAesStreams.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace plm {

namespace {

constexpr size_t kPiece = 65536;

}  // namespace

// Members are initialised in declaration order: version_ and strength_ come before cipher_, which
// needs the strength, and cipher_ comes before stream_, which holds it.
TAesEntryCipher::TAesEntryCipher(TStream32& out, const std::string& password, TEncryptionMethod method)
    : out_(&out),
      version_(AesVendorVersion(method)),
      strength_(AesStrength(method)),
      cipher_(password, strength_),
      stream_(out, cipher_) {}

void TAesEntryCipher::WriteHeader() {
  out_->WriteBuffer(cipher_.Header().data(), static_cast<int64_t>(cipher_.Header().size()));
}

void TAesEntryCipher::WriteMac() {
  const auto mac = cipher_.Mac();
  // Seeks to out's end first, so the MAC follows the data even if out's position has moved.
  out_->SetPosition(out_->Size());
  out_->WriteBuffer(mac.data(), static_cast<int64_t>(mac.size()));
}

TAesBlock TAesEntryCipher::Block(uint16_t realMethod) const {
  TAesBlock b;
  b.Version = version_;
  b.Strength = strength_;
  b.Method = realMethod;
  return b;
}

TAesDecryptResult AesDecryptEntry(TStream32& in, uint64_t packedSize, uint8_t strength,
                                  const std::string& password,
                                  const std::function<bool(const uint8_t*, size_t)>& sink) {
  const size_t saltLength = AesSaltLength(strength);
  // A strength with no known salt length is reported as ShortData.
  if (saltLength == 0) return TAesDecryptResult::ShortData;
  const uint64_t overhead = saltLength + AesVerifierSize + AesMacSize;
  if (packedSize < overhead) return TAesDecryptResult::ShortData;
  // head holds up to 16 salt bytes followed by the verifier.
  std::array<uint8_t, 16 + AesVerifierSize> head{};
  const auto headLength = static_cast<int64_t>(saltLength + AesVerifierSize);
  if (in.Read(head.data(), headLength) != headLength) return TAesDecryptResult::ShortData;
  TAesDecryptor d;
  if (!d.Init(password, strength, std::span<const uint8_t>(head.data(), saltLength),
              std::span<const uint8_t>(head.data() + saltLength, AesVerifierSize)))
    return TAesDecryptResult::WrongPassword;
  std::vector<uint8_t> buffer(kPiece);
  // Wipes the plain data left in buffer on every return path.
  struct Wiper {
    std::vector<uint8_t>& b;
    ~Wiper() { OPENSSL_cleanse(b.data(), b.size()); }
  } wiper{buffer};
  // Example: 150000 bytes of ciphertext reach the sink as pieces of 65536, 65536 and 18928 bytes.
  for (uint64_t left = packedSize - overhead; left > 0;) {
    const auto n = static_cast<int64_t>(std::min<uint64_t>(left, kPiece));
    if (in.Read(buffer.data(), n) != n) return TAesDecryptResult::ShortData;
    d.Decrypt(buffer.data(), static_cast<size_t>(n));
    if (sink && !sink(buffer.data(), static_cast<size_t>(n))) return TAesDecryptResult::SinkFailed;
    left -= static_cast<uint64_t>(n);
  }
  std::array<uint8_t, AesMacSize> mac{};
  if (in.Read(mac.data(), AesMacSize) != static_cast<int64_t>(AesMacSize))
    return TAesDecryptResult::ShortData;
  // A BadMac result comes only after every block has already reached the sink.
  return d.CheckMac(mac) ? TAesDecryptResult::Ok : TAesDecryptResult::BadMac;
}

}  // namespace plm
