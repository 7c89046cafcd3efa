#include "fs/plmExtractPath.h"

#include <climits>
#include <vector>

namespace plm {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool ExtractOutputPath(const std::string& ExtractDir, const std::string& Name, bool UseStoredDirs,
                       std::string& Output) {
  Output.clear();
  if (Name.empty() || Name.find('\0') != std::string::npos) return false;
  if (IsSeparator(Name[0])) return false;                               // absolute
  if (Name.size() >= 2 && IsAsciiLetter(Name[0]) && Name[1] == ':') return false;  // drive prefix

  std::vector<std::string> parts;
  std::string part;
  auto endPart = [&]() {
    if (part.empty() || part == ".") {
      part.clear();
      return true;
    }
    if (part == ".." || part.size() > NAME_MAX) return false;
    parts.push_back(std::move(part));
    part.clear();
    return true;
  };
  for (const char c : Name) {
    if (IsSeparator(c)) {
      if (!endPart()) return false;
    } else {
      part += c;
    }
  }
  if (!endPart()) return false;
  const bool folder = IsSeparator(Name.back());

  std::string result = ExtractDir;
  if (!result.empty() && result.back() != '/') result += '/';
  if (folder) {
    if (UseStoredDirs) {
      for (const std::string& p : parts) result += p + '/';
    }
  } else {
    if (parts.empty()) return false;  // "." or "./": no file name
    if (UseStoredDirs) {
      for (size_t i = 0; i + 1 < parts.size(); ++i) result += parts[i] + '/';
    }
    result += parts.back();
  }
  if (result.size() >= PATH_MAX) return false;
  Output = std::move(result);
  return true;
}

}  // namespace plm
