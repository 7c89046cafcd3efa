// Entry names between this system (UTF-8) and the archive.
//
// Writing: a name that converts to code page 437 and back unchanged is stored in CP437 with
// version-made-by 20 (MS-DOS host), as every ZIP tool expects. Any other valid UTF-8 name is
// stored as it is with general-purpose flag bit 11 (UTF-8) and version-made-by 0x0B14. A name that
// is not valid UTF-8 (a file name in some other encoding) is stored byte for byte, without bit 11.
//
// Reading: bit 11 means UTF-8 and an entry from a host other than MS-DOS holds its bytes as
// stored; otherwise the name is CP437 and is converted to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/plmConsts.h"

namespace plm {

inline constexpr uint16_t kFlagUtf8Name = 0x0800;
inline constexpr uint16_t kVersionMadeByDos = 20;
inline constexpr uint16_t kVersionMadeByOther = 0x0B14;

bool IsValidUtf8(std::string_view text);

// The name survives UTF-8 -> CP437 -> UTF-8 unchanged.
bool IsOemSafe(const std::string& Name);
// The CP437 form when IsOemSafe, else the name unchanged.
std::string NameToOem(const std::string& Name);
// 20 when IsOemSafe, else 0x0B14.
uint16_t VersionMadeBy(const std::string& Name);
// The general-purpose flag bits the name needs: bit 11 for a UTF-8 name that is not OEM-safe.
uint16_t NameFlags(const std::string& Name);

// CP437 bytes as UTF-8 (every byte has a character).
std::string OemToAnsi(std::string_view oem);

// The name of an entry as this system reads it. centralHeader tells whether versionMadeBy comes
// from a central header; flags is the entry's general-purpose flag word.
std::string NameToAnsi(TArcType ArcType, bool centralHeader, uint16_t versionMadeBy, uint16_t flags,
                       const std::string& Name);

}  // namespace plm
