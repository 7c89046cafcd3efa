// Path and name routines of the engine. Paths are Linux paths with "/" as separator; names are
// byte strings (UTF-8 on this system) compared byte for byte unless a routine says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plm {

inline constexpr char PathDelim = '/';

// --- File-name functions of the platform ----------------------------------------------------------
// Folder part including its final "/" ("/a/b.txt" -> "/a/"; "b.txt" -> "").
std::string ExtractFilePath(const std::string& path);
// Name after the last "/".
std::string ExtractFileName(const std::string& path);
// Extension of the name part from its last "." on, dot included ("a.tar.gz" -> ".gz"; "a" -> "").
std::string ExtractFileExt(const std::string& path);
// Folder part without its final "/" unless that is the root ("/a/b" -> "/a"; "/a" -> "/").
std::string ExtractFileDir(const std::string& path);
// Drive part: always empty on this system (no drive letters).
std::string ExtractFileDrive(const std::string& path);
// The name with its extension replaced by ext (ext includes its dot, may be empty).
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// Absolute form of a path: relative to the current folder, "." and ".." resolved by text (links are
// not followed), no doubled "/". A trailing "/" is kept.
std::string ExpandFileName(const std::string& path);
// ASCII-only case mapping and case-insensitive comparison (<0, 0, >0), as the masks and the
// extension lists use them.
std::string LowerCase(const std::string& s);
std::string UpperCase(const std::string& s);
int CompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);
// Byte comparison (<0, 0, >0).
int CompareStr(const std::string& a, const std::string& b);

// --- The engine's own routines ----------------------------------------------------------------------
// path unchanged when empty or already ending in "/"; else path + "/".
std::string AppendSlash(const std::string& path);
// path without its last byte when that is "/" (so "/" becomes empty).
std::string ExcludeTrailingSlash(const std::string& path);
// Empty when dir is empty; dir + name when dir ends in "/"; else dir + "/" + name.
std::string JoinPath(const std::string& dir, const std::string& name);
// Last byte of s, '\0' for an empty string.
char LastChar(const std::string& s);
// Every "\" replaced by "/", and the reverse.
std::string BackslashToSlash(std::string s);
std::string SlashToBackslash(std::string s);
// At least 3 characters and starting with two backslashes ("\\server\share").
bool IsUncPath(const std::string& s);
// When sep occurs in s: token := the text before it, and s loses everything up to and including
// sep. Otherwise token := s and s := empty.
void SplitToken(std::string& s, const std::string& sep, std::string& token);
// Number of "\" and "/" characters.
int CountSeparators(const std::string& path);
// Folder part of the line with the fewest separators (the last such line among equals); empty
// for an empty list.
std::string BaseFolderOfList(const std::vector<std::string>& list);
char UpCaseAscii(char c);
// No short names on this system: the path unchanged.
std::string ShortPathName(const std::string& path);
// The full form of a folder: the resolved real path when it exists, else ExpandFileName.
std::string ShellLongPath(const std::string& path);

}  // namespace plm
