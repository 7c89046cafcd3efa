// Runs a check of file permissions as a user they hold back. Root passes every permission check, so
// when the tests run as root (as CI does) the work runs in a forked child that has become the user
// "nobody" (no supplementary groups); for any other user it runs right here.
//
// The work returns its findings as text, which come back to the caller; the caller asserts on them
// (an assertion inside the child would not reach the test). Everything the work touches must be
// reachable by "nobody": the tests' temporary folders are made with mode 0700, so open them up
// (0755) and give the work folders it must write to (0777) where it needs them. The child's own
// temporary folder (TMPDIR) is one of its own inside the caller's, which need not be writable by it.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "TempFolder.h"

namespace quorvel::test {

// Nothing (nullopt) when the child could not become "nobody" or did not end normally.
inline std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();

  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* nobody = ::getpwnam("nobody")) {
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  const ScopedTempFolder childTemp;
  const std::string tmpl = childTemp.Str();
  if (::chown(tmpl.c_str(), uid, gid) != 0) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0)
      _exit(3);
    ::setenv("TMPDIR", tmpl.c_str(), 1);
    int status = 0;
    try {
      const std::string text = work();
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) _exit(4);
        done += static_cast<size_t>(n);
      }
    } catch (...) {
      status = 5;
    }
    _exit(status);  // no exit handlers: the test program's own state stays the parent's
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace quorvel::test
