// TUnZip: the ZIP reader and extractor component.
//
// A run (Extract, plmUnBase.h) calls ExtractArchive, which lists the selected entries and extracts
// them in archive order:
//   ReadCentralDirectory  the central directory walk: each selected entry's local header is checked
//                         (its name must be the central one; a self-extractor stub that the
//                         directory's offsets do not count is found once, and corrects the later
//                         entries once it led to a header)
//   ReadLocalHeaders      the recovery walk over local headers, for an archive whose directory and
//                         end record are gone (asks OnCorruptZipHeader first); a directory that
//                         ends before the count or size its end record states is reported, and the
//                         entries it lost are looked for the same way after the listed ones
//   CheckListedEntries    entries whose data overlap are refused before anything is written
//   ExtractEntry          one entry: overwrite rules, password, decoder, verdict (plmUnZipEntry.cpp)
// Sizes and CRC come from the central header where there is one. Headers in the enciphered "PL"
// form are read with the header seed (SeedHeaderKeys). Entries encrypted with the traditional cipher
// or with WinZip AES (AE-1, AE-2; 128, 192, 256 bits) are read with a password; PKWARE strong
// encryption is refused (E_UNSUPPORTEDENCRYPT). Compression methods are decoded by the decoders of
// codecs/plmEntryDecoder.h; a method without one is reported (E_UNSUPPORTEDMETHOD).
//
// Sets of several parts (plmUnZipSet.cpp) are read through one stream over their parts
// (plmVolumeStream.h): a set spanned across diskettes (atZipDS) disk by disk, with the disks asked
// for by OnGetZipLastDisk, OnGetZipFirstDisk and OnGetZipNextDisk (plmDiskSpann.h), and a split set
// of files name.z01 ... name.zip (atZipMV) with OnNextVolume (plmSplitParts.h). The central
// directory is read from the last part; the entries are extracted in the order they lie on the
// parts, each local header checked when its part is in hand.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/plmEntryDecoder.h"
#include "crypto/plmAes.h"
#include "crypto/plmCrypt.h"
#include "crypto/plmZipCrypto.h"
#include "detect/plmArchiveReader.h"
#include "format/plmRecords.h"
#include "format/plmRecordsExtra.h"
#include "reader/plmUnBase.h"
#include "streams/plmVolumeStream.h"

namespace plm {

// One entry of the archive as the reader lists it.
struct TUnZipEntry {
  std::string Name;     // decoded, "/" between folders
  std::string RawName;  // the name's bytes as stored (deciphered)
  uint16_t VersionMadeBy = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;  // as stored (99 for AES)
  uint32_t DosDateTime = 0;
  std::optional<TFileTimes> Times;  // from the NTFS or the extended time block
  uint32_t Crc32 = 0;
  uint64_t PackedSize = 0;
  uint64_t UnpackedSize = 0;
  uint32_t ExternalAttr = 0;
  uint32_t Disk = 0;
  int64_t Offset = 0;      // the local header, with the stub's length added
  int64_t DataStart = -1;  // first byte after the local header, its name and extra field
  bool HasCentral = false;
  bool HeadersEnciphered = false;
  TEncryptionMethod Encryption = emNone;
  TAesBlock Aes;  // for an AES entry

  bool IsFolder() const { return !Name.empty() && Name.back() == '/'; }
  // The method of the data under the AES layer.
  uint16_t RealMethod() const { return Method == AesZipMethod ? Aes.Method : Method; }
};

// Reads up to count bytes of the archive at pos; 0 when none are there.
using TReadAt = std::function<size_t(int64_t pos, uint8_t* out, size_t count)>;

// One entry's data on its way from the archive to its output (a file, or memory for an entry decoded
// ahead of its turn), and what decoding it gave.
struct TUnZipDecodeJob {
  const TUnZipEntry* Entry = nullptr;
  std::string CurrentFile;
  std::unique_ptr<TSafeOutputFile> Out;  // none: the bytes go to Memory
  std::vector<uint8_t> Memory;
  std::unique_ptr<TEntryDecoder> Decoder;
  std::unique_ptr<TAesDecryptor> Aes;
  bool ZipCrypto = false;
  TZipCryptoKeys Keys{TSeedKeyRecord{}};  // the traditional cipher's keys, ready for the data
  int64_t Start = 0;                      // the compressed data, after any cipher header
  uint64_t Length = 0;                    // ... and before an AES MAC

  // Set on the calling thread of a run on several threads (MakeRoomInTarget): frees the room that
  // work ahead holds in the target; true when it freed some. A write that met a full target is then
  // tried again.
  std::function<bool()> MakeRoom;

  TDecodeResult Result = TDecodeResult::DataError;
  bool TooLong = false;
  bool WriteFailed = false;
  bool MacOk = true;
  uint64_t Produced = 0;
  uint32_t Crc = 0;  // zlib's form: the final value at every step
};

class TAheadJob;
class TDecodeAhead;

class TUnZip : public TUnBase {
 public:
  TUnZip();
  ~TUnZip() override;

  // Seeds of the traditional cipher: data keys (kind 0) and header keys (kind 1). They are this
  // reader's own: its runs check passwords and read enciphered headers from them.
  TSeedKeys SeedDataKeys{CipherKeys(), KeyKindData};
  TSeedKeys SeedHeaderKeys{CipherKeys(), KeyKindHeader};

  TOnCorruptZipHeader OnCorruptZipHeader;
  // The disks of a spanned set (Cancel preset True; left True, the run ends cancelled).
  TOnGetZipFirstDisk OnGetZipFirstDisk;
  TOnGetZipNextDisk OnGetZipNextDisk;
  TOnGetZipLastDisk OnGetZipLastDisk;

  // Threads that decode entries ahead of their turn, while the calling thread raises each entry's
  // events and commits it: 1 decodes everything on the calling thread; 0 (the default) picks the
  // processor's count, at most MaxDecodeThreads. Whatever the count, the events, their order and
  // their arguments, and the files extracted, are those of a run on one thread.
  unsigned DecodeThreads = 0;
  static constexpr unsigned MaxDecodeThreads = 4;

  // The entries FileSpec selects, read without extracting; empty when the archive cannot be read.
  std::vector<TUnZipEntry> List();

 protected:
  void ExtractArchive(TStream32& archive) override;
  // A plain archive in one stream.
  void ExtractFrom(TStream32& archive);
  // A spanned or split set (plmUnZipSet.cpp).
  void ExtractSet(TStream32& archive);
  // The archive lies on a diskette drive (where a file that is no archive of its own may be a disk
  // of a spanned set).
  bool OnDisketteDrive();
  // The archive lies on a diskette labelled as a disk of a spanned set. When the file has no end
  // record of its own it is read as that set, whatever its first bytes look like: a disk from the
  // middle of a set may hold local headers after a piece of an entry, which detection takes for an
  // archive of local headers alone (whether it does depends on where the entries fall).
  bool OnDiskOfSet();
  // Checks the local header of an entry of a set once its part is in hand; false (reported, its
  // data skipped) when it is not there or overlaps the entry before it.
  bool LocateEntryData(TUnZipEntry& entry);
  bool CheckEntryPassword(const std::string& password) override;

  // Lists the selected entries of the central directory, each with its local header checked.
  // streamed: the list is not kept; only a byte of flags for each header is, and Entry walks the
  // directory once more as the entries' turns come. Otherwise the list is kept in HeaderList.
  int ReadCentralDirectory(TStream32& archive, bool streamed);
  int ReadLocalHeaders(TStream32& archive);
  // Lists the selected entries of the local headers from pos on, each after the data of the one
  // before; returns where the walk ended.
  int64_t WalkLocalHeaders(int64_t pos);
  // Whether a ZIP record starts at pos, or the archive ends there.
  bool RecordOrEndAt(int64_t pos);
  // After the directory walk (walked headers, ending at walkEnd): a directory that ends before the
  // count or the size its end records state is damage, reported, and the entries it lost are looked
  // for in the local headers after the data of the listed ones. Returns the entries found so.
  int RecoverPastDirectory(uint64_t walked, int64_t walkEnd);
  // The walk of the local headers after the directory's entries (walked of them read) for those
  // it lost; returns the entries found.
  int RecoverLostEntries(uint64_t walked);
  // Reports a central directory that gave only walked of the entries its end records count (or
  // ended short of its size), with the number of entries recovered from the local headers.
  void ReportDamagedDirectory(uint64_t walked, uint64_t bytesShort, int recovered);
  // Reports a file without an end record (unless the walk said that its end cut an entry off).
  void ReportNoEndRecord();
  // The position of the first local header in the file's first 5 blocks of 32,768 bytes, or 0.
  int64_t FindLocalHeaderStart(TStream32& archive);
  void CheckListedEntries();
  // The listed entry at index (of the entries to extract, in their order), null past the last;
  // a streamed list reads it from the directory when it is asked for. DropBefore lets the entries
  // before index go.
  TUnZipEntry* Entry(size_t index);
  void DropBefore(size_t index);
  void ExtractEntries(TStream32& archive);
  // Sets up the output name of the entry that comes next; false (its data skipped) when the name is
  // refused.
  bool SelectEntry(TUnZipEntry& entry);
  bool ExtractEntry(TStream32& archive, TUnZipEntry& entry);
  // The steps of one entry: what must happen on the calling thread before its data is decoded
  // (null when the entry ended there), the decoding, and its end.
  std::unique_ptr<TUnZipDecodeJob> BeginEntry(TStream32& archive, TUnZipEntry& entry);
  std::unique_ptr<TUnZipDecodeJob> PrepareDecode(const TUnZipEntry& entry,
                                                 std::unique_ptr<TSafeOutputFile> out);
  // Where the entry's compressed data lies once its cipher is known, and its decoder; false when
  // the engine has no decoder for its method.
  static bool PlaceData(TUnZipDecodeJob& job, const TUnZipEntry& entry, size_t aesHeader);
  // Decodes one prepared entry into its output, calling block with the bytes produced after each
  // block. Raises no event and reports nothing: it may run on a thread of its own.
  static void RunDecode(TUnZipDecodeJob& job, const TReadAt& readAt, const std::function<bool()>& cancelled,
                        const std::function<void(uint64_t)>& block);
  // Whether a write to the job's output went through: one that met a full target goes on once the
  // job's MakeRoom freed room.
  static bool WriteDone(TUnZipDecodeJob& job, bool written);
  // Decodes on the calling thread with a progress report per block and one at the end; the first
  // skipBlocks block reports were raised already.
  void DecodeHere(TUnZipDecodeJob& job, size_t skipBlocks);
  // The progress report of an entry's decoding, given the bytes produced so far: the entry's share
  // and the run's bytes left, counted from where they stood when the entry began.
  std::function<void(uint64_t)> EntryProgress(const TUnZipDecodeJob& job);
  // The entry's end: its verdict, and the file put in place when it passed. An encrypted entry whose
  // data failed its check is decoded again with the next password found.
  bool FinishEntry(std::unique_ptr<TUnZipDecodeJob> job);
  bool DataCheckFailed(const TUnZipDecodeJob& job) const;
  // The job for the next password of the entry whose data failed with the last one; null (reported)
  // when none is left.
  std::unique_ptr<TUnZipDecodeJob> RetryWithNextPassword(std::unique_ptr<TUnZipDecodeJob> failed);
  static bool IsLinkEntry(const TUnZipEntry& entry);

  // Several threads (plmUnZipAhead.cpp).
  void ExtractEntriesInParallel(TStream32& archive, int fd, unsigned threads);
  unsigned DecodeThreadCount() const;
  // Queues the entries from next on that may be decoded ahead, while the budget allows.
  void ScheduleAhead(TDecodeAhead& ahead, size_t& next);
  // The decoding of an entry at its turn: the result decoded ahead when there is one that fits,
  // with its progress reports raised here; otherwise decoded here.
  void DecodeAtTurn(TUnZipDecodeJob& job, TAheadJob* ahead);
  // Frees the room work ahead holds in the target, for the entry in hand (whose job decoded ahead is
  // current): every job not yet taken is dropped, and the files of those that began are let go
  // once they have ended; later entries are decoded ahead in memory only. True when a file went.
  bool ReleaseAhead(TDecodeAhead& ahead, TAheadJob* current);
  static void RunAhead(TAheadJob& job, const TReadAt& readAt, const TOutputDir& root,
                       const std::function<void()>& started);
  // What the decoding ahead of the AES entry whose turn it is found of password, so that the turn
  // does not derive its keys again: true with aes set up from the keys it derived, false when it
  // found the password wrong, nothing when it did not try it (or read another salt).
  std::optional<bool> AesPasswordCheckedAhead(const std::string& password, TAesDecryptor& aes);
  TEncryptionMethod GetEntryEncryption(uint16_t flags, const TExtraFieldInfo& extra) const;

  // The listed entries from listBase_ on (those not yet dropped).
  std::deque<TUnZipEntry> HeaderList;
  // Entries a streamed listing found in the local headers past a damaged directory: they come after
  // the directory's own.
  std::deque<TUnZipEntry> Recovered;
  // Entries of the run whose decoding a thread had started ahead of their turn.
  size_t DecodedAhead = 0;
  // Called on a decoding thread each time it starts an entry ahead of its turn, when set (a probe
  // waits on it to know that the work ahead has begun).
  std::function<void()> AheadStarted;
  // The same each time a decoding thread is done with an entry ahead of its turn.
  std::function<void()> AheadEnded;
  // Called on the calling thread each time it queues an entry to be decoded ahead of its turn.
  std::function<void()> AheadQueued;

 private:
  enum class TLocalCheck { Ok, NotLocal, NameMismatch, FieldsDiffer, DescriptorDiffers };
  static const char* LocalCheckText(TLocalCheck check);
  // What the listing of a streamed directory keeps: a byte of flags for each central header, and
  // the state of the overlap check that goes along with the walk.
  struct TListing {
    enum : uint8_t { Listed = 1, Corrected = 2, Refused = 4 };
    std::vector<uint8_t> Flags;
    int64_t Start = 0;  // the first central header
    int64_t WalkPos = 0;
    size_t WalkOrdinal = 0;
    bool InOrder = true;      // the entries' offsets have grown along the directory so far
    int64_t LastOffset = -1;  // the range of the entry listed last, and its ordinal
    int64_t LastEnd = -1;
    size_t LastOrdinal = 0;
    bool AnyRefused = false;
  };
  void ResetListing();
  // The central header at pos as an entry (Offset still to be found); next: where the following
  // header starts. False where the directory ends.
  bool ReadCentralAt(int64_t pos, TUnZipEntry& e, int64_t& next, uint64_t& statedOffset);
  void CountListed(const TUnZipEntry& entry);
  void TrackOverlap(const TUnZipEntry& entry);
  // After a streamed listing: overlaps the walk could not judge, and the reports of refused entries.
  void SettleOverlaps();
  // The walk over a streamed listing's entries, each with its local header checked again.
  void RewindListed();
  bool NextListed(TUnZipEntry& e, size_t& ordinal, bool skipRefused);
  // Whether the local header at the entry's Offset is the entry's: its name, and where it states
  // them, its method, CRC and sizes (or its data descriptor's) are the central header's.
  TLocalCheck CheckLocalHeader(TStream32& archive, TUnZipEntry& entry);
  TLocalCheck CompareWithCentral(const TLocalHeader& local, std::span<const uint8_t> extra,
                                 const TUnZipEntry& entry);
  // Finds the local header of an entry of a plain archive at offset, or shifted by the length of a
  // stub in front of the archive; sets the entry's Offset and DataStart.
  TLocalCheck LocateLocalHeader(TUnZipEntry& entry, int64_t offset);
  std::string DecodeName(const std::string& raw, std::optional<uint16_t> versionMadeBy, uint16_t flags,
                         std::span<const uint8_t> extra) const;
  void AddListed(TUnZipEntry&& entry);
  bool ReadEncryption(TStream32& archive, const TUnZipEntry& entry);

  friend class TDiskSpannObj;

  std::unique_ptr<TArchiveReader> reader_;
  // A set of several parts: its source and the stream over its parts; where its directory starts,
  // and where the data of the entry extracted last ended.
  std::unique_ptr<TVolumeSource> partSource_;
  std::unique_ptr<TVolumeStream> volumes_;
  int64_t centralStart_ = 0;
  int64_t lastDataEnd_ = -1;
  TListing listing_;
  size_t listBase_ = 0;     // the index of HeaderList's first entry
  bool streamed_ = false;   // HeaderList is filled from the directory as entries are asked for
  int64_t listedEnd_ = -1;  // the furthest data end of the entries listed so far
  uint64_t aheadRoom_ = 0;  // what entries decoded ahead may hold in files of the target
  int64_t correction_ = 0;  // the stub's length, once it led to an entry's header
  bool correctionFound_ = false;
  int64_t stubStart_ = 0;  // where the search found the first local header
  bool stubSearched_ = false;
  bool cutReported_ = false;  // the walk of local headers reported an entry that the file's end cut off
  // The current entry's encryption: the traditional header, or the AES salt and verifier.
  const TUnZipEntry* current_ = nullptr;
  std::array<uint8_t, EncryptionHeaderSize> zipCryptoHeader_{};
  std::vector<uint8_t> aesSalt_;
  std::array<uint8_t, AesVerifierSize> aesVerifier_{};
  std::unique_ptr<TAesDecryptor> aes_;
  // While entries are decoded ahead: their jobs, and the place of the entry whose turn it is.
  const TDecodeAhead* ahead_ = nullptr;
  size_t turn_ = 0;
};

}  // namespace plm
