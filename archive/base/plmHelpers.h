// The engine's small helpers: name tables, progress percentages, byte and signature tests, the
// default list of already-compressed file types, multi-volume numbering, and strings read from a
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmCrc.h"
#include "base/plmDosTime.h"

namespace plm {

// Display names of the archive types, one per TArcType value, padded to 10 characters.
extern const char* const ArcTypeNames[ArcTypeCount];
// Names of the deflate and bzip2 levels, indexed 0..6 (odd indexes empty).
extern const char* const DeflateMethodNames[7];
extern const char* const BZip2MethodNames[7];

// Display name of a deflate entry (bzip2 for atBh/atBhExe) from its general-purpose flag word:
// bits 1-2 select N, X, F or S when flags < 7, else N.
std::string MethodDisplayName(TArcType arcType, uint16_t flags);

// Appends the default extensions stored without compression (".ace" ... ".plm", lower case, from
// string S_STOREDTYPES) to list; at most 101 are added.
void DefaultStoredTypes(std::vector<std::string>& list);

// Done * 100 / Total rounded to the nearest integer, halves to the even neighbour, within 0..100;
// 0 when total <= 0.
uint8_t Percent(int64_t done, int64_t total);
// round((unpacked - packed) * 100 / unpacked), halves to even; 0 when unpacked <= 0 or
// unpacked <= packed.
int CompressionRatio(int64_t packed, int64_t unpacked);

// The first n bytes of a and b are equal; n <= 0 gives True.
bool SameBytes(const void* a, const void* b, int64_t n);
// The bytes as lower-case hexadecimal digits, two per byte.
std::string HexText(const void* data, size_t size);
// Copies n bytes forward, byte by byte; nothing when n <= 0.
void CopyMem(const void* source, void* dest, int64_t n);

// 0x06055B50 or 0x06055C50: the engine's own 64-bit end record, plain or enciphered.
constexpr bool IsEnd64Signature(uint32_t sig) {
  return sig == 0x06055B50u || sig == 0x06055C50u;
}
// False for atNA, atUnsupported, atFileOpenErr and atUnknown.
constexpr bool IsArchiveType(TArcType t) {
  return t > atUnknown;
}
// "BZh", a block-size byte, then 31 41 59 26 53 59. False when fewer than 10 bytes are given.
bool IsBZip2Signature(const void* p, size_t size);
// The little-endian word is 0x1E1F, 0x8B1F, 0x9D1F, 0x9E1F or 0xA01F.
constexpr bool IsCompressMagic(uint16_t w) {
  return w == 0x1E1F || w == 0x8B1F || w == 0x9D1F || w == 0x9E1F || w == 0xA01F;
}

// Multi-volume numbering of the ACE, ARJ and JAR families from the name's extension: the number of
// its trailing digits plus one, else 1 for ARJ and 0 for the others; letter "C", "a" or "j" by
// type, or the extension's first character when it ends in a digit. Other types: number 0 and
// letter unchanged.
void VolumeNumberFromName(const std::string& name, TArcType arcType, char& letter, int& number);

// A string of min(n, 511) bytes read from the stream's position with one read (fewer when the
// stream ends). Stream: anything with `int64_t Read(void* buffer, int64_t count)` returning the
// bytes read, and `SetPosition(int64_t)` for the second form.
inline constexpr int MaxStreamString = 511;
template <typename Stream>
std::string ReadStreamString(Stream& stream, uint16_t n) {
  char buf[MaxStreamString];
  const int64_t want = n < MaxStreamString ? n : MaxStreamString;
  const int64_t got = want > 0 ? stream.Read(buf, want) : 0;
  return std::string(buf, got > 0 ? static_cast<size_t>(got) : 0);
}
// Reads at offset, then offset := offset + n (the full n, also when fewer bytes were taken).
template <typename Stream>
std::string ReadStreamStringAt(Stream& stream, int64_t& offset, uint16_t n) {
  stream.SetPosition(offset);
  std::string s = ReadStreamString(stream, n);
  offset += n;
  return s;
}

}  // namespace plm
