// Writing one new entry of an update run into the output: local header, name,
// ZIP64 block (when needed), encryption header (when enciphered) and the
// data, stored, deflated or bzip2-compressed. A WinZip AES entry (plmAes.h)
// carries its AES block after the ZIP64 block, salt and verifier in place of
// the encryption header, and its MAC after the data. The local header is written as a
// placeholder first and completed in place once the sizes and CRC are known;
// the entry's central header comes back to the caller for the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "crypto/plmCrypt.h"
#include "format/plmCompressList.h"
#include "format/plmRecords.h"
#include "format/plmRecordsExtra.h"
#include "streams/plmStreamsBase.h"

namespace plm {

class TWorkPool;

// A file of at least this size is deflated in blocks on several threads when the settings allow
// more than one (plmParallelDeflate.h).
inline constexpr int64_t kBlockDeflateFrom = int64_t{8} << 20;

// General-purpose flag bits the writer sets.
inline constexpr uint16_t kFlagEncrypted = 0x0001;

// Hooks into the component that drives the writer.
struct TEntryHooks {
  bool* Cancel = nullptr;        // the component's cancel flag
  int64_t* BytesLeft = nullptr;  // the run's bytes-left counter
  TStreamEvent Progress;         // per block, with the source stream
  std::function<void()> UiTurn;
  // The run's threads, when it has several: a large file's blocks are deflated there.
  TWorkPool* Pool = nullptr;
};

struct TEntrySettings {
  TCompressMethod Method = cmDeflate;
  TDeflateType DeflateType = dtDeflateN;
  std::vector<std::string> StoreFilesOfType;  // extensions with their dot, stored without deflate
  std::string Password;
  // The seeds of the traditional cipher's data and header keys, taken from the component's key
  // state when the settings are made: an entry's keys are its own, so entries can be written on
  // several threads at once.
  TSeedKeyRecord DataKeySeed = DataKeyDefaults;
  TSeedKeyRecord HeaderKeySeed = HeaderKeyDefaults;
  // Threads that may deflate one large file (from kBlockDeflateFrom bytes); 1 deflates it as one
  // stream on the calling thread.
  unsigned Threads = 1;
};

// One file or folder to write. The name goes into the archive as it is, with
// flag bit 11 when it is UTF-8 beyond ASCII (plmNames.h); the entry is made by
// host 3 with the mode and the DOS bits in its external attributes
// (plmEntryAttrs.h).
struct TEntryRequest {
  std::string StoredName;  // "/" separators; a folder ends with "/"
  bool IsFolder = false;
  uint32_t DosDateTime = 0;
  uint32_t Attributes = 0;  // DOS bits: 0x10 folder, 0x20 archive, 0x01 read-only
  uint32_t Mode = 0;        // st_mode (type and permissions); 0 when not known
  TEncryptionMethod Encryption = emNone;
  bool HeadersEncrypted = false;
  // The file's times, written as the NTFS time block in both headers.
  std::optional<TNtfsTimes> Times;
};

// What was written: the entry's central header (flags, method, CRC, and the
// low halves of its sizes and offset, without any extra field: the directory
// writer adds ZIP64 and AES blocks) and its name bytes.
struct TEntryResult {
  TCentralHeader Central;
  std::string NameBytes;
  std::optional<TAesBlock> Aes;     // the AES block of a WinZip AES entry
  std::optional<TNtfsTimes> Times;  // the NTFS time block, when the entry carries one
  int64_t LocalOffset = 0;
  uint64_t PackedSize = 0;  // bytes after the header: encryption header + data
  uint64_t UnpackedSize = 0;
};

enum class TEntryOutcome {
  Written,
  ReadFailed,  // the source could not be read whole, or changed while read: E_READ
  Cancelled,
  Changing,  // the source changed each time it was read (WriteSteadyFile): E_READ
  // The settings name a method the writer has no codec for: E_UNSUPPORTEDMETHOD. What was written
  // of the entry (its placeholder header and name) stays in out, unreferenced.
  UnsupportedMethod,
};

// The general-purpose bits 1 and 2 of a deflated entry by deflate type.
uint16_t DeflateFlags(uint16_t flags, TDeflateType type);

// True when the local header of an entry of this uncompressed size carries
// both sizes in a ZIP64 block. Decided before the data is written, from the
// worst growth the data can have, so that a compressed size that passes
// 4 GiB while the uncompressed size does not (incompressible or encrypted
// data) still fits, and the header never has to grow afterwards.
bool NeedsLocalZip64(uint64_t unpackedSize);

// Makes a written entry an entry of the pending list: its offset, name,
// size high words, AES block and central header.
void RecordWrittenEntry(TCompressFileInfo& info, std::vector<uint8_t>& block, const TEntryResult& result);

class TEntryWriter {
 public:
  TEntryWriter(const TEntrySettings& settings, const TEntryHooks& hooks) : s_(settings), h_(hooks) {}

  // Writes a file entry with the data of source (read from its start) at the
  // end of out. On ReadFailed and Cancelled out is cut back to where the entry
  // began. A write error raises.
  TEntryOutcome WriteFile(TStream32& source, TStream32& out, const TEntryRequest& request,
                          TEntryResult& result);
  // Writes a folder entry: stored, sizes 0, never enciphered.
  void WriteFolder(TStream32& out, const TEntryRequest& request, TEntryResult& result);
  // The entry's data goes into the archive as it is (stored, not enciphered): writing it is
  // reading and writing, with no work that another thread could take on.
  bool CopiesPlain(const TEntryRequest& request) const;

 private:
  bool Cancelled() const { return h_.Cancel != nullptr && *h_.Cancel; }
  void WriteHeader(TStream32& out, int64_t at, TLocalHeader local, const std::string& name, bool enciphered,
                   const std::vector<uint8_t>& zip64, const std::optional<TAesBlock>& aes,
                   const std::optional<TNtfsTimes>& times);
  bool StoredByType(const std::string& name) const;
  // The phases of WriteFile.
  struct TFilePlan;
  struct TCodecRun;
  void ChooseMethod(TFilePlan& plan, const TEntryRequest& request) const;
  // The local header with the sizes still open, the name, and the ZIP64 and AES blocks.
  void PlaceholderHeader(TStream32& out, TFilePlan& plan, const TEntryRequest& request,
                         const std::string& name);
  // The AES salt and verifier, or the traditional encryption header (after a pass that takes the
  // data's CRC). False when the run was cancelled meanwhile.
  bool StartCipher(TStream32& source, TStream32& out, TFilePlan& plan);
  // The data through the chosen codec into out (through the cipher); deflate that grows is stored.
  TCodecRun RunCodec(TStream32& source, TStream32& out, TFilePlan& plan, int64_t dataStart);
  // The AES MAC, then the local header completed in place, and the result.
  void FinishHeader(TStream32& out, TFilePlan& plan, const TCodecRun& run, int64_t dataStart,
                    const TEntryRequest& request, TEntryResult& result);
  // Deflates the whole source into sink in blocks on s_.Threads threads; crc := the data's CRC.
  // Returns the bytes of the source taken.
  int64_t DeflateInBlocks(TStream32& source, TStream32& sink, TDeflateType level, uint32_t& crc);
  static void FillResult(TEntryResult& result, const TLocalHeader& local, const TEntryRequest& request,
                         int64_t at, const std::optional<TAesBlock>& aes = std::nullopt);

  TEntrySettings s_;
  TEntryHooks h_;
};

}  // namespace plm
