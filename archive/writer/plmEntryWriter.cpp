#include "writer/plmEntryWriter.h"

#include <algorithm>
#include <cctype>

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

TEntryOutcome TEntryWriter::WriteFile(TStream32& source, TStream32& out, const TEntryRequest& request,
                                      TEntryResult& result) {
  result = {};
  const int64_t at = out.Size();
  const int64_t size = source.Size();
  source.SetPosition(0);
  const bool empty = size == 0;
  // An empty file is an empty stored entry, never enciphered, whatever the method.
  const bool encrypted = !empty && request.Encryption != emNone && !s_.Password.empty();
  // A WinZip AES choice writes an AES entry; every other one the traditional cipher.
  const bool aes = encrypted && IsWinZipAes(request.Encryption);
  const bool zipCrypto = encrypted && !aes;
  TCompressMethod method = s_.Method;
  TDeflateType level = s_.DeflateType;
  if (level == dtDeflateS || method == cmStore) {
    method = cmStore;
    level = dtDeflateS;
  } else if (method == cmDeflate && StoredByType(request.StoredName)) {
    // Already-compressed types: deflate at level 0 always grows and falls back
    // to stored, so they are stored at once.
    method = cmStore;
    level = dtDeflateS;
  }
  if (empty) method = cmStore;

  result.NameBytes = request.StoredName;
  const uint16_t nameFlags = NameFlags(request.StoredName);
  TLocalHeader local;
  local.Signature = HeaderSignature(htLocal, request.HeadersEncrypted);
  local.Method = 8;
  local.DosTime = static_cast<uint16_t>(request.DosDateTime);
  local.DosDate = static_cast<uint16_t>(request.DosDateTime >> 16);
  local.UnpackedSize = static_cast<uint32_t>(size);
  local.NameLength = static_cast<uint16_t>(result.NameBytes.size());
  const bool zip64 = NeedsLocalZip64(static_cast<uint64_t>(size));
  std::vector<uint8_t> zip64Block;
  if (zip64) zip64Block = LocalZip64(local, static_cast<uint64_t>(size), 0);
  local.ExtraLength = static_cast<uint16_t>(zip64Block.size() + TimesLength(request));
  std::optional<TAesBlock> aesBlock;
  std::unique_ptr<TAesEntryCipher> aesCipher;
  if (aes) {
    aesCipher = std::make_unique<TAesEntryCipher>(out, s_.Password, request.Encryption);
    aesBlock = aesCipher->Block(0);
    local.ExtraLength = static_cast<uint16_t>(local.ExtraLength + TAesBlock::Size);
    local.VersionNeeded = std::max(local.VersionNeeded, AesVersionNeeded);
  }
  // Placeholder header, name, ZIP64 block and AES block.
  WriteHeader(out, at, local, result.NameBytes, false, zip64Block, aesBlock, request.Times);

  auto cutBack = [&](TEntryOutcome outcome) {
    out.SetSize(at);
    out.SetPosition(at);
    return outcome;
  };

  // The codecs see plain data and take its CRC; a cipher stream in front of out enciphers it.
  TCodecParams params;
  params.BytesLeft = h_.BytesLeft;
  params.Cancel = h_.Cancel;

  uint32_t crc = 0;        // the CRC of the data as the codecs read it
  uint32_t headerCrc = 0;  // the CRC the encryption header was made with
  std::unique_ptr<TZipCryptoEntryCipher> zipCipher;
  try {
    if (aes) aesCipher->WriteHeader();
    if (zipCrypto) {
      // The encryption header's check bytes need the CRC before the data.
      const int64_t savedLeft = h_.BytesLeft != nullptr ? *h_.BytesLeft : 0;
      headerCrc = CalcStreamCrc(source, TCodecParams{}, h_.Cancel, h_.Progress, 0) ^ CrcInitial;
      if (h_.BytesLeft != nullptr) *h_.BytesLeft = savedLeft;
      if (Cancelled()) return cutBack(TEntryOutcome::Cancelled);
      zipCipher = std::make_unique<TZipCryptoEntryCipher>(out, s_.Password, headerCrc, s_.DataKeySeed);
      zipCipher->WriteHeader();
    }
    const int64_t dataStart = out.Position();
    // The codecs write the data here: out itself, or the entry's cipher in front of it.
    TStream32& sink = aes ? aesCipher->Stream() : zipCrypto ? zipCipher->Stream() : out;

    auto store = [&]() {
      TStoreStream st(sink, params, 32);
      st.CancelFlag = h_.Cancel;
      st.ProgressEvent = h_.Progress;
      const int64_t copied = st.CopyStore(source);
      crc = st.Crc ^ CrcInitial;
      return copied;
    };

    int64_t consumed = size;
    uint16_t zipMethod = 0;
    const int64_t leftBefore = h_.BytesLeft != nullptr ? *h_.BytesLeft : 0;
    if (method == cmStore) {
      consumed = store();
    } else if (method == cmBz2) {
      zipMethod = 12;
      TBz2Owner owner;
      owner.ArchiveBytesLeft = h_.BytesLeft;
      owner.UiTurn = h_.UiTurn;
      owner.Cancel = h_.Cancel;
      if (h_.Progress) owner.Progress = [&](int64_t, int64_t) { h_.Progress(source); };
      source.CancelFlag = h_.Cancel;
      BZipStream(owner, source, sink, Bz2BlockSize(level), size, crc);
    } else if (method == cmDeflate) {
      zipMethod = 8;
      if (s_.Threads > 1 && size >= kBlockDeflateFrom)
        consumed = DeflateInBlocks(source, sink, level, crc);
      else
        DeflateStream(source, sink, params, kZipWindowBits, level, h_.Progress, crc);
      if (!Cancelled() && out.Size() - dataStart > size) {
        // Deflate grew the data: store it instead, continuing the cipher
        // from the state right after the encryption header.
        out.SetSize(dataStart);
        out.SetPosition(dataStart);
        if (zipCrypto) zipCipher->Restart();
        if (aes) aesCipher->Restart();
        // The run's count takes the file's bytes once, not once per pass.
        if (h_.BytesLeft != nullptr) *h_.BytesLeft = leftBefore;
        zipMethod = 0;
        consumed = store();
      }
    } else {
      throw E_RAISE(E_UNSUPPORTEDMETHOD);
    }
    if (Cancelled()) return cutBack(TEntryOutcome::Cancelled);
    // A file that changed size while it was read does not match its header.
    if (consumed != size || source.Size() != size) return cutBack(TEntryOutcome::ReadFailed);
    // Nor does one whose enciphered data is not what its CRC pass read.
    if (zipCrypto && crc != headerCrc) return cutBack(TEntryOutcome::ReadFailed);

    if (aes) aesCipher->WriteMac();

    const uint64_t headerBytes = zipCrypto ? EncryptionHeaderSize : aes ? aesCipher->HeaderSize() : 0;
    const uint64_t packed = static_cast<uint64_t>(out.Size() - dataStart) + headerBytes;
    uint16_t flags = encrypted ? kFlagEncrypted : 0;
    if (zipMethod == 8) flags = DeflateFlags(flags, level);
    flags |= nameFlags;
    local.Flags = flags;
    local.Method = zipMethod;
    local.Crc32 = empty ? 0 : crc;
    if (aes) {
      // Method 99 in the headers, the real one in the AES block; AE-2 stores no CRC.
      aesBlock = aesCipher->Block(zipMethod);
      local.Method = AesZipMethod;
      if (!aesCipher->KeepsCrc()) local.Crc32 = 0;
    }
    local.PackedSize = static_cast<uint32_t>(packed);
    if (zip64) zip64Block = LocalZip64(local, static_cast<uint64_t>(size), packed);
    const int64_t end = out.Size();
    WriteHeader(out, at, local, result.NameBytes, request.HeadersEncrypted, zip64Block, aesBlock,
                request.Times);
    out.SetPosition(end);

    result.PackedSize = packed;
    result.UnpackedSize = static_cast<uint64_t>(size);
    FillResult(result, local, request, at, aesBlock);
    return TEntryOutcome::Written;
  } catch (const EReadError&) {
    return cutBack(TEntryOutcome::ReadFailed);
  }
}

}  // namespace plm
