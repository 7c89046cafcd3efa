#include "writer/plmEntryWriter.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/plmCrc.h"
#include "codecs/plmBzip2.h"
#include "codecs/plmDeflate.h"
#include "codecs/plmParallelDeflate.h"
#include "crypto/plmZipCrypto.h"
#include "format/plmAesStreams.h"
#include "format/plmEntryAttrs.h"
#include "format/plmNames.h"
#include "format/plmRecordsSig.h"
#include "format/plmZip64.h"
#include "format/plmZipCryptoStreams.h"
#include "streams/plmStreamsCodec.h"

namespace plm {

uint16_t DeflateFlags(uint16_t flags, TDeflateType type) {
  switch (type) {
    case dtDeflateS:
      return flags | 6;
    case dtDeflateF:
      return flags | 4;
    case dtDeflateX:
      return flags | 2;
    default:
      return flags;
  }
}

bool NeedsLocalZip64(uint64_t unpackedSize) {
  // Worst growth of the data: bzip2 about 1 % plus a block head, the 12-byte
  // encryption header or the AES salt, verifier and MAC; deflate that grows
  // is written stored instead.
  const uint64_t worst = unpackedSize + unpackedSize / 64 + 65536;
  return Overflows32(worst);
}

void RecordWrittenEntry(TCompressFileInfo& info, std::vector<uint8_t>& block, const TEntryResult& result) {
  info.LocalOffset = result.LocalOffset;
  info.RawName = result.NameBytes;
  info.PackedSizeHigh = High16(result.PackedSize);
  info.UnpackedSizeHigh = High16(result.UnpackedSize);
  info.HasAesBlock = result.Aes.has_value();
  if (info.HasAesBlock) info.AesBlock = result.Aes->Encode();
  info.HasNtfsBlock = result.Times.has_value();
  if (info.HasNtfsBlock) info.NtfsBlock = result.Times->Encode();
  info.NtfsModified = result.Times ? result.Times->Modified : 0;
  info.OldPackedSize = info.OldUnpackedSize = -1;
  info.OldExtra.clear();
  info.Comment.clear();
  info.CommentLength = 0;
  auto central = result.Central.Encode();
  block.assign(central.begin(), central.end());
}

namespace {

size_t TimesLength(const TEntryRequest& request) {
  return request.Times ? TNtfsTimes::Size : 0;
}

std::string LowerExt(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool TEntryWriter::StoredByType(const std::string& name) const {
  const std::string ext = LowerExt(name);
  if (ext.empty()) return false;
  return std::any_of(s_.StoreFilesOfType.begin(), s_.StoreFilesOfType.end(), [&](const std::string& e) {
    std::string l = e;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l == ext;
  });
}

bool TEntryWriter::CopiesPlain(const TEntryRequest& request) const {
  if (request.Encryption != emNone && !s_.Password.empty()) return false;
  return s_.Method == cmStore || s_.DeflateType == dtDeflateS ||
         (s_.Method == cmDeflate && StoredByType(request.StoredName));
}

void TEntryWriter::WriteHeader(TStream32& out, int64_t at, TLocalHeader local, const std::string& name,
                               bool enciphered, const std::vector<uint8_t>& zip64,
                               const std::optional<TAesBlock>& aes, const std::optional<TNtfsTimes>& times) {
  auto bytes = local.Encode();
  std::string n = name;
  if (enciphered) {
    // Keys of this header's own, from the header seed: the name continues the body's key stream.
    TZipCryptoKeys keys(s_.HeaderKeySeed);
    keys.Encrypt(bytes.data() + TLocalHeader::BodyOffset,
                 static_cast<size_t>(HeaderBodyLength(htLocal, local.Signature)));
    keys.Encrypt(reinterpret_cast<uint8_t*>(n.data()), n.size());
  }
  out.SetPosition(at);
  out.WriteBuffer(bytes.data(), TLocalHeader::Size);
  out.WriteBuffer(n.data(), static_cast<int64_t>(n.size()));
  if (!zip64.empty()) out.WriteBuffer(zip64.data(), static_cast<int64_t>(zip64.size()));
  if (aes) {
    auto a = aes->Encode();
    out.WriteBuffer(a.data(), TAesBlock::Size);
  }
  if (times) {
    auto t = times->Encode();
    out.WriteBuffer(t.data(), TNtfsTimes::Size);
  }
}

// The entry's central header: the local header's fields, plus what only the
// central header holds. Sizes and offset are the low halves of the real
// values (the local header may hold ZIP64 markers); the extra field is the
// directory writer's.
void TEntryWriter::FillResult(TEntryResult& result, const TLocalHeader& local, const TEntryRequest& request,
                              int64_t at, const std::optional<TAesBlock>& aes) {
  result.LocalOffset = at;
  result.Aes = aes;
  result.Times = request.Times;
  result.Central.CopyFromLocal(local);
  result.Central.PackedSize = static_cast<uint32_t>(result.PackedSize);
  result.Central.UnpackedSize = static_cast<uint32_t>(result.UnpackedSize);
  result.Central.ExtraLength = 0;
  result.Central.VersionNeeded = local.VersionNeeded;
  result.Central.Signature = HeaderSignature(htCentral, request.HeadersEncrypted);
  result.Central.VersionMadeBy = kVersionMadeByUnix;
  result.Central.ExternalAttr = ExternalAttributes(request.Mode, request.Attributes);
  result.Central.LocalOffset = static_cast<uint32_t>(at);
}

void TEntryWriter::WriteFolder(TStream32& out, const TEntryRequest& request, TEntryResult& result) {
  const int64_t at = out.Size();
  result = {};
  result.NameBytes = request.StoredName;
  const uint16_t nameFlags = NameFlags(request.StoredName);
  TLocalHeader local;
  local.Signature = HeaderSignature(htLocal, request.HeadersEncrypted);
  local.Flags = nameFlags;
  local.Method = 0;
  local.DosTime = static_cast<uint16_t>(request.DosDateTime);
  local.DosDate = static_cast<uint16_t>(request.DosDateTime >> 16);
  local.NameLength = static_cast<uint16_t>(result.NameBytes.size());
  local.ExtraLength = static_cast<uint16_t>(TimesLength(request));
  WriteHeader(out, at, local, result.NameBytes, request.HeadersEncrypted, {}, std::nullopt, request.Times);
  FillResult(result, local, request, at);
}

int64_t TEntryWriter::DeflateInBlocks(TStream32& source, TStream32& sink, TDeflateType level, uint32_t& crc) {
  TParallelDeflateOptions options;
  options.Level = DeflateLevel(level);
  options.Threads = s_.Threads;
  options.Pool = h_.Pool;
  // Asked before each block and every few milliseconds while the blocks are compressed: the window
  // gets its turn while this thread waits for the workers, not only after each block written.
  options.Cancelled = [this] {
    if (h_.UiTurn) h_.UiTurn();
    return Cancelled();
  };
  uint64_t counted = 0;
  // After each block: the run's count, then a progress report (the source stands at what was read).
  options.Progress = [&](uint64_t bytesIn, uint64_t) {
    if (h_.BytesLeft != nullptr) *h_.BytesLeft -= static_cast<int64_t>(bytesIn - counted);
    counted = bytesIn;
    if (h_.Progress) h_.Progress(source);
  };
  source.SetPosition(0);
  const TParallelDeflateResult r = ParallelDeflate(
      [&source](uint8_t* p, size_t n) {
        const int64_t got = source.Read(p, static_cast<int64_t>(n));
        return got > 0 ? static_cast<size_t>(got) : size_t{0};
      },
      [&sink](const uint8_t* p, size_t n) { sink.WriteBuffer(p, static_cast<int64_t>(n)); }, options);
  crc = r.Crc;
  return static_cast<int64_t>(r.BytesIn);
}

// What WriteFile settles about one file before its data is written.
struct TEntryWriter::TFilePlan {
  int64_t At = 0;    // where the entry begins in out
  int64_t Size = 0;  // the source's size
  bool Empty = false;
  bool Encrypted = false;
  bool Aes = false;
  bool ZipCrypto = false;
  TCompressMethod Method = cmDeflate;
  TDeflateType Level = dtDeflateN;
  uint16_t NameFlags = 0;
  TLocalHeader Local;
  bool Zip64 = false;
  std::vector<uint8_t> Zip64Block;
  std::optional<TAesBlock> AesBlock;
  std::unique_ptr<TAesEntryCipher> AesCipher;
  std::unique_ptr<TZipCryptoEntryCipher> ZipCipher;
  uint32_t HeaderCrc = 0;  // the CRC the traditional encryption header was made with
};

// What the codec made of the data.
struct TEntryWriter::TCodecRun {
  uint16_t ZipMethod = 0;  // 0 stored, 8 deflated, 12 bzip2
  int64_t Consumed = 0;    // bytes of the source taken
  uint32_t Crc = 0;        // CRC of the data as the codec read it
};

// Store, deflate and bzip2: the methods the writer can write.
static bool HasCodec(TCompressMethod method) {
  return method == cmStore || method == cmDeflate || method == cmBz2;
}

void TEntryWriter::ChooseMethod(TFilePlan& plan, const TEntryRequest& request) const {
  plan.Method = s_.Method;
  plan.Level = s_.DeflateType;
  if (plan.Level == dtDeflateS || plan.Method == cmStore ||
      (plan.Method == cmDeflate && StoredByType(request.StoredName))) {
    // Already-compressed types: deflate at level 0 always grows and falls back to stored, so they
    // are stored at once.
    plan.Method = cmStore;
    plan.Level = dtDeflateS;
  }
  if (plan.Empty) plan.Method = cmStore;
}

void TEntryWriter::PlaceholderHeader(TStream32& out, TFilePlan& plan, const TEntryRequest& request,
                                     const std::string& name) {
  plan.NameFlags = NameFlags(request.StoredName);
  TLocalHeader& local = plan.Local;
  local.Signature = HeaderSignature(htLocal, request.HeadersEncrypted);
  local.Method = 8;
  local.DosTime = static_cast<uint16_t>(request.DosDateTime);
  local.DosDate = static_cast<uint16_t>(request.DosDateTime >> 16);
  local.UnpackedSize = static_cast<uint32_t>(plan.Size);
  local.NameLength = static_cast<uint16_t>(name.size());
  plan.Zip64 = NeedsLocalZip64(static_cast<uint64_t>(plan.Size));
  if (plan.Zip64) plan.Zip64Block = LocalZip64(local, static_cast<uint64_t>(plan.Size), 0);
  local.ExtraLength = static_cast<uint16_t>(plan.Zip64Block.size() + TimesLength(request));
  if (plan.Aes) {
    plan.AesCipher = std::make_unique<TAesEntryCipher>(out, s_.Password, request.Encryption);
    plan.AesBlock = plan.AesCipher->Block(0);
    local.ExtraLength = static_cast<uint16_t>(local.ExtraLength + TAesBlock::Size);
    local.VersionNeeded = std::max(local.VersionNeeded, AesVersionNeeded);
  }
  WriteHeader(out, plan.At, local, name, false, plan.Zip64Block, plan.AesBlock, request.Times);
}

bool TEntryWriter::StartCipher(TStream32& source, TStream32& out, TFilePlan& plan) {
  if (plan.Aes) plan.AesCipher->WriteHeader();
  if (!plan.ZipCrypto) return true;
  // The encryption header's check bytes need the CRC before the data.
  const int64_t savedLeft = h_.BytesLeft != nullptr ? *h_.BytesLeft : 0;
  plan.HeaderCrc = CalcStreamCrc(source, TCodecParams{}, h_.Cancel, h_.Progress, 0) ^ CrcInitial;
  if (h_.BytesLeft != nullptr) *h_.BytesLeft = savedLeft;
  if (Cancelled()) return false;
  plan.ZipCipher = std::make_unique<TZipCryptoEntryCipher>(out, s_.Password, plan.HeaderCrc, s_.DataKeySeed);
  plan.ZipCipher->WriteHeader();
  return true;
}

TEntryWriter::TCodecRun TEntryWriter::RunCodec(TStream32& source, TStream32& out, TFilePlan& plan,
                                               int64_t dataStart) {
  // The codecs see plain data and take its CRC; a cipher stream in front of out enciphers it.
  TStream32& sink = plan.Aes ? plan.AesCipher->Stream() : plan.ZipCrypto ? plan.ZipCipher->Stream() : out;
  TCodecParams params;
  params.BytesLeft = h_.BytesLeft;
  params.Cancel = h_.Cancel;
  TCodecRun run;
  run.Consumed = plan.Size;
  auto store = [&] {
    TStoreStream st(sink, params, 32);
    st.CancelFlag = h_.Cancel;
    st.ProgressEvent = h_.Progress;
    run.ZipMethod = 0;
    run.Consumed = st.CopyStore(source);
    run.Crc = st.Crc ^ CrcInitial;
  };
  const int64_t leftBefore = h_.BytesLeft != nullptr ? *h_.BytesLeft : 0;
  if (plan.Method == cmStore) {
    store();
  } else if (plan.Method == cmBz2) {
    run.ZipMethod = 12;
    TBz2Owner owner;
    owner.ArchiveBytesLeft = h_.BytesLeft;
    owner.UiTurn = h_.UiTurn;
    owner.Cancel = h_.Cancel;
    if (h_.Progress) owner.Progress = [&](int64_t, int64_t) { h_.Progress(source); };
    source.CancelFlag = h_.Cancel;
    BZipStream(owner, source, sink, Bz2BlockSize(plan.Level), plan.Size, run.Crc);
  } else {  // cmDeflate: WriteFile has turned away every method without a codec
    run.ZipMethod = 8;
    if (s_.Threads > 1 && plan.Size >= kBlockDeflateFrom)
      run.Consumed = DeflateInBlocks(source, sink, plan.Level, run.Crc);
    else
      DeflateStream(source, sink, params, kZipWindowBits, plan.Level, h_.Progress, run.Crc);
    if (!Cancelled() && out.Size() - dataStart > plan.Size) {
      // Deflate grew the data: store it instead, continuing the cipher from the state right after
      // the encryption header.
      out.SetSize(dataStart);
      out.SetPosition(dataStart);
      if (plan.ZipCrypto) plan.ZipCipher->Restart();
      if (plan.Aes) plan.AesCipher->Restart();
      // The run's count takes the file's bytes once, not once per pass.
      if (h_.BytesLeft != nullptr) *h_.BytesLeft = leftBefore;
      store();
    }
  }
  return run;
}

void TEntryWriter::FinishHeader(TStream32& out, TFilePlan& plan, const TCodecRun& run, int64_t dataStart,
                                const TEntryRequest& request, TEntryResult& result) {
  if (plan.Aes) plan.AesCipher->WriteMac();
  const uint64_t headerBytes = plan.ZipCrypto ? EncryptionHeaderSize
                               : plan.Aes     ? plan.AesCipher->HeaderSize()
                                              : 0;
  const uint64_t packed = static_cast<uint64_t>(out.Size() - dataStart) + headerBytes;
  TLocalHeader& local = plan.Local;
  uint16_t flags = plan.Encrypted ? kFlagEncrypted : 0;
  if (run.ZipMethod == 8) flags = DeflateFlags(flags, plan.Level);
  local.Flags = flags | plan.NameFlags;
  local.Method = run.ZipMethod;
  local.Crc32 = plan.Empty ? 0 : run.Crc;
  if (plan.Aes) {
    // Method 99 in the headers, the real one in the AES block; AE-2 stores no CRC.
    plan.AesBlock = plan.AesCipher->Block(run.ZipMethod);
    local.Method = AesZipMethod;
    if (!plan.AesCipher->KeepsCrc()) local.Crc32 = 0;
  }
  local.PackedSize = static_cast<uint32_t>(packed);
  if (plan.Zip64) plan.Zip64Block = LocalZip64(local, static_cast<uint64_t>(plan.Size), packed);
  const int64_t end = out.Size();
  WriteHeader(out, plan.At, local, result.NameBytes, request.HeadersEncrypted, plan.Zip64Block, plan.AesBlock,
              request.Times);
  out.SetPosition(end);
  result.PackedSize = packed;
  result.UnpackedSize = static_cast<uint64_t>(plan.Size);
  FillResult(result, local, request, plan.At, plan.AesBlock);
}

TEntryOutcome TEntryWriter::WriteFile(TStream32& source, TStream32& out, const TEntryRequest& request,
                                      TEntryResult& result) {
  result = {};
  TFilePlan plan;
  plan.At = out.Size();
  plan.Size = source.Size();
  source.SetPosition(0);
  plan.Empty = plan.Size == 0;
  // An empty file is an empty stored entry, never enciphered, whatever the method.
  plan.Encrypted = !plan.Empty && request.Encryption != emNone && !s_.Password.empty();
  // A WinZip AES choice writes an AES entry; every other one the traditional cipher.
  plan.Aes = plan.Encrypted && IsWinZipAes(request.Encryption);
  plan.ZipCrypto = plan.Encrypted && !plan.Aes;
  ChooseMethod(plan, request);
  result.NameBytes = request.StoredName;
  PlaceholderHeader(out, plan, request, result.NameBytes);

  auto cutBack = [&](TEntryOutcome outcome) {
    out.SetSize(plan.At);
    out.SetPosition(plan.At);
    return outcome;
  };
  try {
    if (!StartCipher(source, out, plan)) return cutBack(TEntryOutcome::Cancelled);
    if (!HasCodec(plan.Method)) return TEntryOutcome::UnsupportedMethod;
    const int64_t dataStart = out.Position();
    const TCodecRun run = RunCodec(source, out, plan, dataStart);
    if (Cancelled()) return cutBack(TEntryOutcome::Cancelled);
    // A file that changed size while it was read does not match its header.
    if (run.Consumed != plan.Size || source.Size() != plan.Size) return cutBack(TEntryOutcome::ReadFailed);
    // Nor does one whose enciphered data is not what its CRC pass read.
    if (plan.ZipCrypto && run.Crc != plan.HeaderCrc) return cutBack(TEntryOutcome::ReadFailed);
    FinishHeader(out, plan, run, dataStart, request, result);
    return TEntryOutcome::Written;
  } catch (const EReadError&) {
    return cutBack(TEntryOutcome::ReadFailed);
  }
}

}  // namespace plm
