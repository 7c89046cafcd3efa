#include "crypto/plmCrypt.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "crypto/plmZipCrypto.h"

namespace plm {

namespace {

struct EngineKeys {
  TSeedKeyRecord data = DataKeyDefaults;
  TSeedKeyRecord header = HeaderKeyDefaults;
  TSeedKeyRecord dataSeed = DataKeyDefaults;
  TSeedKeyRecord headerSeed = HeaderKeyDefaults;
  bool seeded = false;
};

EngineKeys& Keys() {
  static EngineKeys keys;
  return keys;
}

TSeedKeyRecord& Set(uint8_t kind) {
  return kind == KeyKindData ? Keys().data : Keys().header;
}

}  // namespace

void FillRandom(uint8_t* p, size_t n) {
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

TSeedKeyRecord& DataKeys() {
  return Keys().data;
}
TSeedKeyRecord& HeaderKeys() {
  return Keys().header;
}
TSeedKeyRecord& DataSeed() {
  return Keys().dataSeed;
}
TSeedKeyRecord& HeaderSeed() {
  return Keys().headerSeed;
}

void InitEngineSeeds() {
  EngineKeys& k = Keys();
  if (k.seeded) return;
  k.seeded = true;
  k.data = k.dataSeed = DataKeyDefaults;
  k.header = k.headerSeed = HeaderKeyDefaults;
}

void UpdateKeys(uint8_t kind, uint8_t plain) {
  ZipCryptoUpdate(Set(kind), plain);
}

uint8_t DataKeyByte() {
  return ZipCryptoByte(Keys().data);
}
uint8_t HeaderKeyByte() {
  return ZipCryptoByte(Keys().header);
}

uint8_t EncryptByte(uint8_t plain) {
  TSeedKeyRecord& k = Keys().data;
  const uint8_t ks = ZipCryptoByte(k);
  ZipCryptoUpdate(k, plain);
  return plain ^ ks;
}

void EncryptBuffer(uint8_t kind, void* buffer, int64_t count) {
  if (count > 0) ZipCryptoEncrypt(Set(kind), static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
}

void DecryptBuffer(uint8_t kind, void* buffer, int64_t count) {
  if (count > 0) ZipCryptoDecrypt(Set(kind), static_cast<uint8_t*>(buffer), static_cast<size_t>(count));
}

void InitKeys(const std::string& password) {
  Keys().data = TZipCryptoKeys(Keys().dataSeed, password).Keys();
}

void MakeEncryptionHeader(const std::string& password, uint32_t check, uint8_t header[EncryptionHeaderSize]) {
  const TZipCryptoEncryptor e(password, check, Keys().dataSeed);
  std::copy(e.Header().begin(), e.Header().end(), header);
  Keys().data = e.Keys();
}

bool CheckEncryptionHeader(const uint8_t stored[EncryptionHeaderSize], uint8_t result[EncryptionHeaderSize],
                           uint16_t flags, uint32_t crc32, const std::string& password, uint16_t dosTime) {
  if (password.empty()) return false;
  InitKeys(password);
  for (int i = 0; i < EncryptionHeaderSize; ++i) result[i] = stored[i];
  DecryptBuffer(KeyKindData, result, EncryptionHeaderSize);
  const uint8_t expected =
      (flags & 0x0008) ? static_cast<uint8_t>(dosTime >> 8) : static_cast<uint8_t>(crc32 >> 24);
  return result[11] == expected;
}

void ResetHeaderKeys() {
  Keys().header = Keys().headerSeed;
}

void EncryptHeaderData(void* buffer, int64_t count) {
  EncryptBuffer(KeyKindHeader, buffer, count);
}
void DecryptHeaderData(void* buffer, int64_t count) {
  DecryptBuffer(KeyKindHeader, buffer, count);
}

TSeedKeys::TSeedKeys(uint8_t kind)
    : kind_(kind), defaults_(kind == KeyKindHeader ? HeaderKeyDefaults : DataKeyDefaults) {
  ResetKeys();
}

TSeedKeyRecord& TSeedKeys::Working() const {
  return kind_ == KeyKindHeader ? Keys().header : Keys().data;
}

void TSeedKeys::ResetKeys() {
  Working() = defaults_;
  (kind_ == KeyKindHeader ? Keys().headerSeed : Keys().dataSeed) = defaults_;
}

uint32_t TSeedKeys::GetKey(int index) const {
  const TSeedKeyRecord& k = Working();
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
