// Private folders and files for the application's own data. No Qt.
#pragma once

#include <string>

namespace quorvel::os {

// Creates `path` with every missing parent folder, each new one with mode 0700, and leaves the last
// folder with mode 0700 even when it existed already. False with a reason in `error` when the path is
// empty or relative, or a folder cannot be made.
bool ForcePrivateFolders(const std::string& path, std::string& error);

// Makes sure the file `path` exists and has mode 0600 (created empty when missing; a symbolic link is
// not followed). False with a reason in `error`.
bool EnsurePrivateFile(const std::string& path, std::string& error);

}  // namespace quorvel::os
