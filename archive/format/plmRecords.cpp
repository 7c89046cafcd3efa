/*
 * Converts each fixed-size ZIP record between its fields and its little-endian byte form at fixed
 * offsets, plus a few conversions from one record to another. Every Decode checks only that Size
 * bytes are there and copies fields without judging the signature or any value, so the caller
 * classifies and deciphers first. Every array-returning Encode goes through the span-taking
 * Encode, whose fixed extent turns a wrong-sized target into a compile error. CopyFromLocal and
 * ToLocal move the fields that local and central headers share. ToEnding re-reads the engine's own
 * 64-bit end record as a 22-byte record.
 */
#include "format/plmRecords.h"

#include <cstring>

#include "format/plmRecordsIO.h"

namespace plm {

namespace {

// Encodes a record into a fresh array through its span-taking Encode.
template <typename TRecord>
std::array<uint8_t, TRecord::Size> EncodeToArray(const TRecord& Record) {
  // Zero-initialised, though each Encode here writes every byte of its record, so the result is
  // always the full record.
  std::array<uint8_t, TRecord::Size> Out{};
  Record.Encode(std::span<uint8_t, TRecord::Size>(Out));
  return Out;
}

}  // namespace

// ---- local header ----

bool TLocalHeader::Decode(std::span<const uint8_t> Bytes, TLocalHeader& Out) {
  // Only the length is checked, and bytes past Size are ignored, so a caller can pass the whole
  // rest of a buffer, name and extra field included.
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Signature = GetU32(p + 0);
  Out.VersionNeeded = GetU16(p + 4);
  Out.Flags = GetU16(p + 6);
  Out.Method = GetU16(p + 8);
  Out.DosTime = GetU16(p + 10);
  Out.DosDate = GetU16(p + 12);
  Out.Crc32 = GetU32(p + 14);
  Out.PackedSize = GetU32(p + 18);
  Out.UnpackedSize = GetU32(p + 22);
  Out.NameLength = GetU16(p + 26);
  Out.ExtraLength = GetU16(p + 28);
  return true;
}

void TLocalHeader::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  // The lengths are written as the fields hold them, because the record never sees the name or
  // extra bytes; the caller must set them to match what it appends.
  PutU32(p + 0, Signature);
  PutU16(p + 4, VersionNeeded);
  PutU16(p + 6, Flags);
  PutU16(p + 8, Method);
  PutU16(p + 10, DosTime);
  PutU16(p + 12, DosDate);
  PutU32(p + 14, Crc32);
  PutU32(p + 18, PackedSize);
  PutU32(p + 22, UnpackedSize);
  PutU16(p + 26, NameLength);
  PutU16(p + 28, ExtraLength);
}

std::array<uint8_t, TLocalHeader::Size> TLocalHeader::Encode() const {
  return EncodeToArray(*this);
}

// ---- central header ----

bool TCentralHeader::Decode(std::span<const uint8_t> Bytes, TCentralHeader& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Signature = GetU32(p + 0);
  // Version made by sits at offset 4 here, which puts every field shared with the local header two
  // bytes later than in it.
  Out.VersionMadeBy = GetU16(p + 4);
  Out.VersionNeeded = GetU16(p + 6);
  Out.Flags = GetU16(p + 8);
  Out.Method = GetU16(p + 10);
  Out.DosTime = GetU16(p + 12);
  Out.DosDate = GetU16(p + 14);
  Out.Crc32 = GetU32(p + 16);
  Out.PackedSize = GetU32(p + 20);
  Out.UnpackedSize = GetU32(p + 24);
  Out.NameLength = GetU16(p + 28);
  Out.ExtraLength = GetU16(p + 30);
  Out.CommentLength = GetU16(p + 32);
  Out.DiskStart = GetU16(p + 34);
  Out.InternalAttr = GetU16(p + 36);
  Out.ExternalAttr = GetU32(p + 38);
  // Only the low 32 bits of the local header's position; a ZIP64 or size-extension block gives the
  // high bits.
  Out.LocalOffset = GetU32(p + 42);
  return true;
}

void TCentralHeader::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU32(p + 0, Signature);
  PutU16(p + 4, VersionMadeBy);
  PutU16(p + 6, VersionNeeded);
  PutU16(p + 8, Flags);
  PutU16(p + 10, Method);
  PutU16(p + 12, DosTime);
  PutU16(p + 14, DosDate);
  PutU32(p + 16, Crc32);
  PutU32(p + 20, PackedSize);
  PutU32(p + 24, UnpackedSize);
  PutU16(p + 28, NameLength);
  PutU16(p + 30, ExtraLength);
  PutU16(p + 32, CommentLength);
  PutU16(p + 34, DiskStart);
  PutU16(p + 36, InternalAttr);
  PutU32(p + 38, ExternalAttr);
  PutU32(p + 42, LocalOffset);
}

std::array<uint8_t, TCentralHeader::Size> TCentralHeader::Encode() const {
  return EncodeToArray(*this);
}

void TCentralHeader::CopyFromLocal(const TLocalHeader& Local) {
  // The signature, both version fields and the central-only fields keep their values and must be
  // set separately; the copied name and extra lengths must also match the bytes written after this
  // central header.
  Flags = Local.Flags;
  Method = Local.Method;
  DosTime = Local.DosTime;
  DosDate = Local.DosDate;
  Crc32 = Local.Crc32;
  PackedSize = Local.PackedSize;
  UnpackedSize = Local.UnpackedSize;
  NameLength = Local.NameLength;
  ExtraLength = Local.ExtraLength;
}

TLocalHeader TCentralHeader::ToLocal() const {
  // Default construction gives the plain SigLocal signature, even when this central header was
  // read in PL form.
  TLocalHeader Local;
  Local.VersionNeeded = VersionNeeded;
  Local.Flags = Flags;
  Local.Method = Method;
  Local.DosTime = DosTime;
  Local.DosDate = DosDate;
  Local.Crc32 = Crc32;
  Local.PackedSize = PackedSize;
  Local.UnpackedSize = UnpackedSize;
  Local.NameLength = NameLength;
  Local.ExtraLength = ExtraLength;
  return Local;
}

// ---- 22-byte end record ----

bool TEndOfCentralDir::Decode(std::span<const uint8_t> Bytes, TEndOfCentralDir& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Signature = GetU32(p + 0);
  Out.DiskNumber = GetU16(p + 4);
  Out.CentralDisk = GetU16(p + 6);
  Out.EntriesOnDisk = GetU16(p + 8);
  Out.TotalEntries = GetU16(p + 10);
  Out.CentralSize = GetU32(p + 12);
  Out.CentralOffset = GetU32(p + 16);
  Out.CommentLength = GetU16(p + 20);
  return true;
}

void TEndOfCentralDir::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU32(p + 0, Signature);
  PutU16(p + 4, DiskNumber);
  PutU16(p + 6, CentralDisk);
  PutU16(p + 8, EntriesOnDisk);
  PutU16(p + 10, TotalEntries);
  PutU32(p + 12, CentralSize);
  PutU32(p + 16, CentralOffset);
  PutU16(p + 20, CommentLength);
}

std::array<uint8_t, TEndOfCentralDir::Size> TEndOfCentralDir::Encode() const {
  return EncodeToArray(*this);
}

// ---- the engine's own 64-bit end record ----

bool TEnd64Record::Decode(std::span<const uint8_t> Bytes, TEnd64Record& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Signature = GetU32(p + 0);
  Out.DiskNumber = GetU32(p + 4);
  Out.CentralDisk = GetU32(p + 8);
  Out.EntriesOnDisk = GetU64(p + 12);
  Out.TotalEntries = GetU64(p + 20);
  Out.CentralSize = GetU64(p + 28);
  Out.CentralOffset = GetU64(p + 36);
  Out.CommentLength = GetU16(p + 44);
  return true;
}

void TEnd64Record::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU32(p + 0, Signature);
  PutU32(p + 4, DiskNumber);
  PutU32(p + 8, CentralDisk);
  PutU64(p + 12, EntriesOnDisk);
  PutU64(p + 20, TotalEntries);
  PutU64(p + 28, CentralSize);
  PutU64(p + 36, CentralOffset);
  PutU16(p + 44, CommentLength);
}

std::array<uint8_t, TEnd64Record::Size> TEnd64Record::Encode() const {
  return EncodeToArray(*this);
}

TEndOfCentralDir TEnd64Record::ToEnding() const {
  // Zero-filled, so bytes 16..21 of the view (central offset and comment length) come out 0.
  std::array<uint8_t, TEndOfCentralDir::Size> Buffer{};
  const auto Bytes = Encode();
  // The bytes are reinterpreted, not converted field by field. The signature stays SigEnd64. A
  // DiskNumber of 0x00020001 becomes DiskNumber 1 and CentralDisk 2. Bytes 8..15, this record's
  // CentralDisk and the low half of EntriesOnDisk, fill EntriesOnDisk, TotalEntries and
  // CentralSize.
  std::memcpy(Buffer.data(), Bytes.data(), 16);
  TEndOfCentralDir Ending;
  // Buffer is exactly TEndOfCentralDir::Size bytes, so this Decode cannot fail and its result is
  // not checked.
  TEndOfCentralDir::Decode(Buffer, Ending);
  return Ending;
}

// ---- ZIP64 locator and end record ----

bool TZip64Locator::Decode(std::span<const uint8_t> Bytes, TZip64Locator& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Signature = GetU32(p + 0);
  Out.End64Disk = GetU32(p + 4);
  Out.End64Offset = GetU64(p + 8);
  Out.TotalDisks = GetU32(p + 16);
  return true;
}

void TZip64Locator::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU32(p + 0, Signature);
  PutU32(p + 4, End64Disk);
  PutU64(p + 8, End64Offset);
  PutU32(p + 16, TotalDisks);
}

std::array<uint8_t, TZip64Locator::Size> TZip64Locator::Encode() const {
  return EncodeToArray(*this);
}

bool TZip64EndRecord::Decode(std::span<const uint8_t> Bytes, TZip64EndRecord& Out) {
  if (Bytes.size() < Size) return false;
  const uint8_t* p = Bytes.data();
  Out.Signature = GetU32(p + 0);
  // RecordSize counts the bytes after itself and is not checked against anything; bytes past the
  // 56 fixed ones are never read.
  Out.RecordSize = GetU64(p + 4);
  Out.VersionMadeBy = GetU16(p + 12);
  Out.VersionNeeded = GetU16(p + 14);
  Out.DiskNumber = GetU32(p + 16);
  Out.CentralDisk = GetU32(p + 20);
  Out.EntriesOnDisk = GetU64(p + 24);
  Out.TotalEntries = GetU64(p + 32);
  Out.CentralSize = GetU64(p + 40);
  Out.CentralOffset = GetU64(p + 48);
  return true;
}

void TZip64EndRecord::Encode(std::span<uint8_t, Size> Out) const {
  uint8_t* p = Out.data();
  PutU32(p + 0, Signature);
  PutU64(p + 4, RecordSize);
  PutU16(p + 12, VersionMadeBy);
  PutU16(p + 14, VersionNeeded);
  PutU32(p + 16, DiskNumber);
  PutU32(p + 20, CentralDisk);
  PutU64(p + 24, EntriesOnDisk);
  PutU64(p + 32, TotalEntries);
  PutU64(p + 40, CentralSize);
  PutU64(p + 48, CentralOffset);
}

std::array<uint8_t, TZip64EndRecord::Size> TZip64EndRecord::Encode() const {
  return EncodeToArray(*this);
}

// ---- spanning marker, signatures ----

std::array<uint8_t, SpanMarkerSize> EncodeSpanMarker() {
  std::array<uint8_t, SpanMarkerSize> Out{};
  PutU32(Out.data(), SigSpanMarker);
  return Out;
}

bool IsSpanMarker(std::span<const uint8_t> Bytes) {
  // PeekSignature returns 0 for fewer than 4 bytes, which never equals the marker, so short input
  // gives false.
  return PeekSignature(Bytes) == SigSpanMarker;
}

uint32_t PeekSignature(std::span<const uint8_t> Bytes) {
  return Bytes.size() < 4 ? 0 : GetU32(Bytes.data());
}

}  // namespace plm
