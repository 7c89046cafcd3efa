// The traditional PKWARE ZIP cipher (APPNOTE "traditional PKWARE encryption") and the way the
// engine uses it.
//
// Every writer and reader component owns one TCipherKeys: four key sets that belong to it alone, so
// that components with different seeds can run side by side on different threads.
//   data key set    working keys for entry data; reset from the data seed by InitKeys
//   header key set  working keys for enciphered headers; reset from the header seed by
//                   ResetHeaderKeys at the start of every enciphered header body
//   data seed       starting point of the data key set (the APPNOTE initial keys by default)
//   header seed     starting point of the header key set (the engine's own values by default)
// The seeds take their values from the TSeedKeys objects the components publish (SeedDataKeys,
// SeedHeaderKeys): the header defaults are a setting, not a secret. The routines below work on the
// key state they are given.
//
// The writer enciphers each entry with key sets of its own (plmZipCrypto.h), started from the
// seeds' values when the entry begins, and leaves the working sets alone.
//
// Kind arguments: 0 selects the data key set, any other value the header key set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/plmConsts.h"

namespace plm {

inline constexpr uint8_t KeyKindData = 0;
inline constexpr uint8_t KeyKindHeader = 1;
inline constexpr int EncryptionHeaderSize = 12;

// The APPNOTE initial keys.
inline constexpr TSeedKeyRecord DataKeyDefaults{0x12345678u, 0x23456789u, 0x34567890u};
// The engine's own defaults for enciphered headers; an archive with enciphered headers reads back
// only with the same three values.
inline constexpr TSeedKeyRecord HeaderKeyDefaults{0x3A5C1E97u, 0x6D20B4F3u, 0x0E8F7C25u};

// The key sets of one component; a new one starts with both sets at their defaults.
struct TCipherKeys {
  TSeedKeyRecord Data = DataKeyDefaults;
  TSeedKeyRecord Header = HeaderKeyDefaults;
  TSeedKeyRecord DataSeed = DataKeyDefaults;
  TSeedKeyRecord HeaderSeed = HeaderKeyDefaults;

  // Key state whose header seed is seed, the rest at the defaults: what a header codec needs.
  static TCipherKeys ForHeaders(const TSeedKeyRecord& seed) {
    TCipherKeys keys;
    keys.Header = keys.HeaderSeed = seed;
    return keys;
  }
};

// APPNOTE key update of the chosen working set with one plain byte.
void UpdateKeys(TCipherKeys& keys, uint8_t kind, uint8_t plain);
// APPNOTE keystream byte of the data or header set; the keys are not changed.
uint8_t DataKeyByte(const TCipherKeys& keys);
uint8_t HeaderKeyByte(const TCipherKeys& keys);
// Enciphers one byte with the data set.
uint8_t EncryptByte(TCipherKeys& keys, uint8_t plain);
// Enciphers / deciphers count bytes in place with the chosen set; nothing when count <= 0.
void EncryptBuffer(TCipherKeys& keys, uint8_t kind, void* buffer, int64_t count);
void DecryptBuffer(TCipherKeys& keys, uint8_t kind, void* buffer, int64_t count);
// Fills n bytes from the system's secure generator (getrandom); raises std::system_error when it fails.
void FillRandom(uint8_t* p, size_t n);
// Data set := data seed, then every byte of the password fed in order.
void InitKeys(TCipherKeys& keys, const std::string& password);

// The 12-byte encryption header of an entry: 10 random bytes from the system's secure generator,
// then bits 16..23 and 24..31 of check (the entry's CRC-32, or the DOS time's word shifted into
// those bits for an entry written with a data descriptor), all enciphered right after the password
// was fed. Leaves the data set ready for the entry's data.
void MakeEncryptionHeader(TCipherKeys& keys, const std::string& password, uint32_t check,
                          uint8_t header[EncryptionHeaderSize]);

// Checks a stored encryption header: False for an empty password; else InitKeys(password),
// decipher the 12 bytes into result and compare byte 12 with the high byte of dosTime (the local
// header's 16-bit DOS time word) when bit 3 of flags is set, else with the CRC-32's high byte.
// Leaves the data set ready for the entry's data.
bool CheckEncryptionHeader(TCipherKeys& keys, const uint8_t stored[EncryptionHeaderSize],
                           uint8_t result[EncryptionHeaderSize], uint16_t flags, uint32_t crc32,
                           const std::string& password, uint16_t dosTime);

// True for the six AES methods and emZip_V2 (ordinals 0..6).
constexpr bool IsEncrypted(TEncryptionMethod m) {
  return m <= emZip_V2;
}

// Header set := header seed (start of every enciphered header body).
void ResetHeaderKeys(TCipherKeys& keys);
// EncryptBuffer / DecryptBuffer with the header set, no reset.
void EncryptHeaderData(TCipherKeys& keys, void* buffer, int64_t count);
void DecryptHeaderData(TCipherKeys& keys, void* buffer, int64_t count);

// The persistent behind the published SeedDataKeys (kind 0) and SeedHeaderKeys (kind 1) of a
// component: it sets the seed and the working set of its kind in the component's key state.
class TSeedKeys {
 public:
  // Kind 1 selects the header sets, any other value the data sets. Calls ResetKeys. keys must
  // outlive this object (both belong to the same component).
  TSeedKeys(TCipherKeys& keys, uint8_t kind);
  TSeedKeys(const TSeedKeys&) = delete;
  TSeedKeys& operator=(const TSeedKeys&) = delete;

  uint8_t Kind() const { return kind_; }
  // Copies this object's defaults into the working set and the seed of its kind.
  void ResetKeys();

  // The working set of its kind; a value written lasts until that set's next reset from its seed.
  uint32_t GetKey(int index) const;
  void SetKey(int index, uint32_t value);
  uint32_t Key0() const { return GetKey(0); }
  uint32_t Key1() const { return GetKey(1); }
  uint32_t Key2() const { return GetKey(2); }
  void SetKey0(uint32_t v) { SetKey(0, v); }
  void SetKey1(uint32_t v) { SetKey(1, v); }
  void SetKey2(uint32_t v) { SetKey(2, v); }

  // The defaults of this object (DataKeyDefaults or HeaderKeyDefaults after construction). Setting
  // them is how the owner configures the seed: SetDefaults stores the values and calls ResetKeys.
  const TSeedKeyRecord& Defaults() const { return defaults_; }
  void SetDefaults(const TSeedKeyRecord& defaults);

 private:
  TSeedKeyRecord& Working() const;
  TSeedKeyRecord& Seed() const;
  TCipherKeys& keys_;
  uint8_t kind_;
  TSeedKeyRecord defaults_;
};

}  // namespace plm
