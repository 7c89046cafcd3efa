#include "format/plmNames.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "base/plmCrc.h"
#include "format/plmEntryAttrs.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "fs/plmMasks.h"

namespace plm {

namespace {

// One iconv conversion descriptor, opened once per thread.
class TConverter {
 public:
  TConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~TConverter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // The converted text, or nothing when a character has no equivalent.
  std::optional<std::string> Convert(std::string_view in) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    std::string out(in.size() * 4 + 8, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
      if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        if (errno != E2BIG) return std::nullopt;
        const size_t used = out.size() - outLeft;
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
      }
    }
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

TConverter& FromOem() {
  thread_local TConverter c("UTF-8", "CP437");
  return c;
}

bool IsZipFamily(TArcType t) {
  switch (t) {
    case atJar:
    case atJarExe:
    case atZip:
    case atZipExe:
    case atZipDS:
    case atZipMV:
      return true;
    default:
      return false;
  }
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr uint8_t kUnicodePathVersion = 1;

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t p = 0; p < text.size();) {
    const auto c = static_cast<unsigned char>(text[p]);
    if (c < 0x80) {
      ++p;
      continue;
    }
    const size_t len = MaskCharLength(text, p);
    if (len == 1) return false;
    // Reject overlong forms and surrogates that the lead-byte test lets through.
    const auto c1 = static_cast<unsigned char>(text[p + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
      return false;
    }
    p += len;
  }
  return true;
}

uint16_t NameFlags(std::string_view name) {
  return (!IsAscii(name) && IsValidUtf8(name)) ? kFlagUtf8Name : uint16_t{0};
}

std::string OemToAnsi(std::string_view oem) {
  if (IsAscii(oem)) return std::string(oem);
  return FromOem().Convert(oem).value_or(std::string(oem));
}

std::optional<std::string> UnicodePathName(std::span<const uint8_t> extra, std::string_view raw) {
  for (size_t p = 0; extra.size() - p > ExtraBlockHeadSize;) {
    const uint16_t id = GetU16(&extra[p]);
    const size_t len = GetU16(&extra[p + 2]);
    const size_t data = p + ExtraBlockHeadSize;
    if (len > extra.size() - data) break;
    // version (1 byte), CRC-32 of the header's name (4 bytes), the name in UTF-8.
    if (id == ExtraIdUnicodePath && len > 5 && extra[data] == kUnicodePathVersion &&
        GetU32(&extra[data + 1]) == Crc32Of(raw.data(), static_cast<int64_t>(raw.size()))) {
      std::string name(reinterpret_cast<const char*>(&extra[data + 5]), len - 5);
      if (IsValidUtf8(name)) return name;
    }
    p = data + len;
  }
  return std::nullopt;
}

std::string DecodeEntryName(std::string_view raw, const TNameOrigin& origin) {
  const bool hostKnown = origin.VersionMadeBy.has_value();
  const uint8_t host = hostKnown ? HostOf(*origin.VersionMadeBy) : kHostMsDos;
  std::string name;
  if ((origin.Flags & kFlagUtf8Name) != 0) {
    name = std::string(raw);
  } else if (auto unicode = UnicodePathName(origin.Extra, raw)) {
    name = std::move(*unicode);
  } else if (!hostKnown && IsValidUtf8(raw)) {
    // A local header names no host: bytes that are valid UTF-8 are taken as they are (as a Unix
    // host's are), as no tool that writes the old code page is likely to give such bytes.
    name = std::string(raw);
  } else if (!hostKnown || host == kHostMsDos || !IsZipFamily(origin.ArcType)) {
    name = OemToAnsi(raw);
  } else {
    name = std::string(raw);
  }
  if (!hostKnown || host != kHostUnix) std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace plm
