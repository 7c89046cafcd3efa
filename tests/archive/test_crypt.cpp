#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/plmCrc.h"
#include "crypto/plmCrypt.h"

namespace plm {
namespace {

// Each test works on key state of its own, as a component does.
class Cipher : public ::testing::Test {
 protected:
  TCipherKeys keys;
};

TEST_F(Cipher, KnownKeysAndRoundTrip) {
  // Keys after feeding "pw" from the APPNOTE initial keys, computed by hand from the APPNOTE rules.
  TSeedKeyRecord k = DataKeyDefaults;
  for (char c : std::string("pw")) {
    k.Key0 = Crc32Byte(static_cast<uint8_t>(c), k.Key0);
    k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
    k.Key2 = Crc32Byte(static_cast<uint8_t>(k.Key1 >> 24), k.Key2);
  }
  InitKeys(keys, "pw");
  EXPECT_EQ(keys.Data, k);

  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  auto enc = data;
  InitKeys(keys, "secret");
  EncryptBuffer(keys, KeyKindData, enc.data(), 600);
  EncryptBuffer(keys, KeyKindData, enc.data() + 600, 400);  // pieces continue the same key stream
  EXPECT_NE(enc, data);
  InitKeys(keys, "secret");
  DecryptBuffer(keys, KeyKindData, enc.data(), static_cast<int64_t>(enc.size()));
  EXPECT_EQ(enc, data);

  // EncryptByte matches EncryptBuffer.
  InitKeys(keys, "x");
  const uint8_t b1 = EncryptByte(keys, 0x41);
  uint8_t b2 = 0x41;
  InitKeys(keys, "x");
  EncryptBuffer(keys, KeyKindData, &b2, 1);
  EXPECT_EQ(b1, b2);
  const TSeedKeyRecord before = keys.Data;
  EncryptBuffer(keys, KeyKindData, &b2, 0);
  DecryptBuffer(keys, KeyKindData, &b2, -3);
  EXPECT_EQ(keys.Data, before);
}

TEST_F(Cipher, PasswordFeed) {
  InitKeys(keys, "");
  EXPECT_EQ(keys.Data, keys.DataSeed);
  EXPECT_EQ(keys.Data, DataKeyDefaults);
  // All 300 characters count: a change in the last one changes the keys.
  std::string long1(300, 'a'), long2 = long1;
  long2[299] = 'b';
  InitKeys(keys, long1);
  const TSeedKeyRecord k1 = keys.Data;
  InitKeys(keys, long2);
  EXPECT_NE(keys.Data, k1);
}

TEST_F(Cipher, EncryptionHeaderChecks) {
  const uint32_t crc = 0xA1B2C3D4;
  uint8_t header[12], plain[12];
  MakeEncryptionHeader(keys, "pw", crc, header);
  const TSeedKeyRecord afterMake = keys.Data;
  EXPECT_TRUE(CheckEncryptionHeader(keys, header, plain, 0, crc, "pw", 0));
  EXPECT_EQ(keys.Data, afterMake);  // ready for the entry's data in both directions
  EXPECT_EQ(plain[10], 0xB2);
  EXPECT_EQ(plain[11], 0xA1);
  EXPECT_FALSE(CheckEncryptionHeader(keys, header, plain, 0, crc, "", 0));
  EXPECT_FALSE(CheckEncryptionHeader(keys, header, plain, 0, crc ^ 0xFF000000, "pw", 0));

  // Flag bit 3: byte 12 is compared with the DOS time's high byte, even when the CRC would match.
  const uint16_t dosTime = 0x7A00;
  MakeEncryptionHeader(keys, "pw", uint32_t{dosTime} << 16, header);
  EXPECT_TRUE(CheckEncryptionHeader(keys, header, plain, 0x0008, 0, "pw", dosTime));
  MakeEncryptionHeader(keys, "pw", crc, header);
  EXPECT_FALSE(CheckEncryptionHeader(keys, header, plain, 0x0008, crc, "pw", 0x1200));
  EXPECT_TRUE(CheckEncryptionHeader(keys, header, plain, 0x0008, 0, "pw", 0xA100));

  // The ten leading bytes come from the secure generator: headers differ from run to run.
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 20; ++i) {
    MakeEncryptionHeader(keys, "pw", crc, header);
    CheckEncryptionHeader(keys, header, plain, 0, crc, "pw", 0);
    seen.insert(std::vector<uint8_t>(plain, plain + 10));
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(Cipher, HeaderKeysRestartFromTheHeaderSeed) {
  const std::string body = "central header body", name = "dir/file.txt";
  auto encipher = [&]() {
    std::string b = body, n = name;
    ResetHeaderKeys(keys);
    EncryptHeaderData(keys, b.data(), static_cast<int64_t>(b.size()));
    EncryptHeaderData(keys, n.data(), static_cast<int64_t>(n.size()));  // the name continues the stream
    return b + n;
  };
  const std::string first = encipher(), second = encipher();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, body + name);

  std::string back = first;
  ResetHeaderKeys(keys);
  DecryptHeaderData(keys, back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, body + name);

  // The data key set is untouched by header work.
  InitKeys(keys, "pw");
  const TSeedKeyRecord data = keys.Data;
  encipher();
  EXPECT_EQ(keys.Data, data);
}

TEST_F(Cipher, SeedKeysObjects) {
  TSeedKeys headerSeed(keys, KeyKindHeader);
  EXPECT_EQ(headerSeed.Kind(), 1);
  EXPECT_EQ(keys.HeaderSeed, HeaderKeyDefaults);
  EXPECT_EQ(headerSeed.Key0(), HeaderKeyDefaults.Key0);

  // A key written through the property changes the working set only, until its next reset.
  headerSeed.SetKey1(0x11111111);
  EXPECT_EQ(keys.Header.Key1, 0x11111111u);
  ResetHeaderKeys(keys);
  EXPECT_EQ(keys.Header, HeaderKeyDefaults);

  // The defaults are the setting: they become the seed for every later reset.
  const TSeedKeyRecord custom{1, 2, 3};
  headerSeed.SetDefaults(custom);
  EXPECT_EQ(keys.HeaderSeed, custom);
  keys.Header = {};
  ResetHeaderKeys(keys);
  EXPECT_EQ(keys.Header, custom);

  // Any kind other than 1 acts as the data kind; the password event changes the seed itself.
  TSeedKeys dataSeed(keys, 7);
  EXPECT_EQ(keys.DataSeed, DataKeyDefaults);
  keys.DataSeed.Key0 ^= 1;
  InitKeys(keys, "");
  EXPECT_EQ(keys.Data.Key0, DataKeyDefaults.Key0 ^ 1);
  EXPECT_EQ(keys.HeaderSeed, custom);
}

TEST(CipherMethods, IsEncrypted) {
  for (int m = emAes1_128; m <= emUnsupported; ++m)
    EXPECT_EQ(IsEncrypted(static_cast<TEncryptionMethod>(m)), m <= 6) << m;
}

}  // namespace
}  // namespace plm
