// Entry names between this system (UTF-8, "/" separators) and the archive.
//
// Writing: a name is stored as its own bytes. A name of plain ASCII needs nothing more; any other
// name that is valid UTF-8 gets general-purpose flag bit 11 (UTF-8) in the local and the central
// header, so that unzip, 7-Zip, Python and desktop tools show it right; a name that is not valid
// UTF-8 (a file name in some other encoding) is stored byte for byte without bit 11 and comes back
// the same way (the entry is made by host 3, plmEntryAttrs.h).
//
// Reading (DecodeEntryName): bit 11 means UTF-8; else an Info-ZIP Unicode Path extra block (0x7075,
// version 1) whose CRC-32 matches the header's name bytes gives the name; else a name read from a
// local header without its central header (no host known) is taken as stored when it is valid UTF-8;
// else a name from host 0 (MS-DOS), from such a local header, or from an archive outside the ZIP
// family is code page 437; else the bytes are taken as stored. In an entry made by host 3 a
// backslash is part of the name (a Linux file name may hold one); in every other entry it separates
// folders and becomes "/".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/plmConsts.h"

namespace plm {

inline constexpr uint16_t kFlagUtf8Name = 0x0800;
inline constexpr uint16_t ExtraIdUnicodePath = 0x7075;

bool IsValidUtf8(std::string_view text);

// The general-purpose flag bits a new entry of this name needs: bit 11 for a name that is valid
// UTF-8 and not plain ASCII, else none.
uint16_t NameFlags(std::string_view name);

// CP437 bytes as UTF-8 (every byte has a character).
std::string OemToAnsi(std::string_view oem);

// Where a stored name comes from.
struct TNameOrigin {
  uint16_t Flags = 0;  // the header's general-purpose flags
  // The central header's version made by. For a local header pass its central header's value;
  // leave it empty only for a local header found without one (the host is then not known).
  std::optional<uint16_t> VersionMadeBy;
  std::span<const uint8_t> Extra;  // the header's extra field (for a Unicode Path block)
  TArcType ArcType = atZip;
};

// The name of an entry as this system reads it: UTF-8 where the archive says so or can tell, "/"
// as separator (see above).
std::string DecodeEntryName(std::string_view raw, const TNameOrigin& origin);

// The UTF-8 name of a Unicode Path block (0x7075, version 1) in extra whose CRC-32 matches raw,
// when there is one and it is valid UTF-8.
std::optional<std::string> UnicodePathName(std::span<const uint8_t> extra, std::string_view raw);

}  // namespace plm
