// WinZip AES encryption of entry data (AE-1 and AE-2), as WinZip documents it:
//
//   entry data   = salt (8, 12 or 16 bytes) + password verifier (2 bytes) + ciphertext + MAC (10 bytes)
//   keys         = PBKDF2-HMAC-SHA1(password, salt, 1000 iterations) giving the AES key, the HMAC key
//                  (both of the key length) and the 2-byte verifier, in that order
//   cipher       = AES in counter mode, the counter a little-endian number starting at 1
//   MAC          = HMAC-SHA1 over the ciphertext, its first 10 bytes
//   headers      = method 99, flag bit 0, extra block 0x9901 with the vendor version (1 = AE-1, which
//                  keeps the CRC; 2 = AE-2, which stores CRC 0), "AE", the strength (1/2/3 for
//                  128/192/256 bits) and the real compression method
//
// The primitives come from OpenSSL's libcrypto; every key is wiped when its holder goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "crypto/plmSha1.h"

namespace plm {

inline constexpr uint16_t AesZipMethod = 99;
inline constexpr uint16_t AesVersionNeeded = 51;
inline constexpr size_t AesVerifierSize = 2;
inline constexpr size_t AesMacSize = 10;
inline constexpr int AesIterations = 1000;

// emAes1_128 .. emAes2_256: the WinZip AES choices.
constexpr bool IsWinZipAes(TEncryptionMethod m) {
  return m <= emAes2_256;
}
// What the writer enciphers with: nothing, the traditional cipher, or WinZip AES.
constexpr bool IsWritableEncryption(TEncryptionMethod m) {
  return m == emNone || m == emZip_V2 || IsWinZipAes(m);
}
// 1, 2, 3 for 128, 192, 256 bits (a WinZip AES choice only).
constexpr uint8_t AesStrength(TEncryptionMethod m) {
  return static_cast<uint8_t>(m % 3 + 1);
}
// 1 for AE-1, 2 for AE-2 (a WinZip AES choice only).
constexpr uint16_t AesVendorVersion(TEncryptionMethod m) {
  return m >= emAes2_128 ? 2 : 1;
}
// Key and salt lengths by strength 1..3; 0 for any other strength.
size_t AesKeyLength(uint8_t strength);
size_t AesSaltLength(uint8_t strength);

// The keys derived from a password and a salt.
struct TAesKeys {
  std::vector<uint8_t> Key;     // AES key
  std::vector<uint8_t> MacKey;  // HMAC-SHA1 key
  std::array<uint8_t, AesVerifierSize> Verifier{};
  TAesKeys() = default;
  TAesKeys(const TAesKeys&) = delete;
  TAesKeys& operator=(const TAesKeys&) = delete;
  TAesKeys(TAesKeys&&) = default;
  TAesKeys& operator=(TAesKeys&& other) noexcept;  // wipes the keys it held
  ~TAesKeys();
  TAesKeys Clone() const;
};

// PBKDF2-HMAC-SHA1 over password and salt; strength 1..3 (else std::invalid_argument).
TAesKeys DeriveAesKeys(const std::string& password, std::span<const uint8_t> salt, uint8_t strength);

// AES in counter mode with the little-endian counter starting at 1. Enciphering and deciphering are
// the same operation; the key stream runs on across calls of any length.
class TAesCtr {
 public:
  explicit TAesCtr(std::span<const uint8_t> key);
  ~TAesCtr();
  TAesCtr(const TAesCtr&) = delete;
  TAesCtr& operator=(const TAesCtr&) = delete;
  void Apply(uint8_t* data, size_t count);
  // Back to counter 1, as right after construction.
  void Restart();

 private:
  void Refill();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Enciphers one entry's data. The header (salt and verifier) precedes the ciphertext, the MAC
// follows it.
class TAesEncryptor {
 public:
  // A fresh salt from the system's secure generator.
  TAesEncryptor(const std::string& password, uint8_t strength);
  // A given salt (of AesSaltLength(strength) bytes): for known-answer tests.
  TAesEncryptor(const std::string& password, uint8_t strength, std::span<const uint8_t> salt);

  // Salt followed by the password verifier.
  const std::vector<uint8_t>& Header() const { return header_; }
  void Encrypt(uint8_t* data, size_t count);
  // The entry's data begins again (the writer fell back to storing it): counter and MAC restart.
  void Restart();
  // The MAC over everything enciphered since the start or the last Restart.
  std::array<uint8_t, AesMacSize> Mac();

 private:
  std::vector<uint8_t> header_;
  TAesKeys keys_;
  TAesCtr ctr_;
  THmacSha1 mac_;
};

// Deciphers one entry's data for a reader.
class TAesDecryptor {
 public:
  // False when the password does not give the stored verifier (a wrong password; one in 65,536
  // wrong passwords passes this test and fails the MAC instead). salt holds AesSaltLength(strength)
  // bytes, verifier 2.
  bool Init(const std::string& password, uint8_t strength, std::span<const uint8_t> salt,
            std::span<const uint8_t> verifier);
  // The same with keys derived from the password and the salt already (a copy of them is kept).
  bool Init(const TAesKeys& keys, std::span<const uint8_t> verifier);
  // Takes ciphertext into the MAC and deciphers it in place.
  void Decrypt(uint8_t* data, size_t count);
  // True when the 10 stored MAC bytes match the ciphertext seen.
  bool CheckMac(std::span<const uint8_t> stored);

 private:
  TAesKeys keys_;
  std::unique_ptr<TAesCtr> ctr_;
  std::unique_ptr<THmacSha1> mac_;
};

}  // namespace plm
