// SHA-1's own functions are deprecated in OpenSSL 3 in favour of its generic digests, which copy
// and allocate a context for every HMAC: PBKDF2's thousands of short HMACs need the compression
// function itself. The functions stay in libcrypto; only this file uses them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/plmSha1.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace plm {

namespace {

constexpr size_t kBlock = SHA_CBLOCK;

// The inner and outer hash states of HMAC-SHA1 for one key: SHA-1 after the key's padded block.
struct TKeyStates {
  SHA_CTX Inner;
  SHA_CTX Outer;

  explicit TKeyStates(std::span<const uint8_t> key) {
    uint8_t block[kBlock] = {};
    if (key.size() > kBlock) {
      SHA_CTX c;
      SHA1_Init(&c);
      SHA1_Update(&c, key.data(), key.size());
      SHA1_Final(block, &c);
      OPENSSL_cleanse(&c, sizeof c);
    } else if (!key.empty()) {
      std::memcpy(block, key.data(), key.size());
    }
    uint8_t pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    SHA1_Init(&Inner);
    SHA1_Update(&Inner, pad, kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
    SHA1_Init(&Outer);
    SHA1_Update(&Outer, pad, kBlock);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
  }
  ~TKeyStates() { OPENSSL_cleanse(this, sizeof *this); }
  TKeyStates(const TKeyStates&) = delete;
  TKeyStates& operator=(const TKeyStates&) = delete;

  // The HMAC of what inner has taken since the key's block, into out.
  void Finish(SHA_CTX& inner, uint8_t* out) const {
    uint8_t digest[Sha1DigestSize];
    SHA1_Final(digest, &inner);
    SHA_CTX outer = Outer;
    SHA1_Update(&outer, digest, sizeof digest);
    SHA1_Final(out, &outer);
    OPENSSL_cleanse(digest, sizeof digest);
  }
};

// The digest of a state, big-endian as SHA-1 writes it.
void StoreDigest(const SHA_CTX& c, uint8_t* out) {
  uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  if constexpr (std::endian::native == std::endian::little)
    for (uint32_t& w : h) w = __builtin_bswap32(w);
  std::memcpy(out, h, sizeof h);
}

// A state's chaining words set to those of from: all that a compression reads and writes.
void SetChain(SHA_CTX& c, const SHA_CTX& from) {
  c.h0 = from.h0;
  c.h1 = from.h1;
  c.h2 = from.h2;
  c.h3 = from.h3;
  c.h4 = from.h4;
}

}  // namespace

namespace {

// One output block of PBKDF2 on its way: its running state, the block each compression takes
// (the last HMAC's output in front, SHA-1's padding behind it) and the sum of the HMACs so far.
struct TPbkdf2Lane {
  SHA_CTX State;
  uint8_t Block[kBlock];
  uint8_t Sum[Sha1DigestSize];
  ~TPbkdf2Lane() { OPENSSL_cleanse(this, sizeof *this); }
};

// Output blocks taken together: their chains of compressions do not depend on one another, so the
// processor overlaps one lane's compression with the next one's.
constexpr size_t kLanes = 4;

}  // namespace

void Pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt, unsigned iterations,
                    std::span<uint8_t> out) {
  const TKeyStates key(password);
  // Each round's HMAC hashes a 20-byte message behind the key's block, in and out: the message,
  // SHA-1's padding and the length of both, 84 bytes, fill one block.
  constexpr unsigned kBits = (kBlock + Sha1DigestSize) * 8;
  TPbkdf2Lane lanes[kLanes];
  for (TPbkdf2Lane& lane : lanes) {
    std::memset(lane.Block, 0, sizeof lane.Block);
    lane.Block[Sha1DigestSize] = 0x80;
    lane.Block[kBlock - 2] = static_cast<uint8_t>(kBits >> 8);
    lane.Block[kBlock - 1] = static_cast<uint8_t>(kBits);
  }
  for (uint32_t index = 1; !out.empty();) {
    const size_t count = std::min(kLanes, (out.size() + Sha1DigestSize - 1) / Sha1DigestSize);
    for (size_t l = 0; l < count; ++l, ++index) {
      TPbkdf2Lane& lane = lanes[l];
      lane.State = key.Inner;
      SHA1_Update(&lane.State, salt.data(), salt.size());
      const uint8_t number[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                                 static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
      SHA1_Update(&lane.State, number, sizeof number);
      key.Finish(lane.State, lane.Block);
      std::memcpy(lane.Sum, lane.Block, sizeof lane.Sum);
    }
    for (unsigned round = 1; round < iterations; ++round) {
      for (size_t l = 0; l < count; ++l) {
        TPbkdf2Lane& lane = lanes[l];
        SetChain(lane.State, key.Inner);
        SHA1_Transform(&lane.State, lane.Block);
        StoreDigest(lane.State, lane.Block);
      }
      for (size_t l = 0; l < count; ++l) {
        TPbkdf2Lane& lane = lanes[l];
        SetChain(lane.State, key.Outer);
        SHA1_Transform(&lane.State, lane.Block);
        StoreDigest(lane.State, lane.Block);
        for (size_t i = 0; i < sizeof lane.Sum; ++i) lane.Sum[i] ^= lane.Block[i];
      }
    }
    for (size_t l = 0; l < count; ++l) {
      const size_t n = std::min(out.size(), sizeof lanes[l].Sum);
      std::memcpy(out.data(), lanes[l].Sum, n);
      out = out.subspan(n);
    }
  }
}

struct THmacSha1::Impl {
  explicit Impl(std::span<const uint8_t> key) : Key(key) {}
  ~Impl() { OPENSSL_cleanse(&Running, sizeof Running); }
  const TKeyStates Key;
  SHA_CTX Running;
};

THmacSha1::THmacSha1(std::span<const uint8_t> key) : impl_(std::make_unique<Impl>(key)) {
  Restart();
}

THmacSha1::~THmacSha1() = default;

void THmacSha1::Restart() {
  impl_->Running = impl_->Key.Inner;
}

void THmacSha1::Update(const uint8_t* data, size_t count) {
  if (count > 0) SHA1_Update(&impl_->Running, data, count);
}

std::array<uint8_t, THmacSha1::DigestSize> THmacSha1::Final() {
  std::array<uint8_t, DigestSize> out{};
  impl_->Key.Finish(impl_->Running, out.data());
  return out;
}

}  // namespace plm
