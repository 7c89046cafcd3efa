#include "crypto/plmCrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "base/plmCrc.h"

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

TSeedKeyRecord& Set(uint8_t kind) { return kind == KeyKindData ? Keys().data : Keys().header; }

inline void Update(TSeedKeyRecord& k, uint8_t plain) {
  k.Key0 = Crc32Byte(plain, k.Key0);
  k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
  k.Key2 = Crc32Byte(static_cast<uint8_t>(k.Key1 >> 24), k.Key2);
}

inline uint8_t StreamByte(const TSeedKeyRecord& k) {
  const uint32_t t = (k.Key2 | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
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

TSeedKeyRecord& DataKeys() { return Keys().data; }
TSeedKeyRecord& HeaderKeys() { return Keys().header; }
TSeedKeyRecord& DataSeed() { return Keys().dataSeed; }
TSeedKeyRecord& HeaderSeed() { return Keys().headerSeed; }

void InitEngineSeeds() {
  EngineKeys& k = Keys();
  if (k.seeded) return;
  k.seeded = true;
  k.data = k.dataSeed = DataKeyDefaults;
  k.header = k.headerSeed = HeaderKeyDefaults;
}

void UpdateKeys(uint8_t kind, uint8_t plain) { Update(Set(kind), plain); }

uint8_t DataKeyByte() { return StreamByte(Keys().data); }
uint8_t HeaderKeyByte() { return StreamByte(Keys().header); }

uint8_t EncryptByte(uint8_t plain) {
  TSeedKeyRecord& k = Keys().data;
  const uint8_t ks = StreamByte(k);
  Update(k, plain);
  return plain ^ ks;
}

void EncryptBuffer(uint8_t kind, void* buffer, int64_t count) {
  TSeedKeyRecord& k = Set(kind);
  auto* p = static_cast<uint8_t*>(buffer);
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t plain = p[i];
    p[i] = plain ^ StreamByte(k);
    Update(k, plain);
  }
}

void DecryptBuffer(uint8_t kind, void* buffer, int64_t count) {
  TSeedKeyRecord& k = Set(kind);
  auto* p = static_cast<uint8_t*>(buffer);
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t plain = p[i] ^ StreamByte(k);
    p[i] = plain;
    Update(k, plain);
  }
}

void InitKeys(const std::string& password) {
  TSeedKeyRecord& k = Keys().data;
  k = Keys().dataSeed;
  for (char c : password) Update(k, static_cast<uint8_t>(c));
}

void MakeEncryptionHeader(const std::string& password, uint32_t check, uint8_t header[EncryptionHeaderSize]) {
  FillRandom(header, 10);
  header[10] = static_cast<uint8_t>(check >> 16);
  header[11] = static_cast<uint8_t>(check >> 24);
  InitKeys(password);
  EncryptBuffer(KeyKindData, header, EncryptionHeaderSize);
}

bool CheckEncryptionHeader(const uint8_t stored[EncryptionHeaderSize], uint8_t result[EncryptionHeaderSize],
                           uint16_t flags, uint32_t crc32, const std::string& password, uint16_t dosTime) {
  if (password.empty()) return false;
  InitKeys(password);
  for (int i = 0; i < EncryptionHeaderSize; ++i) result[i] = stored[i];
  DecryptBuffer(KeyKindData, result, EncryptionHeaderSize);
  const uint8_t expected = (flags & 0x0008) ? static_cast<uint8_t>(dosTime >> 8) : static_cast<uint8_t>(crc32 >> 24);
  return result[11] == expected;
}

void ResetHeaderKeys() { Keys().header = Keys().headerSeed; }

void EncryptHeaderData(void* buffer, int64_t count) { EncryptBuffer(KeyKindHeader, buffer, count); }
void DecryptHeaderData(void* buffer, int64_t count) { DecryptBuffer(KeyKindHeader, buffer, count); }

TSeedKeys::TSeedKeys(uint8_t kind)
    : kind_(kind), defaults_(kind == KeyKindHeader ? HeaderKeyDefaults : DataKeyDefaults) {
  ResetKeys();
}

TSeedKeyRecord& TSeedKeys::Working() const { return kind_ == KeyKindHeader ? Keys().header : Keys().data; }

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
