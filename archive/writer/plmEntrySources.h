// Which source made each entry of the old archive: one answer per run, built once when the old
// directory has been read, and asked by every rule that keeps an entry with its file (the names a
// source may claim, the entries carried for a folder the run could not list, the entries a row
// that matches nothing keeps, the entries a folder or file of the same place replaces).
//
// An entry records the tag of the path it was made from (plmRecordsExtra.h). The run's rows say
// which paths could have made each stored name: a row's folder stored as the naming mode says,
// followed by the rest of the name (with its numbered part, if any, taken out), taken by the row's
// mask. The one whose tag the entry records is its source. An entry that records no tag (an
// earlier version wrote it, or another tool rewrote its header) is taken to be the file its name
// reads as when one row alone could have made that name; when several rows could have, its source
// is not known and it is shared among them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/plmCompressList.h"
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

  // Reads what each entry of list (the old archive's, all of them) records, against the run's rows.
  // list must outlive the answers.
  void Build(const TCompressHeaderObj& list, const std::vector<TSourceLines::TLine>& rows, bool recurse,
             const TNaming& naming);
  void Clear();

  // What is known of the source of old entry index.
  const TEntryOwner& Owner(int index) const;
  // The old entries whose source is path or lies below it (or, without a record, whose name may
  // stand for such a file). A path ending in "/" is a folder.
  std::vector<int> Under(const std::string& path) const;
  // Old entry index was made from a file of row (without a record: the row could have made it).
  bool MadeByRow(int index, int row) const;
  // Some old entry records no source and several rows could have made its name.
  bool AnyShared() const { return anyShared_; }

 private:
  // One row as names are read back: its folder, the stored name of that folder, and its mask.
  struct TRowRule {
    std::string Folder;  // with a trailing "/"
    std::string Prefix;  // the stored name of the folder
    bool Invertible =
        false;  // a name is Prefix + the path below Folder (not so when only the file name is kept)
    std::optional<TInternalMask> Mask;
    bool TakesAll = false;  // the mask takes every name
    size_t Group = 0;       // the first row of the same folder: rows of one folder make the same paths
  };
  // A path a name may stand for: the row's folder followed by Below.
  struct TCandidate {
    size_t Row;
    std::string_view Below;  // empty where the name cannot be read back (only the file name is stored)
  };
  bool RowTakes(const TRowRule& rule, std::string_view below) const;
  // The candidates of a name, Below pointing into name or into forms.
  void Candidates(const std::string& name, std::vector<std::string>& forms,
                  std::vector<TCandidate>& out) const;
  // The candidate the entry's record names; nullptr when none does.
  const TCandidate* Recorded(uint64_t tag, const std::vector<TCandidate>& candidates) const;
  void BuildPaths() const;

  const TCompressHeaderObj* list_ = nullptr;
  std::vector<TRowRule> rules_;
  bool recurse_ = true;
  bool anyShared_ = false;
  std::vector<TEntryOwner> owners_;
  // Entry i's rows (the rows that made it, or could have) are rowList_[rowStart_[i], rowStart_[i + 1]).
  std::vector<uint32_t> rowStart_;
  std::vector<int> rowList_;
  // Source paths (without a record: the paths the name may stand for) and their entries, sorted;
  // made when first asked for.
  mutable std::vector<std::pair<std::string, int>> paths_;
  mutable bool pathsBuilt_ = false;
};

}  // namespace plm
