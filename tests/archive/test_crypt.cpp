#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "EngineKeysTest.h"
#include "base/plmCrc.h"
#include "crypto/plmCrypt.h"

namespace plm {
namespace {

class Cipher : public test::EngineKeysTest {};

TEST_F(Cipher, KnownKeysAndRoundTrip) {
  // Keys after feeding "pw" from the APPNOTE initial keys, computed by hand from the APPNOTE rules.
  TSeedKeyRecord k = DataKeyDefaults;
  for (char c : std::string("pw")) {
    k.Key0 = Crc32Byte(static_cast<uint8_t>(c), k.Key0);
    k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
    k.Key2 = Crc32Byte(static_cast<uint8_t>(k.Key1 >> 24), k.Key2);
  }
  InitKeys("pw");
  EXPECT_EQ(DataKeys(), k);

  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  auto enc = data;
  InitKeys("secret");
  EncryptBuffer(KeyKindData, enc.data(), 600);
  EncryptBuffer(KeyKindData, enc.data() + 600, 400);  // pieces continue the same key stream
  EXPECT_NE(enc, data);
  InitKeys("secret");
  DecryptBuffer(KeyKindData, enc.data(), static_cast<int64_t>(enc.size()));
  EXPECT_EQ(enc, data);

  // EncryptByte matches EncryptBuffer.
  InitKeys("x");
  const uint8_t b1 = EncryptByte(0x41);
  uint8_t b2 = 0x41;
  InitKeys("x");
  EncryptBuffer(KeyKindData, &b2, 1);
  EXPECT_EQ(b1, b2);
  const TSeedKeyRecord before = DataKeys();
  EncryptBuffer(KeyKindData, &b2, 0);
  DecryptBuffer(KeyKindData, &b2, -3);
  EXPECT_EQ(DataKeys(), before);
}

TEST_F(Cipher, PasswordFeed) {
  InitKeys("");
  EXPECT_EQ(DataKeys(), DataSeed());
  EXPECT_EQ(DataKeys(), DataKeyDefaults);
  // All 300 characters count: a change in the last one changes the keys.
  std::string long1(300, 'a'), long2 = long1;
  long2[299] = 'b';
  InitKeys(long1);
  const TSeedKeyRecord k1 = DataKeys();
  InitKeys(long2);
  EXPECT_NE(DataKeys(), k1);
}

TEST_F(Cipher, EncryptionHeaderChecks) {
  const uint32_t crc = 0xA1B2C3D4;
  uint8_t header[12], plain[12];
  MakeEncryptionHeader("pw", crc, header);
  const TSeedKeyRecord afterMake = DataKeys();
  EXPECT_TRUE(CheckEncryptionHeader(header, plain, 0, crc, "pw", 0));
  EXPECT_EQ(DataKeys(), afterMake);  // ready for the entry's data in both directions
  EXPECT_EQ(plain[10], 0xB2);
  EXPECT_EQ(plain[11], 0xA1);
  EXPECT_FALSE(CheckEncryptionHeader(header, plain, 0, crc, "", 0));
  EXPECT_FALSE(CheckEncryptionHeader(header, plain, 0, crc ^ 0xFF000000, "pw", 0));

  // Flag bit 3: byte 12 is compared with the DOS time's high byte, even when the CRC would match.
  const uint16_t dosTime = 0x7A00;
  MakeEncryptionHeader("pw", uint32_t{dosTime} << 16, header);
  EXPECT_TRUE(CheckEncryptionHeader(header, plain, 0x0008, 0, "pw", dosTime));
  MakeEncryptionHeader("pw", crc, header);
  EXPECT_FALSE(CheckEncryptionHeader(header, plain, 0x0008, crc, "pw", 0x1200));
  EXPECT_TRUE(CheckEncryptionHeader(header, plain, 0x0008, 0, "pw", 0xA100));

  // The ten leading bytes come from the secure generator: headers differ from run to run.
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 20; ++i) {
    MakeEncryptionHeader("pw", crc, header);
    CheckEncryptionHeader(header, plain, 0, crc, "pw", 0);
    seen.insert(std::vector<uint8_t>(plain, plain + 10));
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(Cipher, HeaderKeysRestartFromTheHeaderSeed) {
  const std::string body = "central header body", name = "dir/file.txt";
  auto encipher = [&]() {
    std::string b = body, n = name;
    ResetHeaderKeys();
    EncryptHeaderData(b.data(), static_cast<int64_t>(b.size()));
    EncryptHeaderData(n.data(), static_cast<int64_t>(n.size()));  // the name continues the stream
    return b + n;
  };
  const std::string first = encipher(), second = encipher();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, body + name);

  std::string back = first;
  ResetHeaderKeys();
  DecryptHeaderData(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, body + name);

  // The data key set is untouched by header work.
  InitKeys("pw");
  const TSeedKeyRecord data = DataKeys();
  encipher();
  EXPECT_EQ(DataKeys(), data);
}

TEST_F(Cipher, SeedKeysObjects) {
  TSeedKeys headerSeed(KeyKindHeader);
  EXPECT_EQ(headerSeed.Kind(), 1);
  EXPECT_EQ(HeaderSeed(), HeaderKeyDefaults);
  EXPECT_EQ(headerSeed.Key0(), HeaderKeyDefaults.Key0);

  // A key written through the property changes the working set only, until its next reset.
  headerSeed.SetKey1(0x11111111);
  EXPECT_EQ(HeaderKeys().Key1, 0x11111111u);
  ResetHeaderKeys();
  EXPECT_EQ(HeaderKeys(), HeaderKeyDefaults);

  // The defaults are the setting: they become the seed for every later reset.
  const TSeedKeyRecord custom{1, 2, 3};
  headerSeed.SetDefaults(custom);
  EXPECT_EQ(HeaderSeed(), custom);
  HeaderKeys() = {};
  ResetHeaderKeys();
  EXPECT_EQ(HeaderKeys(), custom);

  // Any kind other than 1 acts as the data kind; the password event changes the seed itself.
  TSeedKeys dataSeed(7);
  EXPECT_EQ(DataSeed(), DataKeyDefaults);
  DataSeed().Key0 ^= 1;
  InitKeys("");
  EXPECT_EQ(DataKeys().Key0, DataKeyDefaults.Key0 ^ 1);
  EXPECT_EQ(HeaderSeed(), custom);
}

TEST(CipherMethods, IsEncrypted) {
  for (int m = emAes1_128; m <= emUnsupported; ++m)
    EXPECT_EQ(IsEncrypted(static_cast<TEncryptionMethod>(m)), m <= 6) << m;
}

}  // namespace
}  // namespace plm
