// What the scan of a run met, in its order: the files and folders it found, and the sources it left
// out. The run reads the old entries back to their sources only once the scan is over (against all
// it found and could not read); then each file found claims its name and is queued, and each source
// left out is reported, in the order the scan met them. A folder's path is kept once for its files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fs/plmFileScan.h"
#include "writer/plmFileQueue.h"

namespace plm {

class TScanNotes {
 public:
  // A file or folder found; baseLen: the length of the folder of its source line.
  void Found(const TFoundFile& found, int baseLen);
  void Skipped(const std::string& path, TScanSkip why, const std::string& detail);
  // Hands each note over in the order it was made, and forgets them.
  void Replay(
      const std::function<void(const TFoundFile& found, int baseLen)>& found,
      const std::function<void(const std::string& path, TScanSkip why, const std::string& detail)>& skipped);

 private:
  struct TNote {
    uint32_t Folder = 0;  // index into folders_
    int32_t BaseLen = 0;
    bool IsFolder = false;
    std::string Name;
    int64_t Size = 0;
    uint32_t DosDateTime = 0;
    int64_t ModifiedNs = 0;
    uint32_t Attributes = 0;
    uint32_t Mode = 0;
    uint64_t Tag = 0;
  };
  struct TSkip {
    size_t Before = 0;  // the number of found notes made before it
    std::string Path;
    TScanSkip Why = TScanSkip::UnreadableFolder;
    std::string Detail;
  };
  std::vector<std::string> folders_;
  std::deque<TNote> notes_;  // no copies as it grows
  std::vector<TSkip> skips_;
};

}  // namespace plm
