// Which source lines of a run took in a file. A line that names a file that is gone, or whose mask
// matches no file, is reported as a failure, like a source folder that is missing, and the entries
// an earlier run stored for it stay in the archive.
//
// The lines also say where each source really lies: a line's folder may be typed through a link
// (to a folder, or to a drive), and the file it takes is the same file whichever way it was typed.
// A source's tag (plmRecordsExtra.h) is the tag of that real path, so that every spelling of a
// folder records and finds the same tags. Below a line's folder the scan follows no link to a folder,
// so only the folder itself needs its links resolved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
    std::string Real;  // Folder with its links resolved (also those that lead nowhere now), with "/"
    bool Matched = false;
  };
  const std::vector<TLine>& Lines() const { return lines_; }
  // The lines that took in nothing, by their index in Lines().
  std::vector<int> Unmatched() const;

  // Where a path the scan handed over really lies: the folder of the innermost line it lies in
  // replaced by that folder's real path. A path in no line's folder is its own.
  std::string RealPath(std::string_view path) const;
  // The source tag of a path the scan handed over: the tag of its real path.
  uint64_t Tag(std::string_view path) const;

 private:
  // The line whose folder holds path, the innermost; nullptr when none does (or no folder is a link).
  const TLine* LinkedLineOf(std::string_view path) const;

  std::vector<TLine> lines_;
  bool recurse_ = true;
  int open_ = 0;         // lines not matched yet
  bool linked_ = false;  // some line's folder is reached through a link
};

// A source line with its folder cleaned: without doubled "/", "." or ".." (but the ".." a folder
// relative to the current one begins with), so that every spelling of a folder makes the same names
// and tags; a ".." after a link leads, as the system reads it, to the parent of the link's target. A
// line without a folder stays as it is.
std::string CleanedSourceLine(const std::string& line);

// The folder with every link in it resolved, also a link whose target is not there now (the folder
// it names is gone, or a drive is not connected); the parts that are no link are taken as they are.
// folder is absolute; the result ends in "/".
std::string RealFolder(const std::string& folder);

}  // namespace plm
