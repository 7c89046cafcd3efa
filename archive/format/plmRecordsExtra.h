// Extra-field blocks the engine knows, and the walk over an extra field.
//
// An extra field is a run of blocks, each a 4-byte head (16-bit id, 16-bit data length) and its data:
//   0x0064  the size extension of earlier versions of the engine (12 bytes with the head, read): bits
//           32..47 of the compressed size, the uncompressed size and the local-header offset, then a
//           reserved word (0)
//   0x0001  ZIP64 extended information: 8-byte values for the header fields that hold 0xFFFFFFFF
//           (written by plmZip64.h)
//   0x000A  NTFS times (36 bytes with the head, written in local and central headers of new entries):
//           4 reserved bytes, then attribute 0x0001 of 24 bytes: the modification, access and
//           creation times as 100-ns ticks since 1601-01-01 UTC
//   0x0017  strong encryption header (read): the entry counts as unsupported encryption
//   0x5455  Info-ZIP's extended time block (read): a flags byte, then for each of the flags 1
//           (modification), 2 (access), 4 (creation) that is set, 32-bit seconds since 1970 UTC; a
//           central header's block carries the modification time only
//   0x9901  AES (11 bytes with the head: version, vendor "AE", strength, actual method)
//   0x5153  the entry's source (12 bytes with the head, central headers only): a 64-bit hash of the
//           full path of the file the entry was made from, which keeps stored names with their files
//           from run to run (plmStoredNames.h)
// Blocks with other ids are stepped over by their length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace plm {

inline constexpr uint16_t ExtraIdZip64 = 0x0001;
inline constexpr uint16_t ExtraIdNtfs = 0x000A;
inline constexpr uint16_t ExtraIdStrongEncryption = 0x0017;
inline constexpr uint16_t ExtraIdSizeExtension = 0x0064;
inline constexpr uint16_t ExtraIdAes = 0x9901;
inline constexpr uint16_t ExtraIdExtendedTime = 0x5455;
inline constexpr uint16_t ExtraIdSource = 0x5153;

inline constexpr size_t ExtraBlockHeadSize = 4;

// The NTFS time block: the times of a file at full precision and in UTC, which change detection
// compares and other tools (7-Zip among them) show and restore.
struct TNtfsTimes {
  static constexpr size_t Size = 36;
  static constexpr uint16_t DataSize = 32;
  static constexpr uint16_t TimesTag = 0x0001;
  static constexpr uint16_t TimesSize = 24;

  uint64_t Modified = 0;  // 100-ns ticks since 1601-01-01 UTC
  uint64_t Accessed = 0;
  uint64_t Created = 0;  // on this system: the time of the file's last status change

  // From a block's data (after its 4-byte head): the reserved word, then attributes (tag, size,
  // data) until the times attribute; false when the data holds no complete times attribute.
  static bool DecodeData(std::span<const uint8_t> Data, TNtfsTimes& Out);
  std::array<uint8_t, Size> Encode() const;
  bool operator==(const TNtfsTimes&) const = default;
};

// Length of the additional extra data a new entry carries besides ZIP64 and AES blocks: the NTFS
// time block.
constexpr uint16_t GetExtraLength() {
  return TNtfsTimes::Size;
}

// The size extension, and the form the ZIP64 / size-extension result takes after an extra field
// was parsed: the block's head (Id 0 when the field had no such block) and the three high words.
struct TSizeExtension {
  static constexpr size_t Size = 12;
  static constexpr uint16_t DataSize = 8;

  uint16_t Id = 0;
  uint16_t Length = 0;
  uint16_t PackedHigh = 0;    // compressed size, bits 32..47
  uint16_t UnpackedHigh = 0;  // uncompressed size, bits 32..47
  uint16_t OffsetHigh = 0;    // local-header offset, bits 32..47
  uint16_t Reserved = 0;      // written 0, ignored when read

  bool Present() const { return Id != 0; }

  // A size extension (id 0x0064, length 8) carrying the high words of the three values.
  static TSizeExtension Make(uint64_t PackedSize, uint64_t UnpackedSize, uint64_t LocalOffset);

  static bool Decode(std::span<const uint8_t> Bytes, TSizeExtension& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;
  bool operator==(const TSizeExtension&) const = default;
};

// AES extra block (WinZip AE-1 / AE-2).
struct TAesBlock {
  static constexpr size_t Size = 11;
  static constexpr uint16_t DataSize = 7;
  static constexpr uint16_t VendorAE = 0x4541;  // "AE"

  uint16_t Version = 2;  // 1 = AE-1, 2 = AE-2
  uint16_t Vendor = VendorAE;
  uint8_t Strength = 1;  // 1 = 128, 2 = 192, 3 = 256 bits
  uint16_t Method = 0;   // the entry's real compression method

  // From a whole block (head included); false when the head is not 0x9901 with at least 7 data bytes.
  static bool Decode(std::span<const uint8_t> Bytes, TAesBlock& Out);
  void Encode(std::span<uint8_t, Size> Out) const;
  std::array<uint8_t, Size> Encode() const;
  bool operator==(const TAesBlock&) const = default;
};

// The source tag of a path: a hash of its bytes that stays the same from run to run and from build
// to build (never 0, which stands for "not known").
uint64_t SourceTag(std::string_view path);
// The source tag of the path folder + rest, without joining them.
uint64_t SourceTag(std::string_view folder, std::string_view rest);
// The block (0x5153) that records an entry's source tag.
std::array<uint8_t, 12> SourceTagBlock(uint64_t tag);
// The source tag an extra field records; 0 when it records none (an entry of an earlier version).
uint64_t ReadSourceTag(std::span<const uint8_t> extra);

// Which header an extra field belongs to: it decides which ZIP64 values are present.
enum class TExtraHeaderKind : uint8_t { Local = 0, Central = 1 };

// The 32-bit header fields that a ZIP64 block may replace (0xFFFFFFFF marks a value in the block).
struct TExtraSizeFields {
  uint32_t PackedSize = 0;
  uint32_t UnpackedSize = 0;
  uint32_t LocalOffset = 0;  // central headers only
};

// A file's times in nanoseconds since 1970 (UTC).
struct TFileTimes {
  int64_t ModifiedNs = 0;
  std::optional<int64_t> AccessedNs;
  bool operator==(const TFileTimes&) const = default;
};

// What ParseExtraField found.
struct TExtraFieldInfo {
  // Head of the last strong-encryption or AES block, with up to 7 data bytes of an AES block; all 0
  // when none.
  std::array<uint8_t, 11> EncryptionBlock{};
  // Head and up to 8 data bytes of the last strong-encryption block; all 0 when none.
  std::array<uint8_t, 12> StrongEncryption{};
  // Head of the last ZIP64 or size-extension block and the high words it gave.
  TSizeExtension Zip64;
  // The times of the last complete NTFS time block.
  std::optional<TNtfsTimes> Ntfs;
  // The times of the last extended time block, in seconds since 1970 (UTC).
  std::optional<int64_t> UnixModified;
  std::optional<int64_t> UnixAccessed;

  // The file times the field carries: the NTFS block's, else the extended time block's; none when
  // it carries no modification time.
  std::optional<TFileTimes> FileTimes() const;

  uint16_t EncryptionBlockId() const;
  // True when the entry uses an encryption the engine does not read (strong encryption or AES).
  bool HasUnsupportedEncryption() const { return EncryptionBlockId() != 0; }
  // The AES block, when the encryption block is one with its full 7 data bytes.
  std::optional<TAesBlock> Aes() const;
};

// Walks an extra field as the engine reads it: while more than 4 bytes are left, a block head is taken
// (4 bytes counted); a block whose data would run past the field's end is not read and ends the walk;
// otherwise the known blocks are read (never beyond their own data) and the rest of the block is
// stepped over. ZIP64 values replace the 32-bit fields in Sizes that hold 0xFFFFFFFF (local header:
// uncompressed then compressed size; central header: uncompressed size, compressed size, offset), their
// bits 32..47 going to the high words of the result. Never reads outside Field.
TExtraFieldInfo ParseExtraField(std::span<const uint8_t> Field, TExtraHeaderKind Kind,
                                TExtraSizeFields& Sizes);

}  // namespace plm
