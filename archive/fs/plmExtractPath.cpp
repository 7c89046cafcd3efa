/*
 * Splits an archive entry name into its folder parts and builds the path the entry is extracted
 * to, refusing names that could land outside the extraction folder. ExtractOutputPath calls
 * SplitEntryName, always with backslash as a separator.
 */
#include "fs/plmExtractPath.h"

#include <climits>
#include <vector>

namespace plm {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool SplitEntryName(const std::string& Name, bool BackslashSeparates, std::vector<std::string>& Parts,
                    bool& Folder) {
  Parts.clear();
  Folder = false;
  // A NUL byte would cut the name short at the system call, so such a name is refused.
  if (Name.empty() || Name.find('\0') != std::string::npos) return false;
  auto separates = [BackslashSeparates](char c) { return c == '/' || (BackslashSeparates && c == '\\'); };
  // Absolute names and drive prefixes are refused whichever separators apply.
  if (IsSeparator(Name[0])) return false;
  if (Name.size() >= 2 && IsAsciiLetter(Name[0]) && Name[1] == ':') return false;
  std::string part;
  auto endPart = [&]() {
    if (part.empty() || part == ".") {
      part.clear();
      return true;
    }
    // A part such as "..." passes; only exactly ".." is refused.
    if (part == ".." || part.size() > NAME_MAX) return false;
    Parts.push_back(std::move(part));
    part.clear();
    return true;
  };
  for (const char c : Name) {
    if (separates(c)) {
      if (!endPart()) return false;
    } else {
      part += c;
    }
  }
  if (!endPart()) return false;
  Folder = separates(Name.back());
  // "./" gives no parts but is a folder entry, so it is accepted; "." alone gives no parts and no
  // folder, so it is refused.
  return Folder || !Parts.empty();
}

bool ExtractOutputPath(const std::string& ExtractDir, const std::string& Name, bool UseStoredDirs,
                       std::string& Output) {
  Output.clear();
  std::vector<std::string> parts;
  bool folder = false;
  if (!SplitEntryName(Name, true, parts, folder)) return false;

  std::string result = ExtractDir;
  // "out" becomes "out/"; an empty ExtractDir stays empty and yields a relative path.
  if (!result.empty() && result.back() != '/') result += '/';
  if (folder) {
    if (UseStoredDirs) {
      for (const std::string& p : parts) result += p + '/';
    }
  } else {
    if (UseStoredDirs) {
      for (size_t i = 0; i + 1 < parts.size(); ++i) result += parts[i] + '/';
    }
    // A non-folder name that SplitEntryName accepted has at least one part, so back() is valid.
    result += parts.back();
  }
  // PATH_MAX counts the terminating NUL, hence ">=".
  if (result.size() >= PATH_MAX) return false;
  Output = std::move(result);
  return true;
}

}  // namespace plm
