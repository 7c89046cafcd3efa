// WinZip AES pieces: key derivation against RFC 6070's vectors and OpenSSL's PBKDF2, and with HMAC
// against Python's hashlib and hmac, the counter-mode
// key stream against the openssl tool's AES-ECB of the counter blocks, the entry cipher round
// trip with its failure results, and the writer's refusal of PKWARE strong encryption.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/plmAes.h"
#include "format/plmAesStreams.h"
#include "streams/plmStreamsMemory.h"
#include "toolRun.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

// Spells each byte as two lowercase digits, high nibble first, so 0xAB becomes "ab"; lowercase
// matches the expected strings here and what Python's hex() and hexdigest() print.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
// Lets vectors, arrays and the key and MAC containers print alike through their data() and size().
template <typename C>
std::string Hex(const C& c) {
  return Hex(c.data(), c.size());
}

// The output of a python3 snippet, without its line end.
std::string Python(const std::string& code, const std::vector<std::string>& args) {
  // Each argument is shell-quoted on its own, so a password with spaces or non-ASCII bytes reaches
  // the snippet as one sys.argv entry.
  std::string cmd = Python3() + " -c " + ShellQuote(code);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  ToolResult r = RunTool(cmd);
  // A failed run is recorded as a test failure but the output is still returned, so the caller's
  // comparison fails too and shows what Python printed; the line end that print adds is then
  // stripped so the text can equal a bare hex string.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
  return r.output;
}

// Deterministic test bytes: i * 131 plus the seed, cut to a byte, with i >> 9 added so the
// sequence shifts by one every 512 bytes instead of repeating every 256; with seed 7 the first
// bytes are 7 and 138, and byte 512 is 8.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 9));
  return v;
}

}  // namespace

// Runs the library's PBKDF2-HMAC-SHA1 over the raw bytes of the strings, zero bytes included, and
// fills exactly length output bytes.
std::vector<uint8_t> Derive(const std::string& password, const std::string& salt, unsigned iterations,
                            size_t length) {
  std::vector<uint8_t> out(length);
  Pbkdf2HmacSha1(std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()),
                 std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()), iterations, out);
  return out;
}

TEST(Aes, Pbkdf2MatchesRfc6070Vectors) {
  using namespace std::string_literals;
  // The cases with embedded zeros use std::string literals (the s suffix) so the bytes after each
  // zero stay part of password and salt; a plain character pointer would end at the first zero.
  const struct {
    std::string password, salt;
    unsigned iterations;
    size_t length;
    const char* expected;
  } cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word"s, "sa\0lt"s, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    // The expected digest names the failing vector in the trace.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Hex(Derive(c.password, c.salt, c.iterations, c.length)), c.expected);
  }
}

TEST(Aes, Pbkdf2MatchesOpenSslAcrossKeyBlockAndOutputBoundaries) {
  // Passwords around HMAC's 64-byte block (a longer one is hashed first), salts that fill a
  // block or more, outputs ending inside the second and past the fourth digest.
  for (size_t passwordLength : {0u, 1u, 63u, 64u, 65u, 200u}) {
    for (size_t saltLength : {0u, 16u, 55u, 60u, 100u}) {
      for (unsigned iterations : {1u, 2u, 1000u}) {
        for (size_t length : {1u, 21u, 66u}) {
          SCOPED_TRACE(std::to_string(passwordLength) + "/" + std::to_string(saltLength) + "/" +
                       std::to_string(iterations) + "/" + std::to_string(length));
          const std::vector<uint8_t> p = Pattern(passwordLength, 7);
          const std::vector<uint8_t> salt = Pattern(saltLength, 11);
          // Going through std::string keeps the zero bytes Pattern can produce, and length 0
          // passes an empty password.
          const std::string password(p.begin(), p.end());
          std::vector<uint8_t> expected(length);
          // PKCS5_PBKDF2_HMAC returns 1 on success; the assertion stops the case before an
          // unfilled buffer is compared.
          ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                      static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                                      static_cast<int>(length), expected.data()),
                    1);
          EXPECT_EQ(Hex(Derive(password, std::string(salt.begin(), salt.end()), iterations, length)),
                    Hex(expected));
        }
      }
    }
  }
}

TEST(Aes, KeyDerivationMatchesPythonPbkdf2ForEveryStrength) {
  const std::vector<uint8_t> salt16 = Pattern(16, 5);
  for (uint8_t strength = 1; strength <= 3; ++strength) {
    SCOPED_TRACE(int(strength));
    // WinZip AES takes the encryption key, the MAC key and a 2-byte verifier from one
    // PBKDF2-HMAC-SHA1 run of 1000 iterations, so Python is asked for 2 * keyLength + 2 bytes; for
    // strength 2 that is 24 + 24 + 2 = 50.
    const size_t keyLength = AesKeyLength(strength);
    // Only the first AesSaltLength bytes of the 16-byte pattern form the salt: 8 for strength 1,
    // 16 for strength 3.
    const std::span<const uint8_t> salt(salt16.data(), AesSaltLength(strength));
    const std::string password = "pässword 1";  // UTF-8 bytes as they are
    const TAesKeys k = DeriveAesKeys(password, salt, strength);
    const std::string expected = Python(
        "import sys,hashlib\n"
        "print(hashlib.pbkdf2_hmac('sha1',sys.argv[1].encode(),bytes.fromhex(sys.argv[2]),1000,int(sys.argv["
        "3])).hex())",
        {password, Hex(salt.data(), salt.size()), std::to_string(2 * keyLength + 2)});
    // Joining Key, MacKey and Verifier in this order checks that DeriveAesKeys splits the single
    // PBKDF2 output in that same order.
    EXPECT_EQ(Hex(k.Key) + Hex(k.MacKey) + Hex(k.Verifier), expected);
  }
  EXPECT_EQ(AesSaltLength(1), 8u);
  EXPECT_EQ(AesSaltLength(3), 16u);
  EXPECT_EQ(AesKeyLength(2), 24u);
  // An unknown strength gives length 0 from AesKeyLength rather than an exception, while
  // DeriveAesKeys rejects strength 0 with std::invalid_argument.
  EXPECT_EQ(AesKeyLength(4), 0u);
  EXPECT_THROW(DeriveAesKeys("x", salt16, 0), std::invalid_argument);
}

TEST(Aes, HmacSha1MatchesPythonAcrossPiecesAndRestart) {
  const std::vector<uint8_t> key = Pattern(20, 9);
  const std::vector<uint8_t> msg = Pattern(5000, 1);
  THmacSha1 h(key);
  // The message goes in as 3 bytes, an empty update and the rest, so a zero-length Update must
  // change nothing and the 5000 bytes cross the 64-byte HMAC blocks at uneven offsets.
  h.Update(msg.data(), 3);
  h.Update(msg.data() + 3, 0);
  h.Update(msg.data() + 3, msg.size() - 3);
  const std::string expected = Python(
      "import sys,hmac\n"
      "print(hmac.new(bytes.fromhex(sys.argv[1]),bytes.fromhex(sys.argv[2]),'sha1').hexdigest())",
      {Hex(key), Hex(msg)});
  EXPECT_EQ(Hex(h.Final()), expected);
  // Restart must return to the keyed starting state without the key being given again, since the
  // same message must then give the same MAC.
  h.Restart();
  h.Update(msg.data(), msg.size());
  EXPECT_EQ(Hex(h.Final()), expected);
}

TEST(Aes, CounterModeKeyStreamIsAesOfLittleEndianCountersFromOne) {
  // 300 blocks cross the cipher's internal refill of 256 blocks; the counters are 1..300 as
  // little-endian numbers in the first 8 bytes of each block.
  const std::vector<uint8_t> key = Pattern(32, 3);
  constexpr size_t kBlocks = 300;
  // Only bytes 0 and 1 of each block are set because counters up to 300 fit in two bytes; block b
  // holds b + 1, so the last block starts 0x2C, 0x01 and its other 14 bytes stay zero.
  std::vector<uint8_t> counters(kBlocks * 16, 0);
  for (size_t b = 0; b < kBlocks; ++b) {
    counters[b * 16] = static_cast<uint8_t>((b + 1) & 0xFF);
    counters[b * 16 + 1] = static_cast<uint8_t>((b + 1) >> 8);
  }
  TempDir dir;
  WriteFileBytes(dir.path() / "ctr.bin", counters);
  // ECB with -nopad enciphers each 16-byte counter block on its own, which is exactly the
  // counter-mode key stream; -K takes the 32-byte AES-256 key in hex.
  const ToolResult r = RunTool("openssl enc -aes-256-ecb -nopad -K " + Hex(key) + " -in " +
                               ShellQuote((dir.path() / "ctr.bin").string()) + " -out " +
                               ShellQuote((dir.path() / "ks.bin").string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const Bytes keyStream = ReadFileBytes(dir.path() / "ks.bin");
  ASSERT_EQ(keyStream.size(), counters.size());

  // Zeros in uneven pieces give the key stream itself; a second pass after Restart deciphers.
  std::vector<uint8_t> data(keyStream.size(), 0);
  TAesCtr ctr(key);
  size_t at = 0;
  // The pieces 1, 15, 17 and 4000 sum to 4033 bytes and leave 767 for the last call, so the cipher
  // must carry its place inside a block, and across its refill, from one call to the next.
  for (size_t piece : {1u, 15u, 17u, 4000u}) {
    ctr.Apply(data.data() + at, piece);
    at += piece;
  }
  ctr.Apply(data.data() + at, data.size() - at);
  EXPECT_EQ(data, keyStream);
  // After Restart the counter begins again at 1, so XORing the same key stream into the ciphertext
  // brings back the zeros.
  ctr.Restart();
  ctr.Apply(data.data(), data.size());
  EXPECT_EQ(data, std::vector<uint8_t>(data.size(), 0));
}

TEST(Aes, EntryRoundTripAndFailures) {
  struct Case {
    uint8_t strength;
    size_t size;
  } cases[] = {{1, 0}, {1, 1}, {2, 16}, {3, 65536 + 7}, {3, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.strength) + "/" + std::to_string(c.size));
    const std::vector<uint8_t> plain = Pattern(c.size, c.strength);
    TMemoryStream32 entry;
    // Each entry is laid out as the header (salt, then verifier), the ciphertext and the MAC, the
    // order AesDecryptEntry reads back.
    TAesEncryptor enc("secret", c.strength);
    ASSERT_EQ(enc.Header().size(), AesSaltLength(c.strength) + AesVerifierSize);
    entry.WriteBuffer(enc.Header().data(), static_cast<int64_t>(enc.Header().size()));
    // A false start, as the writer's fallback to stored data makes one.
    std::vector<uint8_t> junk(100, 0x55);
    enc.Encrypt(junk.data(), junk.size());
    // Restart must reset both the counter and the MAC; otherwise the junk pass would shift the key
    // stream or enter the MAC, and the round trip below would fail.
    enc.Restart();
    std::vector<uint8_t> data = plain;
    enc.Encrypt(data.data(), data.size());
    // An empty entry has empty ciphertext, so a difference is only looked for when there are
    // bytes.
    if (c.size > 0) {
      EXPECT_NE(data, plain);
    }
    entry.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    const auto mac = enc.Mac();
    entry.WriteBuffer(mac.data(), static_cast<int64_t>(mac.size()));
    // packed is salt + verifier + data + MAC, the size the decryptor is told the entry has.
    const auto packed = static_cast<uint64_t>(entry.Size());

    // Each call rewinds the entry and empties out, so nothing from an earlier call leaks into the
    // next check.
    auto decrypt = [&](const std::string& password, uint64_t size, std::vector<uint8_t>& out) {
      out.clear();
      entry.SetPosition(0);
      return AesDecryptEntry(entry, size, c.strength, password, [&](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
      });
    };
    std::vector<uint8_t> out;
    EXPECT_EQ(decrypt("secret", packed, out), TAesDecryptResult::Ok);
    EXPECT_EQ(out, plain);
    // A password differing only in case is caught by the verifier.
    EXPECT_EQ(decrypt("Secret", packed, out), TAesDecryptResult::WrongPassword);
    // Claiming one byte more than the stream holds must end in ShortData, not a read past the end.
    EXPECT_EQ(decrypt("secret", packed + 1, out), TAesDecryptResult::ShortData);
    // A size of salt + 11 leaves too little for the verifier and MAC, even for an empty entry.
    EXPECT_EQ(decrypt("secret", AesSaltLength(c.strength) + 11, out), TAesDecryptResult::ShortData);
    // One flipped bit of ciphertext (or of the MAC) fails the MAC.
    uint8_t b = 0;
    // With data, the flipped byte is the last ciphertext byte, just before the MAC; for an empty
    // entry it is the last MAC byte. For strength 1 and size 1, packed - (MAC + 1) lands at offset
    // salt + verifier, the only ciphertext byte.
    const auto flip = static_cast<int64_t>(packed - (c.size > 0 ? AesMacSize + 1 : 1));
    entry.SetPosition(flip);
    entry.ReadBuffer(&b, 1);
    b ^= 1;
    entry.SetPosition(flip);
    entry.WriteBuffer(&b, 1);
    EXPECT_EQ(decrypt("secret", packed, out), TAesDecryptResult::BadMac);
  }
}

// A sink that returns false must stop AesDecryptEntry with SinkFailed even though data and MAC are
// intact.
TEST(Aes, SinkRefusalStopsTheDecryption) {
  TAesEncryptor enc("pw", 1);
  TMemoryStream32 entry;
  entry.WriteBuffer(enc.Header().data(), static_cast<int64_t>(enc.Header().size()));
  std::vector<uint8_t> data(10, 1);
  enc.Encrypt(data.data(), data.size());
  entry.WriteBuffer(data.data(), 10);
  const auto mac = enc.Mac();
  entry.WriteBuffer(mac.data(), AesMacSize);
  entry.SetPosition(0);
  EXPECT_EQ(AesDecryptEntry(entry, static_cast<uint64_t>(entry.Size()), 1, "pw",
                            [](const uint8_t*, size_t) { return false; }),
            TAesDecryptResult::SinkFailed);
}

TEST(Aes, MethodMapping) {
  EXPECT_TRUE(IsWinZipAes(emAes1_128) && IsWinZipAes(emAes2_256));
  EXPECT_FALSE(IsWinZipAes(emZip_V2) || IsWinZipAes(emPkAes1_128) || IsWinZipAes(emNone));
  // Strength follows the key size (128 gives 1, 192 gives 2, 256 gives 3) and the vendor version
  // follows the digit after "Aes" in the method name, each independent of the other.
  EXPECT_EQ(AesStrength(emAes1_128), 1);
  EXPECT_EQ(AesStrength(emAes2_192), 2);
  EXPECT_EQ(AesStrength(emAes2_256), 3);
  EXPECT_EQ(AesVendorVersion(emAes1_256), 1);
  EXPECT_EQ(AesVendorVersion(emAes2_128), 2);
  // The loop relies on the method values running contiguously from emPkAes1_128 to emPkAes2_256;
  // each must be refused for writing.
  for (int m = emPkAes1_128; m <= emPkAes2_256; ++m) EXPECT_FALSE(IsWritableEncryption(TEncryptionMethod(m)));
  EXPECT_FALSE(IsWritableEncryption(emUnsupported));
}

TEST(Aes, WriterRefusesStrongEncryptionItCannotWrite) {
  TempDir dir;
  WriteFileText(dir.path() / "src" / "a.txt", "some text");
  const fs::path zip = dir.path() / "out.zip";
  std::vector<int> errors;
  TZip z;
  SetUpWriter(z, dir.path() / "src", zip, errors);
  z.SetPassword("pw");
  z.SetEncryptionMethod(emPkAes2_128);
  // The refusal reports E_UNSUPPORTEDENCRYPT once, writes no archive and counts 0 entries, yet
  // leaves the chosen method in place rather than switching to another.
  EXPECT_EQ(z.Compress(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_UNSUPPORTEDENCRYPT});
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(z.EncryptionMethod(), emPkAes2_128);
  // A WinZip AES choice stays as chosen.
  errors.clear();
  // The same writer and source: with a WinZip AES method the one file is written and nothing is
  // reported.
  z.SetEncryptionMethod(emAes2_128);
  EXPECT_EQ(z.Compress(), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(z.EncryptionMethod(), emAes2_128);
}
