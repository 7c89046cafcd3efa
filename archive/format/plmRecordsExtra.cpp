/*
 * Decodes and encodes the extra-field blocks the engine knows and walks a header's extra field
 * into a TExtraFieldInfo. ParseExtraField goes block by block and dispatches on the ID. ZIP64 and
 * size-extension blocks fill one TSizeExtension of high words, and ZIP64 values also rewrite the
 * caller's 32-bit size fields. Encryption blocks are kept raw for Aes to decode later, and NTFS
 * and extended-time blocks feed FileTimes. A later block can overwrite what an earlier one set.
 * SourceTag hashes a path into a nonzero tag, which SourceTagBlock and ReadSourceTag store in and
 * read from an 8-byte block.
 */
#include "format/plmRecordsExtra.h"

#include <algorithm>

#include "base/plmDosTime.h"
#include "format/plmRecords.h"
#include "format/plmRecordsIO.h"
#include "format/plmZip64.h"

namespace plm {

namespace {

constexpr uint32_t Zip64Marker = 0xFFFFFFFF;

// Reads an 8-byte ZIP64 value into a 32-bit header field and its high word, when the field holds the
// marker and the block still has 8 bytes.
void TakeZip64Value(TByteReader& Data, uint32_t& Field, uint16_t& High) {
  // A field not holding the marker takes no bytes, so the next flagged value is read where this
  // one would have been. A value of 0x100000005 leaves Field 5 and High 1; only bits 32..47 reach
  // High.
  if (Field != Zip64Marker || Data.Remaining() < 8) return;
  const uint64_t Value = Data.U64();
  Field = static_cast<uint32_t>(Value);
  High = High16(Value);
}

// Copies a block head and as much of its data as Target holds after the head.
void KeepBlock(std::span<uint8_t> Target, std::span<const uint8_t> Head, TByteReader& Data) {
  std::fill(Target.begin(), Target.end(), uint8_t{0});
  std::copy(Head.begin(), Head.end(), Target.begin());
  const auto Body = Data.Bytes(std::min(Data.Remaining(), Target.size() - ExtraBlockHeadSize));
  std::copy(Body.begin(), Body.end(), Target.begin() + ExtraBlockHeadSize);
}

}  // namespace

// ---- size extension ----

TSizeExtension TSizeExtension::Make(uint64_t PackedSize, uint64_t UnpackedSize, uint64_t LocalOffset) {
  TSizeExtension Ext;
  Ext.Id = ExtraIdSizeExtension;
  Ext.Length = DataSize;
  // For example, a size of 0x123456789 stores 1 here, while its low 32 bits go in the header
  // field.
  Ext.PackedHigh = High16(PackedSize);
  Ext.UnpackedHigh = High16(UnpackedSize);
  Ext.OffsetHigh = High16(LocalOffset);
  return Ext;
}

bool TSizeExtension::Decode(std::span<const uint8_t> Bytes, TSizeExtension& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Id = GetU16(p + 0);
  Out.Length = GetU16(p + 2);
  Out.PackedHigh = GetU16(p + 4);
  Out.UnpackedHigh = GetU16(p + 6);
  Out.OffsetHigh = GetU16(p + 8);
  Out.Reserved = GetU16(p + 10);
  return true;
}

void TSizeExtension::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU16(p + 0, Id);
  PutU16(p + 2, Length);
  PutU16(p + 4, PackedHigh);
  PutU16(p + 6, UnpackedHigh);
  PutU16(p + 8, OffsetHigh);
  PutU16(p + 10, Reserved);
}

std::array<uint8_t, TSizeExtension::Size> TSizeExtension::Encode() const {
  std::array<uint8_t, Size> Out{};
  Encode(std::span<uint8_t, Size>(Out));
  return Out;
}

// ---- NTFS times ----

bool TNtfsTimes::DecodeData(std::span<const uint8_t> Data, TNtfsTimes& Out) {
  TByteReader Walk(Data);
  if (Walk.Remaining() < 4) return false;
  Walk.Skip(4);  // reserved
  while (Walk.Remaining() >= 4) {
    const uint16_t Tag = Walk.U16();
    const uint16_t Length = Walk.U16();
    // An attribute that overruns the block fails the whole decode instead of reading past it.
    if (Length > Walk.Remaining()) return false;
    TByteReader Attribute(Walk.Bytes(Length));
    // Walk.Bytes has already consumed this attribute, so other tags, and a times attribute shorter
    // than TimesSize, are skipped. A longer one is read from its start.
    if (Tag == TimesTag && Length >= TimesSize) {
      Out.Modified = Attribute.U64();
      Out.Accessed = Attribute.U64();
      Out.Created = Attribute.U64();
      return true;
    }
  }
  return false;
}

std::array<uint8_t, TNtfsTimes::Size> TNtfsTimes::Encode() const {
  std::array<uint8_t, Size> Out{};
  uint8_t* p = Out.data();
  PutU16(p + 0, ExtraIdNtfs);
  PutU16(p + 2, DataSize);
  PutU32(p + 4, 0);
  PutU16(p + 8, TimesTag);
  PutU16(p + 10, TimesSize);
  PutU64(p + 12, Modified);
  PutU64(p + 20, Accessed);
  PutU64(p + 28, Created);
  return Out;
}

// ---- AES block ----

bool TAesBlock::Decode(std::span<const uint8_t> Bytes, TAesBlock& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  // Both the ID and a declared data size of at least DataSize are required. The strong-encryption
  // head that ParseExtraField also keeps in EncryptionBlock therefore makes Aes return nullopt.
  if (GetU16(p) != ExtraIdAes || GetU16(p + 2) < DataSize) return false;
  Out.Version = GetU16(p + 4);
  Out.Vendor = GetU16(p + 6);
  Out.Strength = p[8];
  Out.Method = GetU16(p + 9);
  return true;
}

void TAesBlock::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU16(p + 0, ExtraIdAes);
  PutU16(p + 2, DataSize);
  PutU16(p + 4, Version);
  PutU16(p + 6, Vendor);
  p[8] = Strength;
  PutU16(p + 9, Method);
}

std::array<uint8_t, TAesBlock::Size> TAesBlock::Encode() const {
  std::array<uint8_t, Size> Out{};
  Encode(std::span<uint8_t, Size>(Out));
  return Out;
}

// ---- extra field walk ----

uint16_t TExtraFieldInfo::EncryptionBlockId() const {
  return GetU16(EncryptionBlock.data());
}

std::optional<TAesBlock> TExtraFieldInfo::Aes() const {
  TAesBlock Block;
  if (!TAesBlock::Decode(EncryptionBlock, Block)) return std::nullopt;
  return Block;
}

std::optional<TFileTimes> TExtraFieldInfo::FileTimes() const {
  // NTFS times win when the modified time is nonzero; an NTFS accessed time of 0 is treated as
  // absent and not reported.
  if (Ntfs && Ntfs->Modified != 0) {
    TFileTimes Times{NtfsTicksToUnixNs(Ntfs->Modified), std::nullopt};
    if (Ntfs->Accessed != 0) Times.AccessedNs = NtfsTicksToUnixNs(Ntfs->Accessed);
    return Times;
  }
  if (!UnixModified) return std::nullopt;
  constexpr int64_t Second = 1000000000;
  TFileTimes Times{*UnixModified * Second, std::nullopt};
  if (UnixAccessed) Times.AccessedNs = *UnixAccessed * Second;
  return Times;
}

TExtraFieldInfo ParseExtraField(std::span<const uint8_t> Field, TExtraHeaderKind Kind,
                                TExtraSizeFields& Sizes) {
  TExtraFieldInfo Info;
  TByteReader Walk(Field);
  // More than a head must remain, so a field that ends in a bare 4-byte head, even one declaring 0
  // data bytes, does not read that block.
  while (Walk.Remaining() > ExtraBlockHeadSize) {
    const std::span<const uint8_t> Head = Walk.Bytes(ExtraBlockHeadSize);
    const uint16_t Id = GetU16(Head.data());
    const uint16_t DataSize = GetU16(Head.data() + 2);
    if (DataSize > Walk.Remaining()) break;  // the block overruns the field: its data is not read
    TByteReader Data(Walk.Bytes(DataSize));
    switch (Id) {
      case ExtraIdZip64: {
        Info.Zip64 = TSizeExtension{};
        Info.Zip64.Id = Id;
        Info.Zip64.Length = DataSize;
        // ZIP64 order is uncompressed size, compressed size, then local-header offset. The local
        // header has no offset field, so that value is read only for a central header; Sizes gets
        // the low 32 bits in place.
        TakeZip64Value(Data, Sizes.UnpackedSize, Info.Zip64.UnpackedHigh);
        TakeZip64Value(Data, Sizes.PackedSize, Info.Zip64.PackedHigh);
        if (Kind == TExtraHeaderKind::Central) TakeZip64Value(Data, Sizes.LocalOffset, Info.Zip64.OffsetHigh);
        break;
      }
      case ExtraIdStrongEncryption: {
        TByteReader NoData({});
        KeepBlock(Info.EncryptionBlock, Head, NoData);  // the head only: the data goes to the record
        KeepBlock(Info.StrongEncryption, Head, Data);
        break;
      }
      case ExtraIdSizeExtension: {
        Info.Zip64 = TSizeExtension{};
        Info.Zip64.Id = Id;
        Info.Zip64.Length = DataSize;
        uint16_t* Words[] = {&Info.Zip64.PackedHigh, &Info.Zip64.UnpackedHigh, &Info.Zip64.OffsetHigh,
                             &Info.Zip64.Reserved};
        for (uint16_t* Word : Words)
          if (Data.Remaining() >= 2) *Word = Data.U16();
        break;
      }
      case ExtraIdAes: {
        KeepBlock(Info.EncryptionBlock, Head, Data);
        break;
      }
      case ExtraIdNtfs: {
        TNtfsTimes Times;
        if (TNtfsTimes::DecodeData(Data.Bytes(Data.Remaining()), Times)) Info.Ntfs = Times;
        break;
      }
      case ExtraIdExtendedTime: {
        // The seconds are read as unsigned, as most tools do: times up to 2106.
        const uint8_t Flags = Data.U8();
        // Reset first, so times from an earlier extended-time block do not survive a block whose
        // flags leave them out; bit 0 is modified and bit 1 accessed, in that data order.
        Info.UnixModified.reset();
        Info.UnixAccessed.reset();
        if ((Flags & 1) && Data.Remaining() >= 4) Info.UnixModified = Data.U32();
        if ((Flags & 2) && Data.Remaining() >= 4) Info.UnixAccessed = Data.U32();
        break;
      }
      default:
        break;
    }
  }
  return Info;
}

uint64_t SourceTag(std::string_view folder, std::string_view rest) {
  // 64-bit FNV-1a.
  uint64_t hash = 0xCBF29CE484222325ull;
  // Folder and rest are hashed as one byte stream, so SourceTag("a/", "b") equals SourceTag("a/b")
  // and a tag can be built without joining the strings.
  for (const std::string_view part : {folder, rest})
    for (const char c : part) {
      hash ^= static_cast<uint8_t>(c);
      hash *= 0x100000001B3ull;
    }
  // A real tag is never 0, because 0 is what ReadSourceTag returns when there is no block or its
  // data is not exactly 8 bytes.
  return hash == 0 ? 1 : hash;
}

uint64_t SourceTag(std::string_view path) {
  return SourceTag(path, {});
}

std::array<uint8_t, 12> SourceTagBlock(uint64_t tag) {
  std::array<uint8_t, 12> block{};
  PutU16(block.data(), ExtraIdSource);
  PutU16(block.data() + 2, 8);
  PutU64(block.data() + ExtraBlockHeadSize, tag);
  return block;
}

uint64_t ReadSourceTag(std::span<const uint8_t> extra) {
  const std::span<const uint8_t> data = ExtraBlockData(extra, ExtraIdSource);
  return data.size() == 8 ? GetU64(data.data()) : 0;
}

}  // namespace plm
