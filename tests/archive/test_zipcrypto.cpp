// The traditional cipher as state of its own: key sets and encryptors that do not share anything
// with each other or with a component's key state, and the write stream of an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "crypto/plmCrypt.h"
#include "crypto/plmZipCrypto.h"
#include "format/plmZipCryptoStreams.h"
#include "streams/plmStreamsMemory.h"

namespace plm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, unsigned salt) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 31 + salt + (i >> 9));
  return d;
}

class ZipCrypto : public ::testing::Test {
 protected:
  TCipherKeys keys;  // a component's key state, for the operations the reader uses
};

// The same bytes as the operations on a component's key state that the reader uses.
TEST_F(ZipCrypto, KeysMatchTheComponentSets) {
  TZipCryptoKeys own(DataKeyDefaults, "pässword");
  InitKeys(keys, "pässword");
  EXPECT_EQ(own.Keys(), keys.Data);

  Bytes a = Pattern(5000, 1), b = a;
  own.Encrypt(a.data(), 1234);
  own.Encrypt(a.data() + 1234, a.size() - 1234);  // pieces continue the stream
  EncryptBuffer(keys, KeyKindData, b.data(), static_cast<int64_t>(b.size()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(own.Keys(), keys.Data);

  TZipCryptoKeys back(DataKeyDefaults, "pässword");
  back.Decrypt(a.data(), a.size());
  EXPECT_EQ(a, Pattern(5000, 1));

  TZipCryptoKeys one(DataKeyDefaults, "x");
  InitKeys(keys, "x");
  EXPECT_EQ(one.KeyByte(), DataKeyByte(keys));
  EXPECT_EQ(one.EncryptByte(0x41), EncryptByte(keys, 0x41));
  EXPECT_EQ(one.Keys(), keys.Data);
}

// An encryption header and the data after it, made by an entry's own encryptor, open with the
// check that the reader uses, and leave the component's key sets as they were.
TEST_F(ZipCrypto, EncryptorWritesWhatTheCheckAccepts) {
  const uint32_t crc = 0xC3D4A1B2;
  const TSeedKeyRecord before = keys.Data;
  TZipCryptoEncryptor e("pw", crc, keys.DataSeed);
  Bytes data = Pattern(3000, 7);
  e.Encrypt(data.data(), data.size());
  EXPECT_EQ(keys.Data, before);

  uint8_t plain[EncryptionHeaderSize];
  ASSERT_TRUE(CheckEncryptionHeader(keys, e.Header().data(), plain, 0, crc, "pw", 0));
  EXPECT_EQ(plain[10], 0xD4);
  EXPECT_EQ(plain[11], 0xC3);
  DecryptBuffer(keys, KeyKindData, data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(data, Pattern(3000, 7));

  // Given leading bytes: the header is exactly the component-state cipher over them.
  const std::array<uint8_t, 10> random{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  TZipCryptoEncryptor fixed("pw", crc, DataKeyDefaults, random);
  uint8_t expected[EncryptionHeaderSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xD4, 0xC3};
  InitKeys(keys, "pw");
  EncryptBuffer(keys, KeyKindData, expected, EncryptionHeaderSize);
  EXPECT_TRUE(std::equal(fixed.Header().begin(), fixed.Header().end(), expected));
  EXPECT_EQ(fixed.Keys(), keys.Data);
}

// The encryptor starts from the data seed's value it was given; a later change of the seed (the
// reader's password event may change it) does not reach an entry already begun.
TEST_F(ZipCrypto, EncryptorKeepsTheSeedItStartedFrom) {
  TSeedKeyRecord seed = keys.DataSeed;
  seed.Key0 ^= 0x55;
  keys.DataSeed = seed;
  const std::array<uint8_t, 10> random{9, 8, 7, 6, 5,
                                       4, 3, 2, 1, 0};  // fixed: the check byte cannot match by chance
  TZipCryptoEncryptor e("pw", 0x12345678, keys.DataSeed, random);
  keys.DataSeed = DataKeyDefaults;
  uint8_t plain[EncryptionHeaderSize];
  EXPECT_FALSE(CheckEncryptionHeader(keys, e.Header().data(), plain, 0, 0x12345678, "pw", 0));
  keys.DataSeed = seed;
  EXPECT_TRUE(CheckEncryptionHeader(keys, e.Header().data(), plain, 0, 0x12345678, "pw", 0));
}

// Restart goes back to the keys right after the header (the fallback to stored data).
TEST_F(ZipCrypto, RestartEnciphersTheDataAgainFromTheHeader) {
  TZipCryptoEncryptor e("pw", 0, DataKeyDefaults);
  Bytes first = Pattern(700, 3), second = first;
  e.Encrypt(first.data(), first.size());
  e.Restart();
  e.Encrypt(second.data(), second.size());
  EXPECT_EQ(first, second);
}

// Two entries enciphered at the same time on two threads give what each gives alone.
TEST_F(ZipCrypto, EntriesEncipherOnTwoThreadsAtOnce) {
  const std::array<uint8_t, 10> random{};
  auto encipher = [&](const std::string& password, unsigned salt) {
    TZipCryptoEncryptor e(password, 0xABCD0000u + salt, DataKeyDefaults, random);
    Bytes data = Pattern(1 << 20, salt);
    for (size_t at = 0; at < data.size(); at += 4096) e.Encrypt(data.data() + at, 4096);
    Bytes all(EncryptionHeaderSize + data.size());
    std::copy(e.Header().begin(), e.Header().end(), all.begin());
    std::copy(data.begin(), data.end(), all.begin() + EncryptionHeaderSize);
    return all;
  };
  const Bytes aloneA = encipher("first", 1), aloneB = encipher("second", 2);
  Bytes a, b;
  std::thread ta([&] { a = encipher("first", 1); });
  std::thread tb([&] { b = encipher("second", 2); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, aloneA);
  EXPECT_EQ(b, aloneB);
}

// The entry cipher writes its header at the output's position and enciphers what the codecs write
// into its stream; size and position are the output's.
TEST_F(ZipCrypto, EntryCipherStreamWritesHeaderAndData) {
  TMemoryStream32 out;
  out.WriteBuffer("LOCAL", 5);
  const uint32_t crc = 0x01020304;
  TZipCryptoEntryCipher cipher(out, "pw", crc, keys.DataSeed);
  cipher.WriteHeader();
  const Bytes data = Pattern(200000, 9);
  cipher.Stream().WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(cipher.Stream().Size(), out.Size());
  EXPECT_EQ(cipher.Stream().Position(), 5 + 12 + 200000);
  ASSERT_EQ(out.Size(), 5 + 12 + 200000);

  const uint8_t* m = out.Memory();
  uint8_t plain[EncryptionHeaderSize];
  ASSERT_TRUE(CheckEncryptionHeader(keys, m + 5, plain, 0, crc, "pw", 0));
  Bytes body(m + 17, m + out.Size());
  DecryptBuffer(keys, KeyKindData, body.data(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(body, data);

  // Cut back and written again after Restart: the same bytes.
  const Bytes firstPass(m + 17, m + out.Size());
  cipher.Stream().SetSize(17);
  cipher.Stream().SetPosition(17);
  cipher.Restart();
  cipher.Stream().WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(Bytes(out.Memory() + 17, out.Memory() + out.Size()), firstPass);
}

}  // namespace
}  // namespace plm
