/*
 * Implements the small helpers declared beside it: fixed name tables, rounded percentages and
 * ratios, byte comparison, copying and hex text, a bzip2 header test and volume numbering from a
 * file extension. The functions share no state. DefaultStoredTypes and VolumeNumberFromName use
 * the path helpers for token splitting, case folding and extension extraction.
 */
#include "base/plmHelpers.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "base/plmPaths.h"

namespace plm {

const char* const ArcTypeNames[ArcTypeCount] = {
    "Not avail. ", "Unsupport.", "File Error", "Unknown   ",  "ACE       ", "ACE SFX   ", "ARC       ",
    "ARC SFX   ",  "ARJ       ", "ARJ SFX   ", "Base64    ",  "BH        ", "BH  SFX   ", "BZ2       ",
    "CAB       ",  "CAB SFX   ", "GZip      ", "HA        ",  "Java JAR  ", "JJAR SFX  ", "LHA       ",
    "LHA SFX   ",  "LZH       ", "LZH SFX   ", "MsGZ     \t", "PAK       ", "PAK SFX   ", "RAR       ",
    "RAR SFX   ",  "TAR       ", "TarGzip   ", "TarBzip   ",  "UUE       ", "ZIP       ", "ZIP SFX   ",
    "Zip Span  ",  "Zip MVol  ", "ZOO       "};

const char* const DeflateMethodNames[7] = {"DFLT-N", "", "DFLT-X", "", "DFLT-F", "", "DFLT-S"};
const char* const BZip2MethodNames[7] = {"BZip2-N", "", "BZip2-X", "", "BZip2-F", "", "BZip2-S"};

std::string MethodDisplayName(TArcType arcType, uint16_t flags) {
  const char* const* table = (arcType == atBh || arcType == atBhExe) ? BZip2MethodNames : DeflateMethodNames;
  // Clearing bit 0 always gives an even index, so the empty odd slots are never returned: flags 5
  // gives index 4, "DFLT-F"; flags 9 is out of range and gives index 0, "DFLT-N".
  const int index = flags < 7 ? (flags & ~1) : 0;
  return table[index];
}

void DefaultStoredTypes(std::vector<std::string>& list) {
  std::string text = LoadStr(S_STOREDTYPES);
  std::string token;
  SplitToken(text, "|", token);  // drop the description
  int added = 0;
  while (!text.empty() && added < 101) {
    SplitToken(text, ";", token);
    const auto dot = token.find('.');
    // A token without a dot still adds an empty entry; a token such as "*.ACE" adds ".ace".
    list.push_back(LowerCase(dot == std::string::npos ? std::string() : token.substr(dot)));
    ++added;
  }
}

uint8_t Percent(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  // The product is taken in long double so done * 100 cannot overflow int64. nearbyint follows the
  // current rounding mode, by default to nearest with halves to even: done 1, total 8 gives 12.5,
  // returned as 12.
  const long double v =
      std::nearbyint(static_cast<long double>(done) * 100 / static_cast<long double>(total));
  // The clamp covers a done below zero or above total.
  if (v < 0) return 0;
  if (v > 100) return 100;
  return static_cast<uint8_t>(v);
}

int CompressionRatio(int64_t packed, int64_t unpacked) {
  if (unpacked <= 0 || unpacked <= packed) return 0;
  const long double saved = static_cast<long double>(unpacked) - static_cast<long double>(packed);
  // packed 30, unpacked 80: saved is 50, and 5000 / 80 = 62.5 rounds to 62.
  return static_cast<int>(
      std::nearbyint(static_cast<double>(saved * 100 / static_cast<long double>(unpacked))));
}

std::string HexText(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    // High nibble first: byte 0xA5 gives "a5".
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

bool SameBytes(const void* a, const void* b, int64_t n) {
  // memcmp is reached only for a positive n.
  return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

void CopyMem(const void* source, void* dest, int64_t n) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int64_t i = 0; i < n; ++i) d[i] = s[i];
}

bool IsBZip2Signature(const void* p, size_t size) {
  // Ten bytes are needed because b[4..9] are read; b[3] is not tested.
  if (size < 10) return false;
  const auto* b = static_cast<const uint8_t*>(p);
  static constexpr uint8_t kMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  return b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && std::memcmp(b + 4, kMagic, 6) == 0;
}

void VolumeNumberFromName(const std::string& name, TArcType arcType, char& letter, int& number) {
  number = 0;
  const char* defaultExt;
  switch (arcType) {
    case atAce:
      letter = 'C';
      defaultExt = "Ace";
      break;
    case atArj:
      letter = 'a';
      defaultExt = "Arj";
      break;
    case atJar:
    case atJarExe:
      letter = 'j';
      defaultExt = "Jar";
      break;
    default:
      return;
  }
  // An empty name leaves number 0 even for ARJ, with letter already holding the type's default.
  if (name.empty()) return;
  std::string ext = ExtractFileExt(name);
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty()) ext = defaultExt;
  // Only the trailing digits carry the number.
  size_t first = ext.size();
  while (first > 0 && ext[first - 1] >= '0' && ext[first - 1] <= '9') --first;
  // No trailing digits: "x.arj" gives number 1 for ARJ and 0 for ACE or JAR, and letter keeps the
  // type's default.
  if (first == ext.size()) {
    number = arcType == atArj ? 1 : 0;
    return;
  }
  letter = ext[0];
  long long value = 0;
  for (size_t i = first; i < ext.size(); ++i)
    value = std::min<long long>(value * 10 + (ext[i] - '0'), INT_MAX - 1);
  number = static_cast<int>(value) + 1;
}

}  // namespace plm
