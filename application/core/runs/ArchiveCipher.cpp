/*
 * Compares an existing archive's entries with the set's current encryption and password. The
 * header-key seeds are set before the entries are listed. Each file entry's kind is compared with
 * the kind the set's code maps to. Then Opens reads the start of each chosen encrypted entry's
 * data and checks the password against it.
 */
#include "ArchiveCipher.h"

#include <QFile>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "EngineHooks.h"
#include "crypto/plmAes.h"
#include "crypto/plmZipCrypto.h"
#include "reader/plmUnZip.h"

namespace {

enum class TKind { None, Traditional, Aes, Other };

TKind KindOf(const plm::TUnZipEntry& e) {
  // Bit 0 of the entry's general-purpose flags marks it as encrypted.
  if ((e.Flags & 1) == 0) return TKind::None;
  if (plm::IsWinZipAes(e.Encryption)) return TKind::Aes;
  // Other never equals a set's kind, so such an entry always gives Differs.
  return e.Encryption == plm::emZip_V2 ? TKind::Traditional : TKind::Other;
}

TKind KindOfSet(int encryption) {
  // Codes other than 1 and 2 count as no encryption.
  return encryption == 1 ? TKind::Traditional : encryption == 2 ? TKind::Aes : TKind::None;
}

// The entry's password check: the verifier of an AES entry, the check byte of the traditional
// cipher's header (one wrong password in 256 passes it, so several entries are tried), started from
// the reader's data seed.
bool Opens(QFile& file, const plm::TUnZipEntry& e, const std::string& password,
           const plm::TSeedKeyRecord& dataSeed) {
  if (e.DataStart < 0 || !file.seek(e.DataStart)) return false;
  if (KindOf(e) == TKind::Aes) {
    std::array<uint8_t, 16> saltBytes{};  // the longest salt (256 bits)
    const size_t saltLength = plm::AesSaltLength(e.Aes.Strength);
    // A strength whose salt length is unknown, or longer than the 16-byte buffer, fails the check.
    if (saltLength == 0 || saltLength > saltBytes.size()) return false;
    const std::span<uint8_t> salt(saltBytes.data(), saltLength);
    std::array<uint8_t, plm::AesVerifierSize> verifier{};
    if (file.read(reinterpret_cast<char*>(salt.data()), qint64(salt.size())) != qint64(salt.size()) ||
        file.read(reinterpret_cast<char*>(verifier.data()), qint64(verifier.size())) !=
            qint64(verifier.size()))
      return false;
    const auto decryptor = std::make_unique<plm::TAesDecryptor>();
    return decryptor->Init(password, e.Aes.Strength, salt, verifier);
  }
  std::array<uint8_t, plm::EncryptionHeaderSize> header{};
  if (file.read(reinterpret_cast<char*>(header.data()), qint64(header.size())) != qint64(header.size()))
    return false;
  plm::TZipCryptoKeys keys(dataSeed, password);
  keys.Decrypt(header.data(), header.size());
  // With flag bit 3 set, the CRC is not yet known when the header is written, so the check byte is
  // the high byte of the DOS time; otherwise it is the CRC's top byte.
  const uint8_t check = (e.Flags & 8) != 0 ? uint8_t(e.DosDateTime >> 8) : uint8_t(e.Crc32 >> 24);
  return header.back() == check;
}

}  // namespace

TCipherMatch MatchArchiveCipher(const QString& archive, int encryption, const QString& password) {
  plm::TUnZip reader;
  reader.SeedHeaderKeys.SetDefaults(HeaderKeySeeds());  // before the archive is looked at
  reader.SetArchiveFile(QFile::encodeName(archive).toStdString());
  reader.SetFileSpec({"*.*"});
  const std::vector<plm::TUnZipEntry> entries = reader.List();
  QFile file(archive);
  // An archive that lists no entries, or that cannot be opened, gives Unknown.
  if (entries.empty() || !file.open(QIODevice::ReadOnly)) return TCipherMatch::Unknown;
  const TKind kind = KindOfSet(encryption);
  std::vector<const plm::TUnZipEntry*> encrypted;
  for (const plm::TUnZipEntry& e : entries) {
    // Folders and empty files are stored without encryption whatever the setting.
    if (e.IsFolder() || e.UnpackedSize == 0) continue;
    if (KindOf(e) != kind) return TCipherMatch::Differs;
    // For an unencrypted set nothing is collected, so the loop below does not run and the result
    // is Matches.
    if (kind != TKind::None) encrypted.push_back(&e);
  }
  constexpr size_t kEnds = 32;
  std::string bytes = password.toStdString();
  TCipherMatch match = TCipherMatch::Matches;
  for (size_t i = 0; i < encrypted.size() && match == TCipherMatch::Matches; ++i) {
    // With more than 64 encrypted entries, the index jumps after the first 32. For example, with
    // 100 entries it checks 0..31, then 68..99, and it stops at the first Differs.
    if (encrypted.size() > 2 * kEnds && i == kEnds) i = encrypted.size() - kEnds;
    if (!Opens(file, *encrypted[i], bytes, reader.SeedDataKeys.Defaults())) match = TCipherMatch::Differs;
  }
  // Overwrites this copy of the password before returning.
  std::fill(bytes.begin(), bytes.end(), '\0');
  return match;
}
