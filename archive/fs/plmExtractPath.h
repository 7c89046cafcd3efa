// Where an extracted entry goes: always inside the extraction folder.
//
// An entry name is split at "/" and "\"; empty and "." parts are dropped. A name with a ".."
// part, an absolute name ("/x", "\x"), a drive prefix ("C:"), a NUL byte, a part longer than the
// system allows or a result too long for a path is refused: it could only be written outside the
// folder, or not at all.
#pragma once

#include <string>
#include <vector>

namespace plm {

// The output path of the entry Name under ExtractDir (which ends in "/"). Without stored folders
// only the entry's last part is kept. A folder entry (a name ending in a separator) gives its
// folder with a trailing "/". False when the name is refused (Output is then empty).
// The parts of an entry name as the rules above split it (backslashSeparates: "\\" separates
// folders too; otherwise it is part of a name, as in names stored by a Unix host). folder tells
// whether the name ends in a separator. False when the name is refused.
bool SplitEntryName(const std::string& Name, bool BackslashSeparates, std::vector<std::string>& Parts,
                    bool& Folder);

bool ExtractOutputPath(const std::string& ExtractDir, const std::string& Name, bool UseStoredDirs,
                       std::string& Output);

}  // namespace plm
