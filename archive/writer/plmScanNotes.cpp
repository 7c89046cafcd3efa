/*
 * Records what a scan met so that it can be handed over later in the same order. Found files
 * become compact notes that share one stored folder string per consecutive run of the same folder.
 * Each skip remembers how many notes came before it. Replay rebuilds one TFoundFile per note,
 * reports the skips at their recorded places, and then clears all three lists.
 */
#include "writer/plmScanNotes.h"

namespace plm {

void TScanNotes::Found(const TFoundFile& found, int baseLen) {
  // The scan hands a folder's entries over together.
  if (folders_.empty() || folders_.back() != found.Folder) folders_.push_back(found.Folder);
  TNote note;
  note.Folder = static_cast<uint32_t>(folders_.size() - 1);
  note.BaseLen = baseLen;
  note.IsFolder = found.IsFolder;
  note.Name = found.Name;
  note.Size = found.Size;
  note.DosDateTime = found.DosDateTime;
  note.ModifiedNs = found.ModifiedNs;
  note.Attributes = found.Attributes;
  note.Mode = found.Mode;
  note.Tag = found.Tag;
  notes_.push_back(std::move(note));
}

void TScanNotes::Skipped(const std::string& path, TScanSkip why, const std::string& detail) {
  skips_.push_back({notes_.size(), path, why, detail});
}

void TScanNotes::Replay(
    const std::function<void(const TFoundFile& found, int baseLen)>& found,
    const std::function<void(const std::string& path, TScanSkip why, const std::string& detail)>& skipped) {
  size_t skip = 0;
  TFoundFile file;
  uint32_t folder = 0;
  if (!folders_.empty()) file.Folder = folders_.front();
  // Runs one past the last note so that skips recorded after the last found file are still
  // reported; with 2 notes, a skip whose Before is 2 fires at i == 2.
  for (size_t i = 0; i <= notes_.size(); ++i) {
    for (; skip < skips_.size() && skips_[skip].Before == i; ++skip)
      skipped(skips_[skip].Path, skips_[skip].Why, skips_[skip].Detail);
    if (i == notes_.size()) break;
    TNote& note = notes_[i];
    if (note.Folder != folder) file.Folder = folders_[folder = note.Folder];
    file.Name = std::move(note.Name);
    file.IsFolder = note.IsFolder;
    file.Size = note.Size;
    file.DosDateTime = note.DosDateTime;
    file.ModifiedNs = note.ModifiedNs;
    file.Attributes = note.Attributes;
    file.Mode = note.Mode;
    file.Tag = note.Tag;
    found(file, note.BaseLen);
  }
  folders_.clear();
  notes_.clear();
  skips_.clear();
}

}  // namespace plm
