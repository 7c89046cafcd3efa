// TUnZip: one entry, from the overwrite rules to its verdict, and the decoder dispatch.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "codecs/plmEntryDecoder.h"
#include "reader/plmUnZip.h"

namespace plm {

namespace {

bool IsUnixHost(uint16_t versionMadeBy) {
  return (versionMadeBy >> 8) == 3;
}

// A Unix entry that is neither a file nor a folder (a symbolic link, a device, a FIFO): never made.
bool IsSpecialUnixEntry(const TUnZipEntry& e) {
  if (!e.HasCentral || !IsUnixHost(e.VersionMadeBy)) return false;
  const uint32_t type = (e.ExternalAttr >> 16) & S_IFMT;
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// The entry's compressed bytes as the decoders see them: a bounded run of the archive, deciphered
// on the way when a cipher is set.
class TEntrySource {
 public:
  TEntrySource(TArchiveReader& in, int64_t start, uint64_t length) : in_(in), pos_(start), left_(length) {}

  size_t Read(uint8_t* p, size_t max) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, left_));
    if (want == 0) return 0;
    const size_t n = in_.ReadDirect(pos_, p, want);
    pos_ += static_cast<int64_t>(n);
    left_ -= n;
    if (n == 0) left_ = 0;  // the archive ends early: no more input
    if (n > 0 && Decipher) Decipher(p, n);
    return n;
  }
  // Reads what the decoder left, so that a MAC sees every byte.
  bool Drain() {
    uint8_t buffer[16384];
    while (left_ > 0) {
      if (Read(buffer, sizeof buffer) == 0) return false;
    }
    return true;
  }
  uint64_t Left() const { return left_; }

  std::function<void(uint8_t*, size_t)> Decipher;

 private:
  TArchiveReader& in_;
  int64_t pos_;
  uint64_t left_;
};

}  // namespace

bool TUnZip::ReadEncryption(TStream32& /*archive*/, const TUnZipEntry& e) {
  current_ = &e;
  aes_.reset();
  if (IsWinZipAes(e.Encryption)) {
    aesSalt_.assign(AesSaltLength(e.Aes.Strength), 0);
    if (e.PackedSize < aesSalt_.size() + AesVerifierSize + AesMacSize) return false;
    return reader_->ReadAt(e.DataStart, aesSalt_.data(), aesSalt_.size()) &&
           reader_->ReadAt(e.DataStart + static_cast<int64_t>(aesSalt_.size()), aesVerifier_.data(),
                           aesVerifier_.size());
  }
  if (e.PackedSize < EncryptionHeaderSize) return false;
  return reader_->ReadAt(e.DataStart, zipCryptoHeader_.data(), zipCryptoHeader_.size());
}

bool TUnZip::CheckEntryPassword(const std::string& password) {
  if (current_ == nullptr || password.empty()) return false;
  const TUnZipEntry& e = *current_;
  if (IsWinZipAes(e.Encryption)) {
    auto aes = std::make_unique<TAesDecryptor>();
    if (!aes->Init(password, e.Aes.Strength, aesSalt_, aesVerifier_)) return false;
    aes_ = std::move(aes);
    return true;
  }
  uint8_t result[EncryptionHeaderSize];
  return CheckEncryptionHeader(zipCryptoHeader_.data(), result, e.Flags, e.Crc32, password,
                               static_cast<uint16_t>(e.DosDateTime));
}

bool TUnZip::ExtractEntry(TStream32& archive, TUnZipEntry& e) {
  const bool isFolder = !FCurrentFile.empty() && FCurrentFile.back() == '/';
  if (!isFolder && IsSpecialUnixEntry(e)) {
    DoError(FCurrentFile, "not a regular file", FCurrentVolume, E_UNSUPPORTEDATTR);
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
    return false;
  }
  if (!CheckOverwrite(isFolder)) {
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
    return false;
  }
  if (isFolder) {
    EntryEncrypted = false;
    ReportVerdict(CreateEntryFolder(), false);
    return true;
  }

  EntryEncrypted = (e.Flags & 1) != 0;
  EntrySkipped = false;
  if (EntryEncrypted) {
    if (e.Encryption == emUnsupported || e.Encryption == emNone) {
      EntrySkipped = true;
      DoError(FCurrentFile, "", FCurrentVolume, E_UNSUPPORTEDENCRYPT);
    } else if (!ReadEncryption(archive, e)) {
      // Too short to hold what its cipher puts in front of the data.
      EntrySkipped = true;
      DoError(FCurrentFile, "", FCurrentVolume, E_READ);
    } else if (!GetEntryPassword()) {
      EntrySkipped = true;
    }
  }
  bool pass = false;
  if (EntrySkipped) {
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
  } else if (auto out = OpenOutputFile()) {
    pass = DecodeData(archive, e, *out) && CommitOutput(*out, e.ExternalAttr, e.VersionMadeBy, e.DosDateTime);
  } else {
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
  }
  current_ = nullptr;
  aes_.reset();
  ReportVerdict(pass, true);
  return pass;
}

bool TUnZip::DecodeData(TStream32& /*archive*/, TUnZipEntry& e, TSafeOutputFile& out) {
  const bool aes = IsWinZipAes(e.Encryption);
  const bool zipCrypto = EntryEncrypted && e.Encryption == emZip_V2;
  int64_t start = e.DataStart;
  uint64_t length = e.PackedSize;
  if (zipCrypto) {
    start += EncryptionHeaderSize;
    length -= EncryptionHeaderSize;
  } else if (aes) {
    start += static_cast<int64_t>(aesSalt_.size() + AesVerifierSize);
    length -= aesSalt_.size() + AesVerifierSize + AesMacSize;
  }
  const uint16_t method = e.RealMethod();
  std::unique_ptr<TEntryDecoder> decoder = MakeEntryDecoder(method, e.Flags, length);
  if (!decoder) {
    DoError(FCurrentFile, "", FCurrentVolume, E_UNSUPPORTEDMETHOD);
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
    return false;
  }
  TEntrySource source(*reader_, start, length);
  if (zipCrypto)
    source.Decipher = [](uint8_t* p, size_t n) { DecryptBuffer(KeyKindData, p, static_cast<int64_t>(n)); };
  if (aes) source.Decipher = [this](uint8_t* p, size_t n) { aes_->Decrypt(p, n); };

  uint32_t crc = 0;  // zlib's form: the final value at every step
  uint64_t produced = 0;
  bool tooLong = false;
  bool writeFailed = false;
  const int64_t runLeftAtStart = ArchiveBytesLeft;
  TDecodeSink sink = [&](const uint8_t* data, size_t n) {
    if (n > e.UnpackedSize - produced) {
      tooLong = true;  // the entry never grows past its stated size
      return false;
    }
    crc = static_cast<uint32_t>(crc32_z(crc, data, n));
    produced += n;
    ArchiveBytesLeft -= static_cast<int64_t>(n);
    if (!out.Write(data, n)) {
      writeFailed = true;
      return false;
    }
    return true;
  };
  TDecodeHooks hooks;
  hooks.Cancel = CancelFlagPtr();
  hooks.Block = [&] {
    DoProgress(static_cast<int64_t>(produced), static_cast<int64_t>(e.UnpackedSize), RunTotal);
  };
  const TDecodeResult result = decoder->Decode([&source](uint8_t* p, size_t n) { return source.Read(p, n); },
                                               sink, e.UnpackedSize, hooks);
  DoProgress(static_cast<int64_t>(produced), static_cast<int64_t>(e.UnpackedSize), RunTotal);
  ArchiveBytesLeft = runLeftAtStart - static_cast<int64_t>(e.UnpackedSize);

  if (writeFailed) {
    DoError(FCurrentFile, "", FCurrentVolume, IsDiskFullError(out.Error()) ? E_DISKFULL : E_WRITE);
    return false;
  }
  if (result != TDecodeResult::Ok && !GetCancel()) {
    if (const int code = decoder->ReportCode()) DoError(FCurrentFile, "", FCurrentVolume, code);
  }
  if (result != TDecodeResult::Ok || tooLong || produced != e.UnpackedSize || GetCancel()) return false;
  if (aes) {
    uint8_t mac[AesMacSize];
    if (!source.Drain() ||
        !reader_->ReadAt(e.DataStart + static_cast<int64_t>(e.PackedSize - AesMacSize), mac, sizeof mac) ||
        !aes_->CheckMac(mac)) {
      return false;
    }
    // AE-2 stores no CRC: the MAC is the check.
    if (e.Aes.Version == 2) return true;
  }
  return crc == e.Crc32;
}

}  // namespace plm
