// The fixed-size ZIP records the engine writes and reads, as plain value types with
// bounds-checked little-endian codecs.
//
//   record                      size  written           signature (plain / "PL" enciphered form)
//   TLocalHeader                  30  yes               0x04034B50 "PK\3\4" / 0x04034C50 "PL\3\4"
//   TCentralHeader                46  yes               0x02014B50 "PK\1\2" / 0x02014C50 "PL\1\2"
//   TEndOfCentralDir              22  yes (PK only)     0x06054B50 "PK\5\6" / 0x06054C50 "PL\5\6"
//   TEnd64Record (engine's own)   46  read only         0x06055B50 "P[\5\6" / 0x06055C50 "P\\\5\6"
//   TZip64Locator                 20  yes               0x07064B50 "PK\6\7"
//   TZip64EndRecord               56  yes               0x06064B50 "PK\6\6"
//   spanning marker                4  first spanned disk 0x08074B50 "PK\7\8"
//
// Each record has Decode (from at least Size bytes: false when fewer are given, nothing is read
// beyond Size) and Encode (exactly Size bytes). Decode does not judge the signature: the caller
// classifies it (plmRecordsSig.h), because an enciphered header must be deciphered before its
// fields mean anything. The variable parts that follow a header (name, extra field, comment) are
// located with the *Length helpers and RangeFits (plmRecordsIO.h) before any byte of them is read.
//
// Sizes, offsets and counts that do not fit these fields are written as standard ZIP64
// (plmZip64.h). Archives of earlier versions of the engine hold them in its own size extension
// (extra block 0x0064, plmRecordsExtra.h: bits 32..47 of the compressed size, the uncompressed size
// and the local-header offset) and its own 64-bit end record; both are still read. Combine64
// rebuilds a 64-bit value from a 32-bit field and the high word that either form gives.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace plm {

// Record signatures.
inline constexpr uint32_t SigLocal = 0x04034B50;
inline constexpr uint32_t SigLocalPL = 0x04034C50;
inline constexpr uint32_t SigCentral = 0x02014B50;
inline constexpr uint32_t SigCentralPL = 0x02014C50;
inline constexpr uint32_t SigEnding = 0x06054B50;
inline constexpr uint32_t SigEndingPL = 0x06054C50;
inline constexpr uint32_t SigEnd64 = 0x06055B50;  // the engine's own 64-bit end record
inline constexpr uint32_t SigEnd64PL = 0x06055C50;
inline constexpr uint32_t SigSpanMarker = 0x08074B50;
inline constexpr uint32_t SigZip64Locator = 0x07064B50;
inline constexpr uint32_t SigZip64End = 0x06064B50;
inline constexpr uint32_t SigDigitalSignature = 0x05054B50;  // may close a central directory

// Values the writer puts into new headers.
inline constexpr uint16_t ZipVersionNeeded = 20;
// No entry is marked as text: a tool that converts line ends of text entries (unzip -a) would damage
// a binary file marked so, and the writer does not look into the data to tell them apart.
inline constexpr uint16_t CentralInternalAttr = 0;

// (High << 32) | Low: a 64-bit size or offset from its 32-bit header field and the high word of the
// size extension (or ZIP64 block).
constexpr uint64_t Combine64(uint32_t Low, uint16_t High) {
  return (static_cast<uint64_t>(High) << 32) | Low;
}
// Bits 32..47 of a 64-bit size or offset.
constexpr uint16_t High16(uint64_t Value) {
  return static_cast<uint16_t>(Value >> 32);
}

// Local file header: 30 bytes, then the name, the extra field and the entry's data.
struct TLocalHeader {
  static constexpr size_t Size = 30;
  static constexpr size_t BodyOffset = 4;  // the enciphered part starts after the signature

  uint32_t Signature = SigLocal;
  uint16_t VersionNeeded = ZipVersionNeeded;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc32 = 0;
  uint32_t PackedSize = 0;    // low 32 bits; the 12-byte encryption header is counted in it
  uint32_t UnpackedSize = 0;  // low 32 bits
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;

  static bool Decode(std::span<const uint8_t> Bytes, TLocalHeader& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;

  // 30 + name + extra: where the entry's data starts, relative to the header.
  uint32_t HeaderLength() const { return Size + NameLength + ExtraLength; }
  // Header plus data: the distance to the next local header of a sequential walk. PackedHigh is the
  // size extension's (or ZIP64 block's) high word of the compressed size.
  uint64_t EntryLength(uint16_t PackedHigh = 0) const {
    return HeaderLength() + Combine64(PackedSize, PackedHigh);
  }
  bool operator==(const TLocalHeader&) const = default;
};

// Central directory header: 46 bytes, then the name, the extra field and the entry comment.
struct TCentralHeader {
  static constexpr size_t Size = 46;
  static constexpr size_t BodyOffset = 4;
  // Central offsets 8..31 are a copy of local offsets 6..29 (flags .. extra length).
  static constexpr size_t LocalCopyOffset = 8;
  static constexpr size_t LocalCopySourceOffset = 6;
  static constexpr size_t LocalCopyLength = 24;

  uint32_t Signature = SigCentral;
  uint16_t VersionMadeBy = ZipVersionNeeded;
  uint16_t VersionNeeded = ZipVersionNeeded;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc32 = 0;
  uint32_t PackedSize = 0;
  uint32_t UnpackedSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  uint16_t CommentLength = 0;
  uint16_t DiskStart = 0;
  uint16_t InternalAttr = CentralInternalAttr;
  uint32_t ExternalAttr = 0;
  uint32_t LocalOffset = 0;  // low 32 bits

  static bool Decode(std::span<const uint8_t> Bytes, TCentralHeader& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;

  // Copies flags, method, DOS time and date, CRC, both sizes, name and extra length from a local
  // header (the 24 bytes at local offsets 6..29).
  void CopyFromLocal(const TLocalHeader& Local);
  // The local-header view of the copied fields (signature plain, version needed from this header).
  TLocalHeader ToLocal() const;

  // name + extra + comment
  uint32_t VariableLength() const { return static_cast<uint32_t>(NameLength) + ExtraLength + CommentLength; }
  // 46 + name + extra + comment: the distance to the next central header.
  uint32_t TotalLength() const { return Size + VariableLength(); }
  bool operator==(const TCentralHeader&) const = default;
};

// End of central directory record: 22 bytes, then the archive comment.
struct TEndOfCentralDir {
  static constexpr size_t Size = 22;
  static constexpr size_t BodyOffset = 4;

  uint32_t Signature = SigEnding;
  uint16_t DiskNumber = 0;
  uint16_t CentralDisk = 0;
  uint16_t EntriesOnDisk = 0;
  uint16_t TotalEntries = 0;
  uint32_t CentralSize = 0;
  uint32_t CentralOffset = 0;
  uint16_t CommentLength = 0;

  static bool Decode(std::span<const uint8_t> Bytes, TEndOfCentralDir& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;
  bool operator==(const TEndOfCentralDir&) const = default;
};

// The engine's own 64-bit end record ("P[\5\6"): 46 bytes, then the archive comment. Earlier versions
// of the engine wrote it in place of the 22-byte record, never beside it; it is still read.
struct TEnd64Record {
  static constexpr size_t Size = 46;
  static constexpr size_t BodyOffset = 4;

  uint32_t Signature = SigEnd64;
  uint32_t DiskNumber = 0;
  uint32_t CentralDisk = 0;
  uint64_t EntriesOnDisk = 0;
  uint64_t TotalEntries = 0;
  uint64_t CentralSize = 0;
  uint64_t CentralOffset = 0;
  uint16_t CommentLength = 0;

  static bool Decode(std::span<const uint8_t> Bytes, TEnd64Record& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;
  // The end-record buffer's view of this record: its first 16 bytes read in the 22-byte record's
  // layout, the rest 0 (so DiskNumber is the low half of the 32-bit disk number).
  TEndOfCentralDir ToEnding() const;
  bool operator==(const TEnd64Record&) const = default;
};

// ZIP64 end of central directory locator: 20 bytes, right before the 22-byte end record.
struct TZip64Locator {
  static constexpr size_t Size = 20;

  uint32_t Signature = SigZip64Locator;
  uint32_t End64Disk = 0;    // disk holding the ZIP64 end record
  uint64_t End64Offset = 0;  // position of the ZIP64 end record
  uint32_t TotalDisks = 0;

  static bool Decode(std::span<const uint8_t> Bytes, TZip64Locator& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;
  bool operator==(const TZip64Locator&) const = default;
};

// ZIP64 end of central directory record: 56 bytes of fixed fields (any extensible data that follows
// is not read; none is written), right before the locator.
struct TZip64EndRecord {
  static constexpr size_t Size = 56;

  uint32_t Signature = SigZip64End;
  uint64_t RecordSize = Size - 12;  // size of the record after this field
  uint16_t VersionMadeBy = 0;
  uint16_t VersionNeeded = 0;
  uint32_t DiskNumber = 0;
  uint32_t CentralDisk = 0;
  uint64_t EntriesOnDisk = 0;
  uint64_t TotalEntries = 0;
  uint64_t CentralSize = 0;
  uint64_t CentralOffset = 0;

  static bool Decode(std::span<const uint8_t> Bytes, TZip64EndRecord& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;
  bool operator==(const TZip64EndRecord&) const = default;
};

// The 4-byte spanning marker that opens the first disk of a spanned set.
inline constexpr size_t SpanMarkerSize = 4;
std::array<uint8_t, SpanMarkerSize> EncodeSpanMarker();
bool IsSpanMarker(std::span<const uint8_t> Bytes);

// The 32-bit signature at the start of Bytes; 0 when fewer than 4 bytes are given.
uint32_t PeekSignature(std::span<const uint8_t> Bytes);

}  // namespace plm
