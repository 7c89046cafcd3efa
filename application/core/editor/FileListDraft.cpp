/*
 * Keeps the editor's copy of a set's file list apart from the store. Load reads the detail rows
 * with their IDs, Add and Remove change only this copy, and Store writes the difference back.
 * Items added in the editor carry ID 0, which is how Store tells them from loaded rows.
 */
#include "editor/FileListDraft.h"

#include <algorithm>

#include "BackupSetColumns.h"
#include "StoreTable.h"

namespace editor {

void TFileListDraft::Load(TStoreTable& detail) {
  items_.clear();
  loaded_.clear();
  for (detail.First(); !detail.Eof(); detail.Next()) {
    const qint64 id = detail.Value(fld::ID).toLongLong();
    items_.push_back({id, detail.AsString(fld::FoldersToBackup)});
    loaded_.push_back(id);
  }
}

QStringList TFileListDraft::Items() const {
  QStringList items;
  for (const TItem& item : items_) items << item.text;
  return items;
}

void TFileListDraft::Add(const QString& item) {
  items_.push_back({0, item});
}

void TFileListDraft::Remove(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_.erase(items_.begin() + index);
}

void TFileListDraft::Store(TStoreTable& detail) {
  for (const qint64 id : loaded_) {
    const bool kept =
        std::any_of(items_.cbegin(), items_.cend(), [id](const TItem& item) { return item.id == id; });
    // A removed row is deleted only if the cursor still finds it; one already gone is skipped.
    if (!kept && detail.Locate(fld::ID, id)) detail.Delete();
  }
  for (const TItem& item : items_) {
    if (item.id != 0) continue;
    detail.Append();
    detail.SetValue(fld::FoldersToBackup, item.text);
    detail.Post();
  }
  // Reloading gives the appended rows their stored IDs, so a second Store does not append them
  // again.
  Load(detail);
}

}  // namespace editor
