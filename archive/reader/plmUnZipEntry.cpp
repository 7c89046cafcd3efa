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

// The entry's compressed bytes as the decoders see them: a bounded run of the archive, deciphered
// on the way when a cipher is set.
class TEntrySource {
 public:
  TEntrySource(const TReadAt& in, int64_t start, uint64_t length) : in_(in), pos_(start), left_(length) {}

  // Fills as much of max as the entry has left, whatever pieces the archive gives it in, so that
  // the decoders see the same pieces on every road.
  size_t Read(uint8_t* p, size_t max) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, left_));
    size_t got = 0;
    while (got < want) {
      const size_t n = in_(pos_, p + got, want - got);
      if (n == 0) {
        left_ = 0;  // the archive ends early: no more input
        break;
      }
      pos_ += static_cast<int64_t>(n);
      left_ -= n;
      got += n;
    }
    if (got > 0 && Decipher) Decipher(p, got);
    return got;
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
  const TReadAt& in_;
  int64_t pos_;
  uint64_t left_;
};

}  // namespace

// A Unix entry that is a symbolic link: never made. (A FIFO or a device entry is extracted as a plain
// file, as every other tool does.)
bool TUnZip::IsLinkEntry(const TUnZipEntry& e) {
  if (!e.HasCentral || !IsUnixHost(e.VersionMadeBy)) return false;
  return ((e.ExternalAttr >> 16) & S_IFMT) == S_IFLNK;
}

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
    const std::optional<bool> checked = AesPasswordCheckedAhead(password, *aes);
    if (checked ? !*checked : !aes->Init(password, e.Aes.Strength, aesSalt_, aesVerifier_)) return false;
    aes_ = std::move(aes);
    return true;
  }
  uint8_t result[EncryptionHeaderSize];
  return CheckEncryptionHeader(FCipherKeys, zipCryptoHeader_.data(), result, e.Flags, e.Crc32, password,
                               static_cast<uint16_t>(e.DosDateTime));
}

bool TUnZip::ExtractEntry(TStream32& archive, TUnZipEntry& e) {
  std::unique_ptr<TUnZipDecodeJob> job = BeginEntry(archive, e);
  if (!job) return false;
  DecodeHere(*job, 0);
  return FinishEntry(std::move(job));
}

std::function<void(uint64_t)> TUnZip::EntryProgress(const TUnZipDecodeJob& job) {
  const int64_t leftAtStart = ArchiveBytesLeft;
  const uint64_t size = job.Entry->UnpackedSize;
  return [this, leftAtStart, size](uint64_t produced) {
    ArchiveBytesLeft = leftAtStart - static_cast<int64_t>(produced);
    DoProgress(static_cast<int64_t>(produced), static_cast<int64_t>(size), RunTotal);
  };
}

void TUnZip::DecodeHere(TUnZipDecodeJob& job, size_t skipBlocks) {
  const TReadAt readAt = [this](int64_t pos, uint8_t* p, size_t n) { return reader_->ReadData(pos, p, n); };
  const int64_t leftAtStart = ArchiveBytesLeft;
  const std::function<void(uint64_t)> report = EntryProgress(job);
  size_t blocks = 0;
  RunDecode(
      job, readAt, [this] { return GetCancel(); },
      [&](uint64_t produced) {
        if (blocks++ >= skipBlocks) report(produced);
      });
  report(job.Produced);
  ArchiveBytesLeft = leftAtStart;
}

std::unique_ptr<TUnZipDecodeJob> TUnZip::BeginEntry(TStream32& archive, TUnZipEntry& e) {
  const bool isFolder = !FCurrentFile.empty() && FCurrentFile.back() == '/';
  if (!isFolder && IsLinkEntry(e)) {
    DoError(FCurrentFile, "symbolic link entry", FCurrentVolume, E_UNSUPPORTEDATTR);
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
    return nullptr;
  }
  if (!CheckOverwrite(isFolder)) {
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
    return nullptr;
  }
  if (isFolder) {
    EntryEncrypted = false;
    const bool made = CreateEntryFolder();
    if (made) RememberFolderTimes(e.DosDateTime, e.Times, e.ExternalAttr, e.VersionMadeBy);
    ReportVerdict(made, false, false);
    return nullptr;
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
    } else {
      BeginPasswordSearch();
      if (!GetEntryPassword()) EntrySkipped = true;
    }
  }
  current_ = nullptr;
  std::unique_ptr<TUnZipDecodeJob> job;
  if (!EntrySkipped) {
    auto out = OpenOutputFile();
    if (out) job = PrepareDecode(e, std::move(out));
  }
  if (!job) {
    aes_.reset();
    SkipEntryData(static_cast<int64_t>(e.UnpackedSize));
    ReportVerdict(false, true, false);
  }
  return job;
}

std::unique_ptr<TUnZipDecodeJob> TUnZip::PrepareDecode(const TUnZipEntry& e,
                                                       std::unique_ptr<TSafeOutputFile> out) {
  auto job = std::make_unique<TUnZipDecodeJob>();
  job->Entry = &e;
  job->CurrentFile = FCurrentFile;
  job->Out = std::move(out);
  job->MakeRoom = MakeRoomInTarget;
  job->ZipCrypto = EntryEncrypted && e.Encryption == emZip_V2;
  // The password check left this reader's data keys ready for the entry's data.
  if (job->ZipCrypto) job->Keys = TZipCryptoKeys(FCipherKeys.Data);
  if (IsWinZipAes(e.Encryption)) job->Aes = std::move(aes_);
  if (!PlaceData(*job, e, aesSalt_.size() + AesVerifierSize)) {
    DoError(FCurrentFile, "", FCurrentVolume, E_UNSUPPORTEDMETHOD);
    return nullptr;
  }
  return job;
}

bool TUnZip::PlaceData(TUnZipDecodeJob& job, const TUnZipEntry& e, size_t aesHeader) {
  job.Start = e.DataStart;
  job.Length = e.PackedSize;
  if (job.ZipCrypto) {
    job.Start += EncryptionHeaderSize;
    job.Length -= EncryptionHeaderSize;
  } else if (job.Aes) {
    job.Start += static_cast<int64_t>(aesHeader);
    job.Length -= aesHeader + AesMacSize;
  }
  job.Decoder = MakeEntryDecoder(e.RealMethod(), e.Flags, job.Length);
  return job.Decoder != nullptr;
}

void TUnZip::RunDecode(TUnZipDecodeJob& job, const TReadAt& readAt, const std::function<bool()>& cancelled,
                       const std::function<void(uint64_t)>& block) {
  const TUnZipEntry& e = *job.Entry;
  try {
    TEntrySource source(readAt, job.Start, job.Length);
    if (job.ZipCrypto) source.Decipher = [&job](uint8_t* p, size_t n) { job.Keys.Decrypt(p, n); };
    if (job.Aes) source.Decipher = [&job](uint8_t* p, size_t n) { job.Aes->Decrypt(p, n); };
    TDecodeSink sink = [&](const uint8_t* data, size_t n) {
      if (n > e.UnpackedSize - job.Produced) {
        job.TooLong = true;  // the entry never grows past its stated size
        return false;
      }
      if (cancelled()) return false;
      job.Crc = static_cast<uint32_t>(crc32_z(job.Crc, data, n));
      job.Produced += n;
      if (!job.Out) {
        job.Memory.insert(job.Memory.end(), data, data + n);
      } else if (!WriteDone(job, job.Out->Write(data, n))) {
        job.WriteFailed = true;
        return false;
      }
      return true;
    };
    TDecodeHooks hooks;
    if (block) hooks.Block = [&] { block(job.Produced); };
    job.Result = job.Decoder->Decode([&source](uint8_t* p, size_t n) { return source.Read(p, n); }, sink,
                                     e.UnpackedSize, hooks);
    if (job.Aes && job.Result == TDecodeResult::Ok) {
      uint8_t mac[AesMacSize];
      const int64_t macAt = e.DataStart + static_cast<int64_t>(e.PackedSize - AesMacSize);
      size_t got = 0;
      while (got < sizeof mac) {
        const size_t n = readAt(macAt + static_cast<int64_t>(got), mac + got, sizeof mac - got);
        if (n == 0) break;
        got += n;
      }
      job.MacOk = source.Drain() && got == sizeof mac && job.Aes->CheckMac(mac);
    }
  } catch (const std::exception&) {
    job.Result = TDecodeResult::DataError;
  }
}

bool TUnZip::WriteDone(TUnZipDecodeJob& job, bool written) {
  if (written) return true;
  return job.MakeRoom && IsDiskFullError(job.Out->Error()) && job.MakeRoom() && job.Out->Retry();
}

bool TUnZip::DataCheckFailed(const TUnZipDecodeJob& job) const {
  const TUnZipEntry& e = *job.Entry;
  // AE-2 stores no CRC: the MAC is the check. A stream that ended cleanly with its CRC right is
  // whole even when fewer bytes came out than the header stated (a damaged size field); more never
  // come out.
  const bool crcOk = (job.Aes && e.Aes.Version == 2) || job.Crc == e.Crc32;
  return job.Result != TDecodeResult::Ok || job.TooLong || !job.MacOk || !crcOk;
}

std::unique_ptr<TUnZipDecodeJob> TUnZip::RetryWithNextPassword(std::unique_ptr<TUnZipDecodeJob> failed) {
  const TUnZipEntry& e = *failed->Entry;
  failed->Out.reset();
  failed.reset();
  RefusePassword();
  std::unique_ptr<TUnZipDecodeJob> job;
  if (ReadEncryption(reader_->Stream(), e) && GetEntryPassword()) {
    if (auto out = OpenOutputFile()) job = PrepareDecode(e, std::move(out));
  }
  current_ = nullptr;
  if (!job) aes_.reset();
  return job;
}

bool TUnZip::FinishEntry(std::unique_ptr<TUnZipDecodeJob> job) {
  const TUnZipEntry& e = *job->Entry;
  FCurrentFile = job->CurrentFile;
  // Data of the traditional cipher that fails its check speaks against the password that opened it
  // (the cipher's quick check lets one wrong password in 256 through): the next candidate is tried,
  // or the user asked again. (A wrong AES password passes its check once in 65,536: a failed MAC
  // is damage.)
  while (job->ZipCrypto && !job->WriteFailed && !GetCancel() && !job->Decoder->ReportCode() &&
         DataCheckFailed(*job)) {
    job = RetryWithNextPassword(std::move(job));
    if (!job) {
      ArchiveBytesLeft -= static_cast<int64_t>(e.UnpackedSize);
      ReportVerdict(false, true, false);
      return false;
    }
    DecodeHere(*job, 0);
  }
  ArchiveBytesLeft -= static_cast<int64_t>(e.UnpackedSize);
  bool pass = false;
  // A failure with a cause of its own is reported with that cause; the check's report (E_CRCERROR) is
  // for data that did not come out right.
  bool checkFailed = false;
  if (job->WriteFailed) {
    ReportWriteFailure(job->Out->Error());
  } else if (job->TooLong && !GetCancel()) {
    DoError(FCurrentFile, "", FCurrentVolume, E_TOOLARGE);
  } else if (const int code =
                 job->Result != TDecodeResult::Ok && !GetCancel() ? job->Decoder->ReportCode() : 0) {
    DoError(FCurrentFile, "", FCurrentVolume, code);
  } else {
    checkFailed = GetCancel() || DataCheckFailed(*job);
    pass = !checkFailed && CommitOutput(*job->Out, e.ExternalAttr, e.VersionMadeBy, e.DosDateTime, e.Times);
  }
  job->Out.reset();
  ReportVerdict(pass, true, checkFailed);
  return pass;
}

}  // namespace plm
