// HMAC-SHA1 and PBKDF2-HMAC-SHA1 on SHA-1's compression function (OpenSSL's libcrypto). A key's
// inner and outer hash states are made once; after that an HMAC of a 20-byte message is two
// compressions and nothing is allocated, so that PBKDF2's rounds cost what SHA-1 costs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace plm {

inline constexpr size_t Sha1DigestSize = 20;

// PBKDF2 with HMAC-SHA1 (RFC 8018): out is filled with the derived bytes. iterations of 0 count
// as 1.
void Pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt, unsigned iterations,
                    std::span<uint8_t> out);

// HMAC-SHA1 over a run of bytes.
class THmacSha1 {
 public:
  static constexpr size_t DigestSize = Sha1DigestSize;
  explicit THmacSha1(std::span<const uint8_t> key);
  ~THmacSha1();  // wipes the key's states
  THmacSha1(const THmacSha1&) = delete;
  THmacSha1& operator=(const THmacSha1&) = delete;
  void Update(const uint8_t* data, size_t count);
  std::array<uint8_t, DigestSize> Final();
  // Starts over with the same key.
  void Restart();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plm
