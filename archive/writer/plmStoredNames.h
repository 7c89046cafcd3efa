// The names under which the writer stores the files and folders it collects.
//
// Paths are full paths with "/" separators as the scanner hands them over; folders end in "/".
// Stored names use "/" too and never begin with "/": an archive entry is always relative, so that
// extracting it can never write outside the chosen folder. Folder prefixes compare byte for byte,
// as file names do on Linux.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmEvents.h"

namespace plm {

// Keeps the stored names of one run apart. Two sources that would be stored under one name are
// both kept: the first one found keeps the name, a later one gets "name (2).ext", "name (3).ext"
// and so on (the first such name that no other source holds). Asking again for the same source
// gives the same answer, so the name stays put when the entry is written and in the next run.
class TStoredNameClaims {
 public:
  std::string Claim(const std::string& storedName, const std::string& sourcePath);
  bool Held(const std::string& storedName) const { return holders_.count(storedName) != 0; }
  void Clear() { holders_.clear(); }

 private:
  // Stored name -> hash of the source path that holds it (a hash keeps a large run small).
  std::unordered_map<std::string, size_t> holders_;
};

// The naming state of one writer: the mode and the base folders the rules cut from.
struct TStoredNameRules {
  TStoredDirNames Mode = sdRelative;
  std::string BaseDir;       // folder of the source group being walked, with a trailing "/"
  std::string DefaultDir;    // the explorer modes' default folder
  std::string ExplorerBase;  // the explorer modes' start folder

  // The stored name of a found file or folder, kept apart from the names other sources of the run
  // hold (see TStoredNameClaims).
  std::string StoredName(const std::string& Path) const;
  // Forgets the names of the previous run; called when a run is prepared.
  void ClearClaims() { Claims.Clear(); }

  // The scanner's OnRootDirChange handler: the folder of the group about to be walked.
  void SetBaseDir(TObject* Sender, const std::string& Dir);

  mutable TStoredNameClaims Claims;
};

// The stored name of Path for the mode, cutting Base (and the explorer folders) as the mode says.
std::string StoredName(TStoredDirNames Mode, const std::string& Path, const std::string& Base,
                       const std::string& DefaultDir, const std::string& ExplorerBase);

// The folder that all file specification lines have in common, with a trailing "/"; empty when
// they share none (or the list is empty).
std::string CommonFolder(const std::vector<std::string>& FileSpec);

// The n-th distinct variant of a stored name: "dir/name (n).ext"; a folder name "dir/sub/" gives
// "dir/sub (n)/".
std::string NumberedName(const std::string& storedName, int n);

}  // namespace plm
