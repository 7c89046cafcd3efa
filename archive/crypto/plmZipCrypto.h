// The traditional PKWARE cipher as state of its own: a key set that one entry (or one enciphered
// header) owns, and the encryptor of one entry's data. Nothing here touches a component's key
// state (plmCrypt.h), so that two entries can be enciphered on two threads at once; the operations
// on a component's key state are built on these.
//
// The cipher (APPNOTE "traditional PKWARE encryption"): three 32-bit keys, updated with each plain
// byte through the CRC-32 table and the multiplier 134775813; the keystream byte is drawn from the
// third key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/plmConsts.h"
#include "base/plmCrc.h"
#include "crypto/plmCrypt.h"

namespace plm {

// APPNOTE key update of a key set with one plain byte.
constexpr void ZipCryptoUpdate(TSeedKeyRecord& k, uint8_t plain) {
  k.Key0 = Crc32Byte(plain, k.Key0);
  k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
  k.Key2 = Crc32Byte(static_cast<uint8_t>(k.Key1 >> 24), k.Key2);
}

// APPNOTE keystream byte of a key set; the keys are not changed.
constexpr uint8_t ZipCryptoByte(const TSeedKeyRecord& k) {
  const uint32_t t = (k.Key2 | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// Enciphers / deciphers n bytes in place, continuing the key set's stream.
void ZipCryptoEncrypt(TSeedKeyRecord& k, uint8_t* p, size_t n);
void ZipCryptoDecrypt(TSeedKeyRecord& k, uint8_t* p, size_t n);

// One key set of its own.
class TZipCryptoKeys {
 public:
  // Starts at seed.
  explicit TZipCryptoKeys(const TSeedKeyRecord& seed) : k_(seed) {}
  // Starts at seed, then every byte of the password is fed in order.
  TZipCryptoKeys(const TSeedKeyRecord& seed, const std::string& password);

  void Update(uint8_t plain) { ZipCryptoUpdate(k_, plain); }
  uint8_t KeyByte() const { return ZipCryptoByte(k_); }
  // Takes the keystream byte, updates the keys with the plain byte, returns the enciphered byte.
  uint8_t EncryptByte(uint8_t plain);
  void Encrypt(uint8_t* p, size_t n) { ZipCryptoEncrypt(k_, p, n); }
  void Decrypt(uint8_t* p, size_t n) { ZipCryptoDecrypt(k_, p, n); }

  const TSeedKeyRecord& Keys() const { return k_; }

 private:
  TSeedKeyRecord k_;
};

// Enciphers one entry's data: the 12-byte encryption header first, then the data with the key
// stream that the header left.
class TZipCryptoEncryptor {
 public:
  using THeader = std::array<uint8_t, EncryptionHeaderSize>;

  // The header of an entry: 10 random bytes from the system's secure generator, then bits 16..23
  // and 24..31 of check (the entry's CRC-32), enciphered with the keys of seed and the password.
  // seed is the data seed's value when the entry starts (TCipherKeys::DataSeed).
  TZipCryptoEncryptor(const std::string& password, uint32_t check, const TSeedKeyRecord& seed);
  // The same with the 10 leading plain bytes given: for known-answer tests.
  TZipCryptoEncryptor(const std::string& password, uint32_t check, const TSeedKeyRecord& seed,
                      const std::array<uint8_t, 10>& random);

  // The enciphered header, to be written in front of the data.
  const THeader& Header() const { return header_; }
  void Encrypt(uint8_t* p, size_t n) { keys_.Encrypt(p, n); }
  // The entry's data begins again (the writer fell back to storing it): the keys go back to their
  // state right after the header.
  void Restart() { keys_ = afterHeader_; }
  // The key set as it stands (right after the header until data was enciphered).
  const TSeedKeyRecord& Keys() const { return keys_.Keys(); }

 private:
  void Make(const std::string& password, uint32_t check, const TSeedKeyRecord& seed);
  THeader header_{};
  TZipCryptoKeys afterHeader_{TSeedKeyRecord{}};
  TZipCryptoKeys keys_{TSeedKeyRecord{}};
};

}  // namespace plm
