/*
 * Builds WinZip AES entry encryption from libcrypto primitives and this program's PBKDF2 and
 * HMAC-SHA1. DeriveAesKeys turns a password and salt into a TAesKeys. TAesCtr makes its
 * counter-mode key stream by enciphering counter blocks with AES-ECB. TAesEncryptor and
 * TAesDecryptor each hold keys, a counter and an HMAC: the encryptor enciphers and then MACs,
 * while the decryptor MACs and then deciphers, so the MAC always covers ciphertext. A decryptor's
 * Init must succeed before Decrypt; until then Decrypt throws and CheckMac returns false.
 */
#include "crypto/plmAes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/plmCrypt.h"

namespace plm {

namespace {

// Every libcrypto failure becomes a std::runtime_error whose message starts with "libcrypto: ".
[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("libcrypto: ") + what);
}

void Wipe(std::vector<uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

// Picks the ECB cipher by key length: 16, 24 or 32 bytes give AES-128, 192 or 256, and any other
// length throws. Counter mode is built on top of it in Refill.
const EVP_CIPHER* EcbCipher(size_t keyLength) {
  switch (keyLength) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      throw std::invalid_argument("AES key length");
  }
}

}  // namespace

// Strength 1, 2 or 3 gives 16, 24 or 32 key bytes. The salt lengths below are 8, 12 or 16.
size_t AesKeyLength(uint8_t strength) {
  return strength >= 1 && strength <= 3 ? 8u + 8u * strength : 0;
}
size_t AesSaltLength(uint8_t strength) {
  return strength >= 1 && strength <= 3 ? 4u + 4u * strength : 0;
}

TAesKeys::~TAesKeys() {
  Wipe(Key);
  Wipe(MacKey);
  OPENSSL_cleanse(Verifier.data(), Verifier.size());
}

// The keys held here are wiped before the other object's are taken. Verifier is an array, so it is
// copied.
TAesKeys& TAesKeys::operator=(TAesKeys&& other) noexcept {
  if (this != &other) {
    Wipe(Key);
    Wipe(MacKey);
    Key = std::move(other.Key);
    MacKey = std::move(other.MacKey);
    Verifier = other.Verifier;
  }
  return *this;
}

// Copying is deleted, so a copy has to be made here on purpose.
TAesKeys TAesKeys::Clone() const {
  TAesKeys copy;
  copy.Key = Key;
  copy.MacKey = MacKey;
  copy.Verifier = Verifier;
  return copy;
}

TAesKeys DeriveAesKeys(const std::string& password, std::span<const uint8_t> salt, uint8_t strength) {
  const size_t keyLength = AesKeyLength(strength);
  if (keyLength == 0) throw std::invalid_argument("AES strength");
  // The array is sized for strength 3 (32 + 32 + 2 = 66 bytes). The span uses only what the
  // strength needs: strength 1 takes 16 + 16 + 2 = 34 bytes.
  std::array<uint8_t, 2 * 32 + AesVerifierSize> derived{};  // room for AES-256's
  const std::span<uint8_t> out(derived.data(), 2 * keyLength + AesVerifierSize);
  Pbkdf2HmacSha1(std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()), salt,
                 AesIterations, out);
  TAesKeys keys;
  // The bytes are split in order: AES key, then HMAC key, then the 2-byte verifier. For strength 1
  // these are bytes 0..15, 16..31 and 32..33.
  keys.Key.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keyLength));
  keys.MacKey.assign(out.begin() + static_cast<std::ptrdiff_t>(keyLength),
                     out.begin() + static_cast<std::ptrdiff_t>(2 * keyLength));
  std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(2 * keyLength), AesVerifierSize,
              keys.Verifier.begin());
  OPENSSL_cleanse(derived.data(), derived.size());
  return keys;
}

// ---- AES-CTR ----

// The key stream is made a few hundred blocks at a time: the counters are laid out and enciphered
// with AES-ECB in one call.
struct TAesCtr::Impl {
  // 256 counter blocks of 16 bytes make 4096 bytes of key stream per refill.
  static constexpr size_t kBlocks = 256;
  static constexpr size_t kStream = kBlocks * 16;
  EVP_CIPHER_CTX* ctx = nullptr;
  uint64_t counter = 1;                   // the next block's counter
  std::array<uint8_t, kStream> stream{};  // key stream
  // used == kStream means no stream is left, so the first Apply after construction or Restart
  // refills.
  size_t used = kStream;                  // bytes of stream already used
  ~Impl() {
    OPENSSL_cleanse(stream.data(), stream.size());
    EVP_CIPHER_CTX_free(ctx);
  }
};

TAesCtr::TAesCtr(std::span<const uint8_t> key) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_CIPHER_CTX_new();
  if (impl_->ctx == nullptr) Fail("cipher context");
  if (EVP_EncryptInit_ex(impl_->ctx, EcbCipher(key.size()), nullptr, key.data(), nullptr) != 1)
    Fail("AES key");
  // With padding off, EncryptUpdate returns exactly the 4096 bytes it is given, which Refill
  // checks.
  EVP_CIPHER_CTX_set_padding(impl_->ctx, 0);
}

TAesCtr::~TAesCtr() = default;

void TAesCtr::Restart() {
  impl_->counter = 1;
  // Any key stream left over from the old counters is dropped.
  impl_->used = Impl::kStream;
}

void TAesCtr::Refill() {
  Impl& s = *impl_;
  std::array<uint8_t, Impl::kStream> counters{};
  // Each block holds the counter little-endian in its first 8 bytes, and its last 8 bytes stay
  // zero. Counter 1 gives 01 00 00 …, counter 256 gives 00 01 00 …. Each refill moves the counter
  // on by 256.
  for (size_t b = 0; b < Impl::kBlocks; ++b) {
    uint64_t c = s.counter++;
    for (size_t i = 0; i < 8; ++i, c >>= 8) counters[b * 16 + i] = static_cast<uint8_t>(c);
  }
  int n = 0;
  if (EVP_EncryptUpdate(s.ctx, s.stream.data(), &n, counters.data(), static_cast<int>(counters.size())) !=
          1 ||
      n != static_cast<int>(Impl::kStream))
    Fail("AES");
  s.used = 0;
}

void TAesCtr::Apply(uint8_t* data, size_t count) {
  Impl& s = *impl_;
  // A call can span refills. Asked for 5000 bytes from a fresh state, it uses one 4096-byte
  // stream, refills, then uses 904 bytes, leaving used at 904.
  while (count > 0) {
    if (s.used == Impl::kStream) Refill();
    const size_t n = std::min(count, Impl::kStream - s.used);
    const uint8_t* k = s.stream.data() + s.used;
    for (size_t i = 0; i < n; ++i) data[i] ^= k[i];
    s.used += n;
    data += n;
    count -= n;
  }
}

// ---- entry encryptor / decryptor ----

namespace {

// Returns the salt so that it can be checked inside the constructor's initializer list before the
// keys are derived.
std::span<const uint8_t> CheckedSalt(std::span<const uint8_t> salt, uint8_t strength) {
  if (AesSaltLength(strength) == 0 || salt.size() != AesSaltLength(strength))
    throw std::invalid_argument("AES salt length");
  return salt;
}

std::vector<uint8_t> FreshSalt(uint8_t strength) {
  const size_t n = AesSaltLength(strength);
  if (n == 0) throw std::invalid_argument("AES strength");
  std::vector<uint8_t> salt(n);
  FillRandom(salt.data(), salt.size());
  return salt;
}

}  // namespace

TAesEncryptor::TAesEncryptor(const std::string& password, uint8_t strength)
    : TAesEncryptor(password, strength, FreshSalt(strength)) {}

// The members are built in order: keys_ exists before ctr_ and mac_ are constructed from its key
// bytes.
TAesEncryptor::TAesEncryptor(const std::string& password, uint8_t strength, std::span<const uint8_t> salt)
    : header_(salt.begin(), salt.end()),
      keys_(DeriveAesKeys(password, CheckedSalt(salt, strength), strength)),
      ctr_(keys_.Key),
      mac_(keys_.MacKey) {
  header_.insert(header_.end(), keys_.Verifier.begin(), keys_.Verifier.end());
}

// Encipher first, then MAC, so the MAC covers the ciphertext.
void TAesEncryptor::Encrypt(uint8_t* data, size_t count) {
  ctr_.Apply(data, count);
  mac_.Update(data, count);
}

void TAesEncryptor::Restart() {
  ctr_.Restart();
  mac_.Restart();
}

// Only the first 10 of HMAC-SHA1's 20 bytes are kept.
std::array<uint8_t, AesMacSize> TAesEncryptor::Mac() {
  const auto full = mac_.Final();
  std::array<uint8_t, AesMacSize> out{};
  std::copy_n(full.begin(), AesMacSize, out.begin());
  return out;
}

bool TAesDecryptor::Init(const std::string& password, uint8_t strength, std::span<const uint8_t> salt,
                         std::span<const uint8_t> verifier) {
  // The counter and MAC are cleared first, so after a failed Init, Decrypt throws and CheckMac
  // returns false.
  ctr_.reset();
  mac_.reset();
  // The lengths are checked here so that bad input returns false instead of reaching
  // DeriveAesKeys' exception.
  if (AesKeyLength(strength) == 0 || salt.size() != AesSaltLength(strength) ||
      verifier.size() != AesVerifierSize)
    return false;
  return Init(DeriveAesKeys(password, salt, strength), verifier);
}

bool TAesDecryptor::Init(const TAesKeys& keys, std::span<const uint8_t> verifier) {
  ctr_.reset();
  mac_.reset();
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (verifier.size() != AesVerifierSize ||
      CRYPTO_memcmp(keys.Verifier.data(), verifier.data(), AesVerifierSize) != 0)
    return false;
  // The counter and HMAC are built from this object's own copy of the keys.
  keys_ = keys.Clone();
  ctr_ = std::make_unique<TAesCtr>(keys_.Key);
  mac_ = std::make_unique<THmacSha1>(keys_.MacKey);
  return true;
}

void TAesDecryptor::Decrypt(uint8_t* data, size_t count) {
  if (!ctr_) throw std::logic_error("TAesDecryptor: not initialised");
  // The ciphertext must enter the MAC before it is deciphered in place; reversed, the MAC would
  // cover plaintext.
  mac_->Update(data, count);
  ctr_->Apply(data, count);
}

bool TAesDecryptor::CheckMac(std::span<const uint8_t> stored) {
  if (!mac_ || stored.size() != AesMacSize) return false;
  const auto full = mac_->Final();
  return CRYPTO_memcmp(full.data(), stored.data(), AesMacSize) == 0;
}

}  // namespace plm
