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

#include <string>
#include <utility>
#include <vector>

#include "format/plmCompressList.h"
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

 private:
  std::vector<TEntryOwner> owners_;
  std::vector<std::vector<int>> rows_;  // per entry: the rows that made it, or could have
  // Source paths (without a record: the paths the name may stand for) and their entries, sorted.
  std::vector<std::pair<std::string, int>> paths_;
};

}  // namespace plm
