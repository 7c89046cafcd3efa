// The names under which the writer stores the files and folders it collects.
//
// Paths are full paths with "/" separators as the scanner hands them over; folders end in "/".
// Stored names use "/" too and never begin with "/": an archive entry is always relative, so that
// extracting it can never write outside the chosen folder. Folder prefixes compare byte for byte,
// as file names do on Linux.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmEvents.h"

namespace plm {

// Keeps stored names with their sources. Two sources that would be stored under one name are both
// kept: one keeps the name, the other gets "name (2).ext", "name (3).ext" and so on. A name never
// passes from one source to another: the old archive's entries hold their names for the files they
// were made from (Seed), so a file whose entry was numbered keeps its number after the file that
// holds the plain name is gone, and a new file never takes a name an entry of another file holds.
// An entry of an earlier version records no source: the first source of the run that asks for its
// name takes it, as that version gave the names. Asking again for the same source gives the same
// answer, so the name stays put when the entry is written.
class TStoredNameClaims {
 public:
  std::string Claim(const std::string& storedName, const std::string& sourcePath);
  bool Held(const std::string& storedName) const { return holders_.count(storedName) != 0; }
  void Clear() { holders_.clear(); }
  // The name of an old entry and the source tag it records (0: none).
  void Seed(const std::string& storedName, uint64_t tag) { holders_.try_emplace(storedName, tag); }

 private:
  // Stored name -> source tag of the source that holds it (0: an old entry of unknown source).
  std::unordered_map<std::string, uint64_t> holders_;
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
