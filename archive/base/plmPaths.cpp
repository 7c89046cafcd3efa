/*
 * Implements the path and name helpers on plain std::string with "/" as separator. They work on
 * text alone, except ExpandFileName, which reads the current folder, and ShellLongPath, which asks
 * the system to resolve the path. Case mapping is ASCII only, so the bytes of UTF-8 sequences pass
 * through unchanged. The routines build on one another: AppendSlash and JoinPath use LastChar,
 * CompareText upper-cases and then calls CompareStr, and BaseFolderOfList combines ExtractFilePath
 * and CountSeparators.
 */
#include "base/plmPaths.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace plm {

std::string ExtractFilePath(const std::string& path) {
  const auto p = path.rfind(PathDelim);
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
  const auto p = path.rfind(PathDelim);
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFileExt(const std::string& path) {
  // Searching for both "." and "/" means a dot in a folder name is ignored: "d.x/file" has no
  // extension, while ".bashrc" is all extension.
  const auto p = path.find_last_of("./");
  return (p != std::string::npos && path[p] == '.') ? path.substr(p) : std::string();
}

std::string ExtractFileDir(const std::string& path) {
  auto p = path.rfind(PathDelim);
  if (p == std::string::npos) return std::string();
  // Keep the "/" of the root, and of a run of separators at the start.
  if (p > 0 && path[p - 1] != PathDelim) return path.substr(0, p);
  // A separator at position 0, or one right after another separator, is kept: "/a" gives "/", and
  // "//a" gives "//".
  return path.substr(0, p + 1);
}

std::string ExtractFileDrive(const std::string&) {
  return std::string();
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const auto p = path.find_last_of("./");
  // This follows the same rule as ExtractFileExt, so "d.x/file" gains ext at its end instead of
  // losing ".x/file".
  if (p != std::string::npos && path[p] == '.') return path.substr(0, p) + ext;
  return path + ext;
}

std::string ExpandFileName(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != PathDelim) {
    char buf[PATH_MAX];
    // When getcwd fails, the path is taken as relative to "/".
    std::string cwd = getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
    full = AppendSlash(cwd) + full;
  }
  const bool trailing = full.size() > 1 && full.back() == PathDelim;
  std::vector<std::string> parts;
  size_t i = 0;
  // The loop runs up to and including the string's end, so the last part is read. Empty parts from
  // doubled "/" and "." parts are skipped, and ".." at the top is discarded: "/a/./b/../c/" gives
  // "/a/c/".
  while (i <= full.size()) {
    size_t j = full.find(PathDelim, i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  // When every part is cancelled, as in "/..", the result is the root.
  if (out.empty()) return "/";
  if (trailing) out += '/';
  return out;
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return r;
}

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = UpCaseAscii(c);
  return r;
}

int CompareText(const std::string& a, const std::string& b) {
  // Folding to upper case sets the order against the bytes between 'Z' and 'a': "a" sorts before
  // "_", where folding to lower case would put it after.
  return CompareStr(UpperCase(a), UpperCase(b));
}

bool SameText(const std::string& a, const std::string& b) {
  return CompareText(a, b) == 0;
}

int CompareStr(const std::string& a, const std::string& b) {
  const int c = a.compare(b);  // std::string compares chars as unsigned through char_traits
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string AppendSlash(const std::string& path) {
  if (path.empty() || LastChar(path) == PathDelim) return path;
  return path + PathDelim;
}

std::string ExcludeTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == PathDelim) return path.substr(0, path.size() - 1);
  return path;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty dir gives an empty result, not name alone.
  if (dir.empty()) return std::string();
  if (LastChar(dir) == PathDelim) return dir + name;
  return dir + PathDelim + name;
}

char LastChar(const std::string& s) {
  return s.empty() ? '\0' : s.back();
}

std::string BackslashToSlash(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string SlashToBackslash(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

bool IsUncPath(const std::string& s) {
  return s.size() >= 3 && s[0] == '\\' && s[1] == '\\';
}

void SplitToken(std::string& s, const std::string& sep, std::string& token) {
  // An empty separator counts as not found. Otherwise find would match at 0 and leave s unchanged,
  // and a caller splitting until s is empty would never stop.
  const auto p = sep.empty() ? std::string::npos : s.find(sep);
  if (p == std::string::npos) {
    token = s;
    s.clear();
    return;
  }
  token = s.substr(0, p);
  s.erase(0, p + sep.size());
}

int CountSeparators(const std::string& path) {
  int n = 0;
  for (char c : path)
    if (c == '\\' || c == '/') ++n;
  return n;
}

std::string BaseFolderOfList(const std::vector<std::string>& list) {
  if (list.empty()) return std::string();
  std::string result = ExtractFilePath(list[0]);
  int best = CountSeparators(result);
  for (size_t i = 1; i < list.size(); ++i) {
    const int d = CountSeparators(list[i]);
    // Using <= lets the last of equal depths win: "/a/b/c.txt" followed by "/a/x" gives 3 and then
    // 2 separators, so the result is "/a/".
    if (d <= best) {
      best = d;
      result = ExtractFilePath(list[i]);
    }
  }
  return result;
}

char UpCaseAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string ShortPathName(const std::string& path) {
  return path;
}

std::string ShellLongPath(const std::string& path) {
  const std::string full = ExpandFileName(path);
  // realpath with a null buffer returns storage from malloc, which free releases here. realpath
  // fails for a path that does not exist, and then the textual form is returned.
  std::unique_ptr<char, decltype(&free)> real(realpath(full.c_str(), nullptr), &free);
  if (!real) return full;
  std::string r(real.get());
  // realpath drops a trailing "/", so it is put back when the expanded path ended with one.
  if (LastChar(full) == PathDelim) r = AppendSlash(r);
  return r;
}

}  // namespace plm
