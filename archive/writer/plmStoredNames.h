// The names under which the writer stores the files and folders it collects.
//
// Paths are full paths with "/" separators as the scanner hands them over; folders end in "/".
// Stored names use "/" too and never begin with "/": an archive entry is always relative, so that
// extracting it can never write outside the chosen folder. Folder prefixes compare byte for byte,
// as file names do on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmEvents.h"

namespace plm {

// What a run knows of the source of an entry of the old archive (TEntrySources): the source tag
// the entry records; or, for an entry that records none, the tag of the file its name reads as when
// one row alone could have made it (Presumed), or that several rows could have (Shared).
struct TEntryOwner {
  uint64_t Tag = 0;
  uint64_t Presumed = 0;
  bool Shared = false;
  // The file it holds is gone, or the entry holds it under a name the file no longer has: a source of
  // this run may take its name, which it then replaces (it still keeps a folder of its name apart).
  bool Yields = false;
  // The entry may be the last copy of a file the run could not read, and yet the name is that of a
  // file of this run: the tag of the one file the name of an entry without a record reads as (Shared),
  // or AnySource for an entry whose recorded source no row of the run leads to. That file takes the
  // name, and the entry is kept beside its new entry under a numbered name. 0 for any other entry.
  uint64_t Beside = 0;
  static constexpr uint64_t AnySource = ~uint64_t{0};

  // The entry was (or, without a record, is taken to be) made from the source of that tag.
  bool MadeFrom(uint64_t source) const {
    return Tag != 0 ? Tag == source : Presumed != 0 && Presumed == source;
  }
  // The source of that tag takes the entry's name, and the entry goes beside it.
  bool GoesBesideFor(uint64_t source) const {
    return Beside != 0 && (Beside == source || Beside == AnySource);
  }
};

// Keeps stored names with their sources. Two sources that would be stored under one name are both
// kept: one keeps the name, the other gets "name (2).ext", "name (3).ext" and so on. A name never
// passes from one source to another: the old archive's entries hold their names for the files they
// were made from (Seed), so a file whose entry was numbered keeps its number, wherever gaps lie
// before it, and a new file never takes a name an entry of another file holds. An entry of an
// earlier version records no source: the first source of the run that asks for its name takes it, as
// that version gave the names, unless several rows could have made that name (then only a file that
// is unchanged since the entry was written takes it: nothing of another file is lost).
// No name is both a file and the folder of another source's entry: the later one is numbered, a
// file as above, a folder as "dir (2)/" for every file below it. Asking again for the same source
// gives the same answer, so the name stays put when the entry is written.
class TStoredNameClaims {
 public:
  // Whether a source may take the name of an entry of unknown source that several rows could have
  // made (Shared).
  using TMayTake = std::function<bool(const std::string& storedName)>;
  // How a claim came out, besides the name.
  struct TReport {
    // The name held by another source that made the source's name a numbered one; empty when the
    // source has its plain name or the name its entry had.
    std::string Taken;
    // The name of the source's old entry when the source left it for another (it clashed with
    // another source's); empty otherwise.
    std::string Left;
  };
  // The name under which the source is stored.
  std::string Claim(const std::string& storedName, const std::string& sourcePath,
                    const TMayTake& mayTake = {}, TReport* report = nullptr);
  bool Held(const std::string& storedName) const { return holders_.count(storedName) != 0; }
  // The name under which an old entry that stays after all (the file it holds could not be read now)
  // is kept: its own, or, where another source of this run was given it or a folder of it, the first
  // numbered form nothing holds. The name is held from then on.
  std::string KeptName(const std::string& storedName, uint64_t source, const TEntryOwner& owner);
  // Forgets the names; the tag rule stays.
  void Clear();
  // The source tag of a path (SourceTag unless the run says where its paths really lie).
  std::function<uint64_t(std::string_view path)> TagOf;
  // Makes room for the names of count old entries.
  void Reserve(size_t count) { holders_.reserve(count); }
  // The name of an old entry and what is known of its source.
  void Seed(const std::string& storedName, const TEntryOwner& owner);
  void Seed(const std::string& storedName, uint64_t tag) { Seed(storedName, TEntryOwner{tag}); }
  // The name the source's old entry has, when it is one of the names the source may be stored
  // under (storedName or a numbered form of it); empty otherwise.
  std::string OldName(const std::string& storedName, const std::string& sourcePath) const;

 private:
  struct THolder {
    TEntryOwner Owner;
    bool Live = false;  // claimed in this run (Owner.Tag is the claimant's)
  };
  uint64_t Tag(std::string_view path) const;
  // Another source of this run holds the name, a folder of it, or a name below it; where a folder of
  // it, folderEnd is where that folder ends in the name.
  bool GivenToAnother(const std::string& name, uint64_t source, size_t& folderEnd) const;
  enum class TFit { Free, Taken, FolderTaken };
  TFit Fits(const std::string& name, const std::string& sourcePath, uint64_t source, const TMayTake& mayTake,
            std::string& taken, size_t& folderEnd) const;
  std::string FirstFree(const std::string& storedName, const std::string& sourcePath, uint64_t source,
                        const TMayTake& mayTake, std::string& taken) const;

  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using THolders = std::unordered_map<std::string, THolder, TNameHash, std::equal_to<>>;
  // Records that the name is held, and the folders it lies in.
  void Hold(const std::string& name, const THolder& holder);
  std::string OldName(const std::string& storedName, uint64_t source, THolders::const_iterator plain) const;

  // Stored name -> what holds it.
  THolders holders_;
  // Every folder a held name lies in ("docs" and "docs/sub" of "docs/sub/a.txt").
  std::unordered_set<std::string, TNameHash, std::equal_to<>> folders_;
  std::string lastFolder_;  // the innermost folder of the name held last
  // Source tag -> the numbered names of its old entries, oldest first.
  std::unordered_map<uint64_t, std::vector<std::string>> oldNames_;
  // Source tag -> the names it asked for in this run and the numbered names it was given.
  std::unordered_map<uint64_t, std::vector<std::pair<std::string, std::string>>> claimed_;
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
  std::string StoredName(const std::string& Path, const TStoredNameClaims::TMayTake& MayTake,
                         TStoredNameClaims::TReport* Report) const;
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
// name is storedName with one of its parts numbered (" (n)" with n of 2 or more put into it, as
// NumberedName does to the last part and a folder clash to a folder).
bool IsNumberedForm(const std::string& name, const std::string& storedName);

}  // namespace plm
