// Which source lines of a run took in a file. A line that names a file that is gone, or whose mask
// matches no file, is reported as a failure, like a source folder that is missing, and the entries
// an earlier run stored for it stay in the archive.
#pragma once

#include <string>
#include <vector>

#include "fs/plmFileScan.h"

namespace plm {

class TSourceLines {
 public:
  // The run's source lines (folder part and mask, as FileSpec holds them); recurse: the masks also
  // take files in the folders below.
  void Start(const std::vector<std::string>& lines, bool recurse);
  // The scan found a file (or left one out for a reason of its own: it was there).
  void FileFound(const std::string& folder, const std::string& name);
  // The scan left a path out: a file marks the lines it matches, a folder that could not be read
  // (or a line whose mask is invalid) the lines it stands for, which have been reported already.
  void Skipped(const std::string& path, TScanSkip why);

  struct TLine {
    std::string Text;
    std::string Folder;  // with a trailing "/"
    std::string Mask;
    bool Matched = false;
  };
  // The lines that took in nothing.
  std::vector<const TLine*> Unmatched() const;
  // The entry of that stored name is one the line stored: its name begins with storedFolder (the
  // stored name of the line's folder) and the rest matches the line's mask.
  bool Stores(const TLine& line, const std::string& storedFolder, const std::string& entryName) const;

 private:
  std::vector<TLine> lines_;
  bool recurse_ = true;
  int open_ = 0;  // lines not matched yet
};

}  // namespace plm
