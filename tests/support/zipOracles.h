// The outside tools that judge our archives: Info-ZIP unzip, 7-Zip and
// Python's zipfile. Each returns the tool's exit status (0 = the archive and
// every entry passed). Output goes to the test log only on failure.
#pragma once

#include <cstdio>
#include <string>

#include "toolRun.h"

namespace plm::test {

// Runs a shell command, echoing its output only when it fails.
inline int RunQuiet(const std::string& cmd) {
  const ToolResult r = RunTool(cmd);
  if (r.exitCode != 0) std::fprintf(stderr, "[%s] exit %d\n%s\n", cmd.c_str(), r.exitCode, r.output.c_str());
  return r.exitCode;
}

inline int RunUnzipTest(const std::string& zip, const std::string& password = "") {
  return RunQuiet("unzip -tq " + (password.empty() ? "" : "-P " + ShellQuote(password) + " ") + ShellQuote(zip));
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
  return RunQuiet("python3 -c " + ShellQuote(code) + " " + ShellQuote(zip) + " " + ShellQuote(password));
}

// Extracts with Python's zipfile, which reads names as the format says (CP437
// for MS-DOS-host entries, UTF-8 with flag bit 11); Info-ZIP unzip on Linux
// takes CP437 names byte for byte.
inline int RunPythonExtract(const std::string& zip, const std::string& dir, const std::string& password = "") {
  std::string code =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "z.extractall(sys.argv[2], pwd=sys.argv[3].encode() if sys.argv[3] else None)\n";
  return RunQuiet("python3 -c " + ShellQuote(code) + " " + ShellQuote(zip) + " " + ShellQuote(dir) + " " +
                  ShellQuote(password));
}

}  // namespace plm::test
