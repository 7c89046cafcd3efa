// Environment lookups of the operating system: variables, the user's home folder and the user's
// private runtime folder. No Qt.
#pragma once

#include <string>

namespace quorvel::os {

// The value of an environment variable; empty when it is not set. Values are returned whole.
std::string GetEnvironment(const char* name);

// The user's home folder: HOME when it holds an absolute path, else the password database's entry;
// empty when neither gives one.
std::string HomeFolder();

// A folder only this user can enter (mode 0700), for lock files and local sockets:
// XDG_RUNTIME_DIR when it is set and absolute, else UserPrivateFolder("/tmp"). Empty with a reason
// in `error` when no such folder can be had.
std::string UserRuntimeFolder(std::string& error);

// A folder only this user can enter (mode 0700) that outlives a restart, for what a later run of the
// program must find after a crash: "<XDG_STATE_HOME>/quorvel" when XDG_STATE_HOME is set and
// absolute, else "<home>/.local/state/quorvel"; created (with its parents, each new one 0700) when
// missing. Empty with a reason in `error` when no such folder can be had.
std::string UserStateFolder(std::string& error);

// "<base>/quorvel-<uid>", created 0700 when missing; refused (empty, with a reason in `error`) when
// it is not a folder owned by this user or others may enter it.
std::string UserPrivateFolder(const std::string& base, std::string& error);

}  // namespace quorvel::os
