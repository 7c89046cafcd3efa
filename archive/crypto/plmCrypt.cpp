/*
 * Carries out the traditional PKWARE cipher on a component's TCipherKeys, where a kind byte
 * chooses between the data key set and the header key set. Entry data is handled by InitKeys from
 * the data seed, or by MakeEncryptionHeader and CheckEncryptionHeader. Each enciphered header body
 * starts with ResetHeaderKeys and then uses the header buffer routines. TSeedKeys writes its
 * defaults into both the seed and the working set of its kind; the per-byte work is passed to the
 * ZipCrypto routines.
 */
#include "crypto/plmCrypt.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "crypto/plmZipCrypto.h"

namespace plm {

namespace {

// Kind 0 selects the data set; any other value selects the header set.
TSeedKeyRecord& Set(TCipherKeys& keys, uint8_t kind) {
  return kind == KeyKindData ? keys.Data : keys.Header;
}

}  // namespace

void FillRandom(uint8_t* p, size_t n) {
  // getrandom can return fewer bytes than asked, so it is called until all n are filled. A call
  // interrupted by a signal (EINTR) is retried; any other error throws.
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

void UpdateKeys(TCipherKeys& keys, uint8_t kind, uint8_t plain) {
  ZipCryptoUpdate(Set(keys, kind), plain);
}

uint8_t DataKeyByte(const TCipherKeys& keys) {
  return ZipCryptoByte(keys.Data);
}
uint8_t HeaderKeyByte(const TCipherKeys& keys) {
  return ZipCryptoByte(keys.Header);
}

uint8_t EncryptByte(TCipherKeys& keys, uint8_t plain) {
  TSeedKeyRecord& k = keys.Data;
  // The key-stream byte comes from the keys before the update, and the update takes the plain
  // byte; the reverse order gives a different cipher.
  const uint8_t ks = ZipCryptoByte(k);
  ZipCryptoUpdate(k, plain);
  return plain ^ ks;
}

void EncryptBuffer(TCipherKeys& keys, uint8_t kind, void* buffer, int64_t count) {
  if (count > 0) ZipCryptoEncrypt(Set(keys, kind), static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
}

void DecryptBuffer(TCipherKeys& keys, uint8_t kind, void* buffer, int64_t count) {
  if (count > 0) ZipCryptoDecrypt(Set(keys, kind), static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
}

void InitKeys(TCipherKeys& keys, const std::string& password) {
  // The data set starts from the configured data seed, not from the APPNOTE defaults.
  keys.Data = TZipCryptoKeys(keys.DataSeed, password).Keys();
}

void MakeEncryptionHeader(TCipherKeys& keys, const std::string& password, uint32_t check,
                          uint8_t header[EncryptionHeaderSize]) {
  const TZipCryptoEncryptor e(password, check, keys.DataSeed);
  std::copy(e.Header().begin(), e.Header().end(), header);
  // The data set is left as it stands after the header, ready for the entry's data.
  keys.Data = e.Keys();
}

bool CheckEncryptionHeader(TCipherKeys& keys, const uint8_t stored[EncryptionHeaderSize],
                           uint8_t result[EncryptionHeaderSize], uint16_t flags, uint32_t crc32,
                           const std::string& password, uint16_t dosTime) {
  if (password.empty()) return false;
  InitKeys(keys, password);
  // stored is left untouched; deciphering works on the copy in result.
  for (int i = 0; i < EncryptionHeaderSize; ++i) result[i] = stored[i];
  DecryptBuffer(keys, KeyKindData, result, EncryptionHeaderSize);
  // Flag bit 3 (a data descriptor) checks against the DOS time's high byte; otherwise the CRC's
  // high byte is used. For CRC 0xAB123456 the expected byte is 0xAB.
  const uint8_t expected =
      (flags & 0x0008) ? static_cast<uint8_t>(dosTime >> 8) : static_cast<uint8_t>(crc32 >> 24);
  return result[11] == expected;
}

void ResetHeaderKeys(TCipherKeys& keys) {
  keys.Header = keys.HeaderSeed;
}

void EncryptHeaderData(TCipherKeys& keys, void* buffer, int64_t count) {
  EncryptBuffer(keys, KeyKindHeader, buffer, count);
}
void DecryptHeaderData(TCipherKeys& keys, void* buffer, int64_t count) {
  DecryptBuffer(keys, KeyKindHeader, buffer, count);
}

TSeedKeys::TSeedKeys(TCipherKeys& keys, uint8_t kind)
    : keys_(keys), kind_(kind), defaults_(kind == KeyKindHeader ? HeaderKeyDefaults : DataKeyDefaults) {
  // The working set and seed of this kind are overwritten with the defaults.
  ResetKeys();
}

// The const method can return a writable reference because keys_ is a reference.
TSeedKeyRecord& TSeedKeys::Working() const {
  return kind_ == KeyKindHeader ? keys_.Header : keys_.Data;
}

TSeedKeyRecord& TSeedKeys::Seed() const {
  return kind_ == KeyKindHeader ? keys_.HeaderSeed : keys_.DataSeed;
}

void TSeedKeys::ResetKeys() {
  Working() = defaults_;
  Seed() = defaults_;
}

uint32_t TSeedKeys::GetKey(int index) const {
  const TSeedKeyRecord& k = Working();
  // Index 0 and 1 select Key0 and Key1; any other index selects Key2.
  return index == 0 ? k.Key0 : (index == 1 ? k.Key1 : k.Key2);
}

void TSeedKeys::SetKey(int index, uint32_t value) {
  TSeedKeyRecord& k = Working();
  (index == 0 ? k.Key0 : (index == 1 ? k.Key1 : k.Key2)) = value;
}

void TSeedKeys::SetDefaults(const TSeedKeyRecord& defaults) {
  defaults_ = defaults;
  ResetKeys();
}

}  // namespace plm
