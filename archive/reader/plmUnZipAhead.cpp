// TUnZip on several threads: entries decoded ahead of their turn (plmDecodeAhead.h), while the
// calling thread goes through the entries exactly as on one thread.
//
// At each entry's turn the calling thread raises its events (OnBegin, OnRenameFile, OnFileExists,
// OnGetPassword), opens its output as usual (the password search of an AES entry that a thread has
// begun takes that thread's verdicts and keys for the passwords it tried, rather than derive them
// again), and then:
//   - when a thread has started to decode the entry ahead with what the turn decided (the same
//     password), it raises that decoding's progress reports as they come, the ones a decoding on
//     this thread would have raised, and takes its result: bytes in memory are written to the
//     output, a temporary file of the extraction folder is moved in its place;
//   - otherwise (none started yet, a different password, a decoding that could not write) it
//     decodes the entry itself, without raising again the progress reports raised already.
// Entries that the turn leaves out (skipped, excluded, refused) have their decoding stopped and
// dropped. What is decoded ahead is held in memory or in temporary files of the extraction
// folder within a fixed budget, and never becomes a file before its turn.
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/plmPaths.h"
#include "reader/plmDecodeAhead.h"
#include "reader/plmUnZip.h"
#include "streams/plmStreamsFile.h"

namespace plm {

namespace {

void WipeText(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// An entry decoded ahead: a copy of the entry (the list lets it go once its turn is over, while a
// dropped decoding may still be ending), its decoding, and the passwords it may try (in the order a
// turn tries them), wiped when it goes.
struct TUnZipAheadJob : TAheadJob {
  TUnZipAheadJob(size_t index, const TUnZipEntry& entry, bool inMemory)
      : TAheadJob(index, entry.UnpackedSize, inMemory), Entry(entry) {
    Decode.Entry = &Entry;
  }
  ~TUnZipAheadJob() override {
    for (std::string& p : Passwords) WipeText(p);
    WipeText(Password);
  }

  const TUnZipEntry Entry;
  TUnZipDecodeJob Decode;
  std::vector<std::string> Passwords;
  std::string Password;   // the one that opened the entry
  TSeedKeyRecord Seed{};  // the traditional cipher's data seed when the job was made
  bool Usable = false;    // decoded into its output, for better or worse
  // An AES entry's search: the salt and verifier read, the passwords judged (the first Judged of
  // Passwords: each wrong but the one that opened the entry), and the keys of the one that did.
  std::vector<uint8_t> AesSalt;
  std::array<uint8_t, AesVerifierSize> AesVerifier{};
  size_t Judged = 0;
  TAesKeys AesKeys;
};

bool ReadAll(const TReadAt& readAt, int64_t pos, uint8_t* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    const size_t n = readAt(pos + static_cast<int64_t>(got), out + got, count - got);
    if (n == 0) return false;
    got += n;
  }
  return true;
}

// Finds the password among the job's that opens its AES entry, as the entry's turn would, and
// keeps what the search found for the turn.
bool OpenAesAhead(TUnZipAheadJob& job, const TReadAt& readAt) {
  const TUnZipEntry& e = *job.Decode.Entry;
  const size_t saltLength = AesSaltLength(e.Aes.Strength);
  if (e.PackedSize < saltLength + AesVerifierSize + AesMacSize) return false;
  job.AesSalt.assign(saltLength, 0);
  if (!ReadAll(readAt, e.DataStart, job.AesSalt.data(), saltLength) ||
      !ReadAll(readAt, e.DataStart + static_cast<int64_t>(saltLength), job.AesVerifier.data(),
               AesVerifierSize)) {
    job.AesSalt.clear();
    return false;
  }
  for (const std::string& p : job.Passwords) {
    if (job.Stop) return false;
    if (!p.empty()) {
      TAesKeys keys = DeriveAesKeys(p, job.AesSalt, e.Aes.Strength);
      auto aes = std::make_unique<TAesDecryptor>();
      if (aes->Init(keys, job.AesVerifier)) {
        job.AesKeys = std::move(keys);
        job.Decode.Aes = std::move(aes);
        job.Password = p;
        ++job.Judged;
        return true;
      }
    }
    ++job.Judged;
  }
  return false;
}

// The same for the traditional cipher, with keys of the job's own.
bool OpenZipCryptoAhead(TUnZipAheadJob& job, const TReadAt& readAt) {
  const TUnZipEntry& e = *job.Decode.Entry;
  uint8_t stored[EncryptionHeaderSize];
  if (e.PackedSize < EncryptionHeaderSize || !ReadAll(readAt, e.DataStart, stored, sizeof stored))
    return false;
  const uint8_t expected = (e.Flags & 0x0008)
                               ? static_cast<uint8_t>(static_cast<uint16_t>(e.DosDateTime) >> 8)
                               : static_cast<uint8_t>(e.Crc32 >> 24);
  for (const std::string& p : job.Passwords) {
    if (p.empty()) continue;
    TZipCryptoKeys keys(job.Seed, p);
    uint8_t header[EncryptionHeaderSize];
    std::memcpy(header, stored, sizeof header);
    keys.Decrypt(header, sizeof header);
    if (header[EncryptionHeaderSize - 1] == expected) {
      job.Decode.Keys = keys;
      job.Decode.ZipCrypto = true;
      job.Password = p;
      return true;
    }
  }
  return false;
}

}  // namespace

unsigned TUnZip::DecodeThreadCount() const {
  if (DecodeThreads != 0) return DecodeThreads;
  return std::clamp(std::thread::hardware_concurrency(), 1u, MaxDecodeThreads);
}

void TUnZip::ExtractEntriesInParallel(TStream32& archive, int fd, unsigned threads) {
  const TReadAt readAtFd = [fd](int64_t pos, uint8_t* p, size_t n) -> size_t {
    for (;;) {
      const ssize_t got = ::pread(fd, p, n, pos);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return 0;
    }
  };
  const TOutputDir& root = RootDir;
  // What entries decoded ahead hold in files of the target stays within the room the target has: a
  // run on several threads restores what a run on one does.
  TAheadLimits limits = kDecodeAheadLimits;
  struct statvfs target {};
  aheadRoom_ = root.IsOpen() && ::fstatvfs(root.Fd(), &target) == 0
                   ? static_cast<uint64_t>(target.f_bavail) * target.f_frsize
                   : limits.DiskBytes;
  limits.DiskBytes = std::min(limits.DiskBytes, aheadRoom_);
  // The run's threads and budget; the pool is stopped (its queued jobs run, each ending at once as
  // dropped, and the running ones end at their next block) before what the jobs read goes.
  TWorkPool pool(threads, TStopRule::FinishQueued, TWorkPool::kNoQueueLimit);
  TAheadBudget budget(limits);
  TDecodeAhead ahead(pool, budget, [this, &readAtFd, &root](TAheadJob& job) {
    RunAhead(job, readAtFd, root, AheadStarted);
    if (AheadEnded) AheadEnded();
  });
  // With every file entry skipped by the overwrite mode nothing is worth decoding ahead.
  const bool worthIt = FConfirmOverwrites || FOverwriteMode == omOverwrite;
  struct TTurns {
    TUnZip& reader;
    ~TTurns() { reader.ahead_ = nullptr; }
  } turns{*this};
  ahead_ = &ahead;
  // Whatever the entry in hand writes or makes in the target, and meets a full target while work
  // ahead holds room in it, goes on once that room is free: as on one thread.
  std::shared_ptr<TAheadJob> decoded;
  MakeRoomInTarget = [this, &ahead, &decoded] { return ReleaseAhead(ahead, decoded.get()); };
  struct TRoom {
    TUnZip& reader;
    ~TRoom() { reader.MakeRoomInTarget = nullptr; }
  } room{*this};
  size_t next = 0;
  for (size_t i = 0;; ++i) {
    turn_ = i;
    DropBefore(i);
    TUnZipEntry* entry = GetCancel() || TargetFull ? nullptr : Entry(i);
    if (entry == nullptr) break;
    TUnZipEntry& e = *entry;
    next = std::max(next, i + 1);
    if (worthIt) ScheduleAhead(ahead, next);
    if (e.DataStart < 0 && !LocateEntryData(e)) continue;
    if (!SelectEntry(e)) continue;
    std::unique_ptr<TUnZipDecodeJob> job = BeginEntry(archive, e);
    decoded = ahead.Take(i);
    if (!job) {
      if (decoded) decoded->Stop = true;
      decoded.reset();
      continue;
    }
    if (decoded) ++DecodedAhead;
    // What the output still buffers is written while that can be done.
    DecodeAtTurn(*job, decoded.get());
    if (!job->WriteFailed && !WriteDone(*job, job->Out->Retry())) job->WriteFailed = true;
    if (decoded) decoded->Stop = true;
    decoded.reset();
    FinishEntry(std::move(job));
  }
  ahead.DropAll();
}

void TUnZip::ScheduleAhead(TDecodeAhead& ahead, size_t& next) {
  if (!ahead.Hungry()) return;
  struct TStart {
    TDecodeAhead& ahead;
    ~TStart() { ahead.Start(); }
  } start{ahead};
  for (; Entry(next) != nullptr; ++next) {
    const TUnZipEntry& e = *Entry(next);
    const bool encrypted = (e.Flags & 1) != 0;
    if (e.IsFolder() || IsLinkEntry(e) || e.UnpackedSize == 0 || e.DataStart < 0) continue;
    if (encrypted && e.Encryption == emUnsupported) continue;
    // An entry whose password is still to be asked waits for its turn, and the entries after it
    // wait with it: once it is known, they are decoded with it.
    if (encrypted && FPassword.empty() && FPasswords.empty()) return;
    const bool inMemory = e.UnpackedSize <= ahead.Budget().Limits().MemoryEntry;
    if (!ahead.Fits(e.UnpackedSize, inMemory) || (!inMemory && e.UnpackedSize > aheadRoom_)) return;
    auto job = std::make_shared<TUnZipAheadJob>(next, e, inMemory);
    if (encrypted) {
      job->Seed = FCipherKeys.DataSeed;
      if (!FPassword.empty()) job->Passwords.push_back(FPassword);
      job->Passwords.insert(job->Passwords.end(), FPasswords.begin(), FPasswords.end());
    }
    ahead.Add(std::move(job));
    if (AheadQueued) AheadQueued();
  }
}

void TUnZip::RunAhead(TAheadJob& base, const TReadAt& readAt, const TOutputDir& root,
                      const std::function<void()>& started) {
  auto& job = static_cast<TUnZipAheadJob&>(base);
  TUnZipDecodeJob& d = job.Decode;
  const TUnZipEntry& e = *d.Entry;
  size_t aesHeader = 0;
  if (IsWinZipAes(e.Encryption)) {
    if (!OpenAesAhead(job, readAt)) return;
    aesHeader = AesSaltLength(e.Aes.Strength) + AesVerifierSize;
  } else if ((e.Flags & 1) != 0) {
    if (e.Encryption != emZip_V2 || !OpenZipCryptoAhead(job, readAt)) return;
  }
  if (!PlaceData(d, e, aesHeader)) return;
  if (job.InMemory) {
    d.Memory.reserve(static_cast<size_t>(e.UnpackedSize));
  } else {
    d.Out = std::make_unique<TSafeOutputFile>(root, ExtractFileName(e.Name));
    if (!d.Out->IsOpen()) return;
  }
  job.MarkStarted();
  if (started) started();
  RunDecode(
      d, readAt, [&job] { return job.Stop.load(); }, [&job](uint64_t produced) { job.AddBlock(produced); });
  job.Usable = !d.WriteFailed && !job.Stop;
  job.Finish(d.Produced);
}

std::optional<bool> TUnZip::AesPasswordCheckedAhead(const std::string& password, TAesDecryptor& aes) {
  auto* job = ahead_ != nullptr ? static_cast<TUnZipAheadJob*>(ahead_->Begun(turn_)) : nullptr;
  if (job == nullptr) return std::nullopt;
  // Its search ends before its decoding starts, or with the job.
  job->WaitStarted();
  if (job->AesSalt != aesSalt_ || job->AesVerifier != aesVerifier_) return std::nullopt;
  for (size_t k = 0; k < job->Judged; ++k) {
    if (job->Passwords[k] != password) continue;
    return password == job->Password && aes.Init(job->AesKeys, aesVerifier_);
  }
  return std::nullopt;
}

bool TUnZip::ReleaseAhead(TDecodeAhead& ahead, TAheadJob* current) {
  aheadRoom_ = 0;
  bool freed = false;
  const auto release = [&freed](TAheadJob& base) {
    auto& job = static_cast<TUnZipAheadJob&>(base);
    job.Stop = true;
    // A job dropped before it ran made no file.
    if (job.InMemory || job.State == TAheadState::Dropped) return;
    job.FinalCount();  // it ends at its next block
    if (job.Decode.Out) freed = true;
    job.Decode.Out.reset();
  };
  for (const std::shared_ptr<TAheadJob>& job : ahead.DropAll()) release(*job);
  if (current != nullptr) release(*current);
  return freed;
}

void TUnZip::DecodeAtTurn(TUnZipDecodeJob& job, TAheadJob* base) {
  auto* ahead = static_cast<TUnZipAheadJob*>(base);
  if (ahead != nullptr) ahead->WaitStarted();
  // Decoded ahead with another password or seed than the ones the turn settled on: of no use.
  const bool encrypted = job.Aes != nullptr || job.ZipCrypto;
  if (ahead == nullptr || (job.Aes != nullptr) != (ahead->Decode.Aes != nullptr) ||
      job.ZipCrypto != ahead->Decode.ZipCrypto ||
      (encrypted &&
       (ahead->Password != FPassword || (job.ZipCrypto && !(ahead->Seed == FCipherKeys.DataSeed))))) {
    if (ahead != nullptr) ahead->Stop = true;
    DecodeHere(job, 0);
    return;
  }
  const int64_t leftAtStart = ArchiveBytesLeft;
  const std::function<void(uint64_t)> report = EntryProgress(job);
  size_t replayed = 0;
  uint64_t produced = 0;
  while (ahead->WaitBlock(replayed, produced)) {
    report(produced);
    ++replayed;
    if (GetCancel()) {
      // As on one thread: the decoding stops at its next block and reports once more.
      ahead->Stop = true;
      report(produced);
      job.Result = TDecodeResult::Cancelled;
      ArchiveBytesLeft = leftAtStart;
      return;
    }
  }
  const uint64_t final = ahead->FinalCount();
  if (!ahead->Usable) {
    // What it wrote (up to a full target, say) goes before the entry is decoded here.
    ahead->Decode.Out.reset();
    ArchiveBytesLeft = leftAtStart;
    DecodeHere(job, replayed);
    return;
  }
  report(final);
  ArchiveBytesLeft = leftAtStart;
  TUnZipDecodeJob& d = ahead->Decode;
  job.Result = d.Result;
  job.TooLong = d.TooLong;
  job.MacOk = d.MacOk;
  job.Produced = d.Produced;
  job.Crc = d.Crc;
  job.Decoder = std::move(d.Decoder);
  if (job.Result != TDecodeResult::Ok) return;
  bool moved = false;
  if (d.Out) {
    // The file decoded ahead is the entry's own now: freeing the room of the work ahead leaves it.
    const std::unique_ptr<TSafeOutputFile> file = std::move(d.Out);
    moved = job.Out->TakeOver(*file);
    while (!moved && job.MakeRoom && IsDiskFullError(job.Out->Error()) && job.MakeRoom())
      moved = job.Out->TakeOver(*file);
  } else {
    moved = WriteDone(job, job.Out->WriteThrough(d.Memory.data(), d.Memory.size()));
  }
  if (!moved) job.WriteFailed = true;
  std::vector<uint8_t>().swap(d.Memory);
}

}  // namespace plm
