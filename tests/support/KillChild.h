// Runs work in a child process that is killed with SIGKILL at a chosen step: for tests of what a
// run that dies leaves behind.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "EnvGuard.h"

namespace plm::test {

// The work's report of one step.
inline void ReportStep(int report) {
  (void)!::write(report, "s", 1);
}

// Points the records of runs ($XDG_STATE_HOME) and their locks ($XDG_RUNTIME_DIR) at folders below
// root, so that the dead runs a test leaves and clears up are its own.
inline void UseOwnRunFolders(EnvGuard& env, const std::filesystem::path& root) {
  env.Set("XDG_STATE_HOME", (root / "state").string());
  env.Set("XDG_RUNTIME_DIR", (root / "runtime").string());
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
}

// Runs work in a child process that writes one byte to its report descriptor per step; kills it
// with SIGKILL at its killAfter-th step. Returns the steps seen (all of them when the child ended
// by itself first).
inline int RunChild(const std::function<void(int report)>& work, int killAfter) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(report[0]);
    work(report[1]);
    _exit(0);
  }
  ::close(report[1]);
  int steps = 0;
  char byte;
  while (steps < killAfter && ::read(report[0], &byte, 1) == 1) ++steps;
  if (steps >= killAfter) ::kill(child, SIGKILL);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return steps;
}

}  // namespace plm::test
