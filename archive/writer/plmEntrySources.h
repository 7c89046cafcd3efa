// Which source made each entry of the old archive: one answer per run, built once the scan has shown
// which files are there and which places could not be read, and asked by every rule that keeps an
// entry with its file (the names a source may claim, the entries carried for a file or folder the
// run could not read, the entries a row that matches nothing keeps, the entries a folder or file of
// the same place replaces, and whether the run can vouch for the copies it keeps).
//
// An entry records the tag of the real path it was made from (plmRecordsExtra.h, plmSourceLines.h).
// That tag alone says which file it is, whatever the rows and the naming are now: a file the scan
// found is known by its tag; the source of any other entry is looked for among the paths its name
// may stand for (its name below any row's folder or a folder above it, read with either of the
// relative namings, with its numbered parts taken out), and the one whose tag the entry records is
// its source. An entry that records no tag (an earlier version wrote it, or another tool rewrote its
// header) may be the file of any path the run's rows make of its name that is there, could not be
// read, or lies in a row that took in no file: it is taken for that file when there is one such
// path, and is shared among them when there are several (or when the run could not read a place,
// where under another naming it may lie).
//
// Every entry then is the copy of a file the run found, of a file where the run could not read, or of
// a file that is gone (not there, or no row takes it now), or its source is not known. The first two
// hold their names against the files of this run, and so does an unknown one in an update that could
// not read a place (it may lie there). The others, and an entry that holds a found file under a name
// the file no longer has (the rows or the naming changed), yield their names to the files of this
// run: a fresh archive drops them (but the entries a row that matches nothing made, which it keeps),
// an update keeps them until a file of this run takes their name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/plmCompressList.h"
#include "format/plmRecordsExtra.h"
#include "fs/plmMasks.h"
#include "writer/plmSourceLines.h"
#include "writer/plmStoredNames.h"

namespace plm {

class TEntrySources {
 public:
  // How the run forms stored names from paths.
  struct TNaming {
    TStoredDirNames Mode = sdRelative;
    std::string DefaultDir;
    std::string ExplorerBase;
  };
  // What the scan saw.
  class TScanned {
   public:
    // A file found, and its source tag.
    void Found(uint64_t tag) { found_.push_back(tag); }
    // A name one of the run's rows gives a found file (before any numbering), for the files whose tag
    // an old entry records.
    void Named(uint64_t tag, std::string_view name) { names_.emplace_back(tag, SourceTag(name)); }
    std::vector<std::string> Unread;  // real paths it could not read (folders end in "/")
    std::vector<int> Unmatched;       // the rows that took in no file
    bool Fresh = false;  // the run writes a fresh archive: the old entries it does not keep are dropped
    // The file of that tag was found more than once (several of the run's rows take it). After Build.
    bool Repeated(uint64_t tag) const;

   private:
    friend class TEntrySources;
    void Sort();
    bool HasFound(uint64_t tag) const;
    bool HasName(uint64_t tag, std::string_view name) const;
    // Kept flat and sorted: a run may find a million files.
    std::vector<uint64_t> found_;
    std::vector<uint64_t> repeated_;  // the tags of files found more than once (under several rows)
    std::vector<std::pair<uint64_t, uint64_t>> names_;  // (tag, tag of the name's text)
  };

  // Before the scan: the tags the old entries record (list: the old archive's, all of them).
  void Begin(const TCompressHeaderObj& list);
  // An old entry records the tag.
  bool Recorded(uint64_t tag) const;
  // After the scan: reads every entry back to its source. list and rows must outlive the answers.
  void Build(const TSourceLines& rows, bool recurse, const TNaming& naming, TScanned& scanned);
  void Clear();

  // What is known of the source of old entry index.
  const TEntryOwner& Owner(int index) const;
  // Entry index is one whose name the files of this run must know of (it holds it, or yields it:
  // Owner(index).Yields); the others leave the archive.
  bool Named(int index) const;
  // Entry index holds the copy of a file of this run, under a name that file has now, or may hold
  // the copy of a file the run could not read.
  bool Holds(int index) const { return Named(index) && !Owner(index).Yields; }
  // The old entries whose source is the real path or lies below it (or, without a record, whose name
  // may stand for such a file). A path ending in "/" is a folder.
  std::vector<int> Under(const std::string& realPath) const;
  // The old entries made from the source of that tag (without a record: taken to be).
  std::vector<int> OfSource(uint64_t tag) const;
  // Some old entry holds the file of that tag, which the run found, under a name the file no longer
  // has (it yields it).
  bool HasFormer(uint64_t tag) const { return formers_.count(tag) != 0; }
  // Old entry index was made from a file of row (without a record: the row could have made it).
  bool MadeByRow(int index, int row) const;
  // Some old entry records no source and several files could be its source.
  bool AnyShared() const { return anyShared_; }
  // The run cannot say which old entries hold the copies of the files in the places it could not
  // read: an entry whose source is not known, or shared with such a place, may hold one.
  bool UnsureOfUnread() const { return unsureOfUnread_; }
  // The old entries that may hold the copy of a file the run found but could not read, where no entry
  // records it and none without a record is taken for it: those without a record (but the ones taken
  // for another file), and those whose file is gone or not known (it may have been moved or renamed
  // to this one). Empty when an entry records the file or is taken for it.
  std::vector<int> PossibleCopies(uint64_t tag) const;
  // The old entries without a record whose name, or a form of it with a numbered part taken out, is
  // the end of the real path (after a "/"): under some naming they may be its file's copy.
  std::vector<int> NamedLike(const std::string& realPath) const;

 private:
  // Gone: its path is one a row takes, where the run found no file; Away: no row takes its path now.
  enum class TStatus : uint8_t { Found, Unread, Gone, Away, Unknown };
  struct TEntry {
    TEntryOwner Owner;
    TStatus Status = TStatus::Gone;
    bool Named = false;
  };
  // The real path of entry index's source, where it is known and its file was not found (empty else).
  const std::string& PathOf(int index) const;
  // One row as names are read back: its folder, the stored name of that folder, and its mask.
  struct TRowRule {
    std::string Folder;  // as typed (cleaned), with a trailing "/"
    std::string Real;    // its real path, with a trailing "/"
    std::string Prefix;  // the stored name of the folder
    bool Invertible =
        false;  // a name is Prefix + the path below Folder (not so when only the file name is kept)
    std::optional<TInternalMask> Mask;
    bool TakesAll = false;  // the mask takes every name
    size_t Group = 0;       // the first row of the same folder: rows of one folder make the same paths
  };
  // A path a name may stand for: the row's real folder followed by Below.
  struct TCandidate {
    size_t Row;
    std::string_view Below;  // empty where the name cannot be read back (only the file name is stored)
  };
  bool RowTakes(const TRowRule& rule, std::string_view below) const;
  bool RowTakesPath(const TRowRule& rule, const std::string& path) const;
  // The candidates of a name under the run's naming, Below pointing into name or into forms.
  void Candidates(const std::string& name, std::vector<std::string>& forms,
                  std::vector<TCandidate>& out) const;
  // The real path among those the name may stand for whose tag is the one recorded; empty when none.
  std::string Resolve(const std::string& name, uint64_t tag, std::vector<std::string>& forms) const;
  bool InUnread(const std::string& path) const;
  bool OfUnmatchedRow(const std::string& path) const;
  // An entry whose file is gone: it yields its name, and a fresh archive drops it unless made is set.
  void Yield(TEntry& entry, bool made) const;
  void ReadRecorded(int index, TEntry& entry, const TScanned& scanned, std::vector<std::string>& forms);
  void ReadUnrecorded(int index, TEntry& entry, const TScanned& scanned, std::vector<std::string>& forms,
                      std::vector<TCandidate>& candidates);
  void BuildRules(const TSourceLines& rows, const TNaming& naming);
  void BuildPaths() const;

  const TCompressHeaderObj* list_ = nullptr;
  std::vector<TRowRule> rules_;
  // The folders a name may be read below (each row's real folder and the folders above it), and the
  // stored names of the rows' typed folders with the real folder each stands for.
  std::vector<std::string> bases_;
  std::vector<std::pair<std::string, std::string>> keeps_;
  std::vector<std::string> unread_;
  std::vector<int> unmatched_;
  bool fresh_ = false;
  bool recurse_ = true;
  bool anyShared_ = false;
  bool unsureOfUnread_ = false;
  std::vector<std::pair<uint64_t, int>> recorded_;           // (tag, entry) sorted: who records what
  std::unordered_map<int, std::string> sourcePaths_;         // entry -> the real path of its source
  std::unordered_set<uint64_t> formers_;                     // found files that have an entry they yield
  std::unordered_map<uint64_t, std::vector<int>> presumed_;  // tag -> the unrecorded entries taken for it
  std::vector<TEntry> entries_;
  // Source paths (without a record: the paths the name may stand for) and their entries, sorted;
  // made when first asked for.
  mutable std::vector<std::pair<std::string, int>> paths_;
  mutable bool pathsBuilt_ = false;
};

}  // namespace plm
