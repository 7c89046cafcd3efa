// TZipCommon: the block hooks through which decoders read and write entry data, the copy of stored
// entries, the stream CRC and the extra-field walk.
#include <algorithm>
#include <span>
#include <vector>

#include "base/plmCrc.h"
#include "crypto/plmCrypt.h"
#include "streams/plmStreamsCodec.h"
#include "streams/plmStreamsFile.h"
#include "zipcommon/plmBase.h"

namespace plm {

namespace {

// ARJ and its self-extracting type are the only types that get the password XOR in ReadBlock, and
// the only ones whose stored entries UnStore deciphers while reading.
bool IsArjFamily(TArcType t) {
  return t == atArj || t == atArjExe;
}

bool IsJarOrZipFamily(TArcType t) {
  return t == atJar || t == atJarExe || t == atZip || t == atZipExe || t == atZipDS || t == atZipMV;
}

// Bh and every Jar/Zip type go through DecryptBuffer on reads; UnStore also passes the decipher
// flag to its writes for these types.
bool IsPkCipherFamily(TArcType t) {
  return t == atBh || t == atBhExe || IsJarOrZipFamily(t);
}

}  // namespace

// Only CrcKind16 and CrcKind32 update the running global CRCs; any other kind, such as the 0 that
// UnStore passes when reading, leaves both as they were.
void TZipCommon::UpdateCrc(uint8_t crcKind, const void* buffer, int64_t count) {
  if (crcKind == CrcKind16) {
    UpdateCrc16(buffer, count, GlobalCrc16);
  } else if (crcKind == CrcKind32) {
    UpdateCrc32(buffer, count, GlobalCrc32);
  }
}

int64_t TZipCommon::ReadBlock(TStream32& stream, void* buffer, bool decipher, uint8_t crcKind, int64_t count,
                              uint8_t /*entryData*/) {
  if (count <= 0) return 0;
  int64_t n = 0;
  // A read that throws EReadError counts as end of input, so the caller gets 0 and no CRC update.
  try {
    n = stream.Read(buffer, count);
  } catch (const EReadError&) {
    n = 0;
  }
  if (n <= 0) return 0;
  if (decipher) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (IsArjFamily(FArcType)) {
      if (!FPassword.empty()) {
        for (int64_t i = 0; i < n; ++i) {
          // The key position wraps before each byte and is kept in FArjKeyPos between calls, so
          // blocks continue one key stream: with a 3-character password, a 5-byte block uses
          // positions 0,1,2,0,1 and the next block starts at 2.
          if (FArjKeyPos >= FPassword.size()) FArjKeyPos = 0;
          bytes[i] ^= static_cast<uint8_t>(FPassword[FArjKeyPos++]);
        }
      }
    } else if (IsPkCipherFamily(FArcType)) {
      DecryptBuffer(FCipherKeys, KeyKindData, bytes, n);
    }
  }
  // The CRC covers the deciphered bytes, and only the n bytes actually read.
  UpdateCrc(crcKind, buffer, n);
  return n;
}

int64_t TZipCommon::WriteBlock(TStream32& stream, void* buffer, bool decipher, uint8_t crcKind, int64_t count,
                               uint8_t entryData) {
  // Only entry data (entryData 1) of Jar/Zip types with emZip_V2 is deciphered here; Bh data
  // passes through unchanged.
  if (decipher && entryData == 1 && IsJarOrZipFamily(FArcType) && FEncryptionMethod == emZip_V2) {
    DecryptBuffer(FCipherKeys, KeyKindData, buffer, count);
  }
  return WriteOutput(stream, buffer, crcKind, count, entryData);
}

int64_t TZipCommon::WriteOutput(TStream32& stream, const void* buffer, uint8_t crcKind, int64_t count,
                                uint8_t entryData) {
  if (count <= 0) return 0;
  // A negative result from Write is clamped to 0, so the short-write branch handles it.
  const int64_t written = std::max<int64_t>(0, stream.Write(buffer, count));
  if (written < count) {
    // A full disk resets ExtractedCount; any other short write takes one off it. Both paths return
    // the short count without a CRC update.
    if (IsDiskFullError(stream.LastError())) {
      ExtractedCount = 0;
      RaiseError(FArchiveFile, FCurrentFile, "0", E_DISKFULL);
    } else {
      if (ExtractedCount > 0) --ExtractedCount;
      DoError(FCurrentFile, "", FArchiveFile, E_WRITE);
    }
    return written;
  }
  // The CRC is taken only over entry data that was written in full.
  if (entryData == 1) UpdateCrc(crcKind, buffer, written);
  return written;
}

void TZipCommon::RaiseWriteError() {
  RaiseError(FCurrentFile, "", FCurrentVolume, E_WRITE);
}

int64_t TZipCommon::UnStore(TStream32& source, TStream32& target, uint8_t crcKind, uint16_t entryFlags,
                            int64_t unpackedSize) {
  int64_t left = PendingEntryData;
  // Nothing pending, or a negative count, returns 0 at once.
  if (left <= 0) return std::max<int64_t>(left, 0);
  int64_t piece = std::min(left, UnStoreBlock);
  std::vector<uint8_t> buffer(static_cast<size_t>(piece));
  const bool encrypted = (entryFlags & 1) != 0;
  while (left > 0) {
    // Reads use crcKind 0, so the CRC is counted once, over the bytes written.
    const int64_t n = ReadHook(source, buffer.data(), encrypted && IsArjFamily(FArcType), 0, piece, 1);
    if (n <= 0) break;  // end of input: the caller sees what is missing
    left -= n;
    ArchiveBytesLeft -= n;
    WriteHook(target, buffer.data(), encrypted && IsPkCipherFamily(FArcType), crcKind, n, 1);
    GiveUiTurn();
    if (left < unpackedSize) DoProgress(unpackedSize - left, unpackedSize, RunTotal);
    if (GetCancel()) break;
    // The last piece shrinks to the remainder, so no read goes past the entry.
    if (left <= UnStoreBlock) piece = left;
  }
  // A nonzero result means the input ended early or the user cancelled.
  return left;
}

uint32_t TZipCommon::StreamCrc32(TStream32& stream) {
  TCodecParams params;
  params.Crc = CrcInitial;
  params.BytesLeft = &ArchiveBytesLeft;
  params.Cancel = CancelFlagPtr();
  const uint32_t crc = CalcStreamCrc(
      stream, params, CancelFlagPtr(), [this](TStream32& s) { StreamProgress(s); }, 0);
  // The CRC starts from CrcInitial and is XORed with it at the end.
  return crc ^ CrcInitial;
}

void TZipCommon::ReadExtraField(TStream32& stream, uint16_t length, uint8_t headerKind, bool /*decipher*/,
                                TExtraSizeFields& sizes) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> field(length);
  int64_t got = 0;
  if (length > 0) {
    try {
      got = std::max<int64_t>(0, stream.Read(field.data(), length));
    } catch (const EReadError&) {
      got = 0;
    }
  }
  ExtraInfo = ParseExtraField(std::span<const uint8_t>(field.data(), static_cast<size_t>(got)),
                              headerKind == 0 ? TExtraHeaderKind::Local : TExtraHeaderKind::Central, sizes);
  // The position moves past the whole field even after a short or failed read; the parser sees
  // only the bytes that were read.
  stream.SetPosition(start + length);
}

}  // namespace plm
