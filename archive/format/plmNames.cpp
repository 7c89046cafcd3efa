#include "format/plmNames.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "fs/plmMasks.h"

namespace plm {

namespace {

// One iconv conversion descriptor, opened once per thread and direction.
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

TConverter& ToOem() {
  thread_local TConverter c("CP437", "UTF-8");
  return c;
}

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
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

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

bool IsOemSafe(const std::string& Name) {
  if (IsAscii(Name)) return true;
  if (!IsValidUtf8(Name)) return false;
  const auto oem = ToOem().Convert(Name);
  if (!oem) return false;
  const auto back = FromOem().Convert(*oem);
  return back && *back == Name;
}

std::string NameToOem(const std::string& Name) {
  if (IsAscii(Name) || !IsOemSafe(Name)) return Name;
  return ToOem().Convert(Name).value_or(Name);
}

uint16_t VersionMadeBy(const std::string& Name) { return IsOemSafe(Name) ? kVersionMadeByDos : kVersionMadeByOther; }

uint16_t NameFlags(const std::string& Name) {
  return (!IsOemSafe(Name) && IsValidUtf8(Name)) ? kFlagUtf8Name : uint16_t{0};
}

std::string OemToAnsi(std::string_view oem) {
  if (IsAscii(oem)) return std::string(oem);
  return FromOem().Convert(oem).value_or(std::string(oem));
}

std::string NameToAnsi(TArcType ArcType, bool centralHeader, uint16_t versionMadeBy, uint16_t flags,
                       const std::string& Name) {
  if ((flags & kFlagUtf8Name) != 0) return Name;
  if (IsZipFamily(ArcType) && centralHeader && (versionMadeBy >> 8) != 0) return Name;
  return OemToAnsi(Name);
}

}  // namespace plm
