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
  const std::vector<TLine>& Lines() const { return lines_; }
  // The lines that took in nothing, by their index in Lines().
  std::vector<int> Unmatched() const;

 private:
  std::vector<TLine> lines_;
  bool recurse_ = true;
  int open_ = 0;  // lines not matched yet
};

}  // namespace plm
