// The outside tools that judge our archives: Info-ZIP unzip, 7-Zip, Python's
// zipfile and bsdtar (libarchive). Each returns the tool's exit status (0 =
// the archive and every entry passed). Output goes to the test log only on
// failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "toolRun.h"

namespace plm::test {

// Runs a shell command, echoing its output only when it fails.
inline int RunQuiet(const std::string& cmd) {
  const ToolResult r = RunTool(cmd);
  if (r.exitCode != 0) std::fprintf(stderr, "[%s] exit %d\n%s\n", cmd.c_str(), r.exitCode, r.output.c_str());
  return r.exitCode;
}

inline int RunUnzipTest(const std::string& zip, const std::string& password = "") {
  return RunQuiet("unzip -tq " + (password.empty() ? "" : "-P " + ShellQuote(password) + " ") +
                  ShellQuote(zip));
}

inline int Run7zTest(const std::string& zip, const std::string& password = "") {
  return RunQuiet("7z t -bd -p" + ShellQuote(password) + " " + ShellQuote(zip));
}

// zipfile.testzip over every entry (with the password, when given) and a
// read of each entry, so that a CRC or size mismatch fails.
inline int RunPythonTestzip(const std::string& zip, const std::string& password = "") {
  std::string code =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
      "bad=z.testzip()\n"
      "sys.exit(1 if bad else 0)\n";
  return RunQuiet(Python3() + " -c " + ShellQuote(code) + " " + ShellQuote(zip) + " " + ShellQuote(password));
}

// Extracts with Python's zipfile, which reads names as the format says (CP437
// for MS-DOS-host entries, UTF-8 with flag bit 11); Info-ZIP unzip on Linux
// takes CP437 names byte for byte.
inline int RunPythonExtract(const std::string& zip, const std::string& dir,
                            const std::string& password = "") {
  std::string code =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "z.extractall(sys.argv[2], pwd=sys.argv[3].encode() if sys.argv[3] else None)\n";
  return RunQuiet(Python3() + " -c " + ShellQuote(code) + " " + ShellQuote(zip) + " " + ShellQuote(dir) +
                  " " + ShellQuote(password));
}

// bsdtar lists every entry; it fails when a local header disagrees with its
// central header.
inline int RunBsdtarTest(const std::string& zip) {
  return RunQuiet("bsdtar -tf " + ShellQuote(zip) + " > /dev/null");
}

// What a tool's listing of an archive counts: entries and their total
// uncompressed size.
struct Listing {
  uint64_t entries = 0;
  uint64_t bytes = 0;
  bool operator==(const Listing&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Listing& l) {
  return os << l.entries << " entries, " << l.bytes << " bytes";
}

// The listing of one tool ("python", "unzip", "7z", "bsdtar"); zeros when it
// printed nothing readable.
inline Listing ListWith(const std::string& tool, const std::string& zip) {
  const std::string q = ShellQuote(zip);
  std::string cmd;
  if (tool == "python") {
    cmd = Python3() + " -c " +
          ShellQuote(
              "import sys,zipfile\n"
              "l=zipfile.ZipFile(sys.argv[1]).infolist()\n"
              "print(len(l), sum(i.file_size for i in l))\n") +
          " " + q;
  } else if (tool == "unzip") {
    cmd = "unzip -Zt " + q + " | sed 's/ files*, / /; s/ bytes uncompressed.*//'";
  } else if (tool == "7z") {
    cmd = "7z l -slt -ba " + q + " | awk '/^Size = /{n++; s+=$3} END{printf \"%d %.0f\\n\", n, s}'";
  } else {
    cmd = "bsdtar -tvf " + q + " | awk '{n++; s+=$5} END{printf \"%d %.0f\\n\", n, s}'";
  }
  std::istringstream in(RunTool(cmd).output);
  Listing l;
  if (!(in >> l.entries >> l.bytes)) return {};
  return l;
}

// The entry names of an archive as Python's zipfile lists them, in order; empty when it cannot be read.
inline std::vector<std::string> PythonNames(const std::string& zip) {
  const ToolResult r = RunTool(Python3() + " -c " +
                               ShellQuote("import sys,zipfile\n"
                                          "print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))\n") +
                               " " + ShellQuote(zip));
  std::vector<std::string> names;
  if (r.exitCode != 0) return names;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// unzip -t, 7z t and Python's zipfile all pass the archive: 0, else the first tool's failure.
inline int RunAllTests(const std::string& zip, const std::string& password = "") {
  if (const int r = RunUnzipTest(zip, password)) return r;
  if (const int r = Run7zTest(zip, password)) return r;
  return RunPythonTestzip(zip, password);
}

}  // namespace plm::test
