// Runs an outside tool (unzip, 7z, python3 ...) through the shell and captures what it prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace plm::test {

struct ToolResult {
  int exitCode = -1;   // the tool's exit status; -1 when it did not end normally
  std::string output;  // standard output and standard error together
};

// Quotes one argument for the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline ToolResult RunTool(const std::string& command) {
  ToolResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

// The Python interpreter the oracles run, found once for each user: `python3` itself may be a shim
// (pyenv's costs a third of a second a call) in front of the real program, and a test that goes on
// as another user (nobody) may not reach the interpreter found for the first.
inline const std::string& Python3() {
  static uid_t foundFor = static_cast<uid_t>(-1);
  static std::string path;
  if (path.empty() || foundFor != ::geteuid()) {
    const ToolResult r = RunTool("python3 -c 'import sys; sys.stdout.write(sys.executable)'");
    path = r.exitCode == 0 && !r.output.empty() ? ShellQuote(r.output) : std::string("python3");
    foundFor = ::geteuid();
  }
  return path;
}

}  // namespace plm::test
