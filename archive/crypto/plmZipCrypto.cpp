/*
 * Runs the traditional PKWARE cipher over byte buffers and builds the encryptor of one entry.
 * Encryption and decryption move the same key set forward in the same way: each takes the
 * keystream byte first, then feeds the plain byte into the key update. The encryptor fills a
 * 12-byte header, enciphers it with keys made from seed and password, and keeps a copy of the keys
 * as they stand after it.
 */
#include "crypto/plmZipCrypto.h"

#include <algorithm>

namespace plm {

void ZipCryptoEncrypt(TSeedKeyRecord& k, uint8_t* p, size_t n) {
  TSeedKeyRecord keys = k;  // in a local, so that the loop keeps them in registers
  for (size_t i = 0; i < n; ++i) {
    const uint8_t plain = p[i];
    p[i] = plain ^ ZipCryptoByte(keys);
    ZipCryptoUpdate(keys, plain);
  }
  k = keys;
}

void ZipCryptoDecrypt(TSeedKeyRecord& k, uint8_t* p, size_t n) {
  TSeedKeyRecord keys = k;
  for (size_t i = 0; i < n; ++i) {
    // The update needs the recovered plain byte, so the cipher byte is undone before the keys
    // move, and both directions stay in step.
    const uint8_t plain = p[i] ^ ZipCryptoByte(keys);
    p[i] = plain;
    ZipCryptoUpdate(keys, plain);
  }
  k = keys;
}

TZipCryptoKeys::TZipCryptoKeys(const TSeedKeyRecord& seed, const std::string& password) : k_(seed) {
  for (char c : password) Update(static_cast<uint8_t>(c));
}

uint8_t TZipCryptoKeys::EncryptByte(uint8_t plain) {
  const uint8_t ks = KeyByte();
  Update(plain);
  return plain ^ ks;
}

TZipCryptoEncryptor::TZipCryptoEncryptor(const std::string& password, uint32_t check,
                                         const TSeedKeyRecord& seed) {
  // Only the first 10 bytes are random; Make writes the last two and enciphers all 12.
  FillRandom(header_.data(), 10);
  Make(password, check, seed);
}

TZipCryptoEncryptor::TZipCryptoEncryptor(const std::string& password, uint32_t check,
                                         const TSeedKeyRecord& seed, const std::array<uint8_t, 10>& random) {
  std::copy(random.begin(), random.end(), header_.begin());
  Make(password, check, seed);
}

void TZipCryptoEncryptor::Make(const std::string& password, uint32_t check, const TSeedKeyRecord& seed) {
  // With check 0x12345678, header_[10] is 0x34 and header_[11] is 0x12: the top two bytes of
  // check, lower one first.
  header_[10] = static_cast<uint8_t>(check >> 16);
  header_[11] = static_cast<uint8_t>(check >> 24);
  keys_ = TZipCryptoKeys(seed, password);
  keys_.Encrypt(header_.data(), header_.size());
  // Restart copies this state back, so data can be enciphered again from just after the header.
  afterHeader_ = keys_;
}

}  // namespace plm
