// The file list of a backup set while the editor is open: the rows it loaded, less those the user
// removed, plus those the user added. Nothing reaches the store until OK stores the draft; Cancel
// drops it, so the stored list stays as it was (and a new set leaves no rows behind).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class TStoreTable;

namespace editor {

class TFileListDraft {
 public:
  // Starts from the rows of the detail cursor (the file list of the set being edited).
  void Load(TStoreTable& detail);

  QStringList Items() const;
  bool IsEmpty() const { return items_.empty(); }
  void Add(const QString& item);
  void Remove(int index);  // an index out of range removes nothing
  void RemoveAll() { items_.clear(); }

  // Writes the draft through the detail cursor, which must be on the set's rows: the loaded rows the
  // user removed are deleted, the added ones appended in their order. Rows kept are not touched. The
  // draft then starts again from what is stored.
  void Store(TStoreTable& detail);

 private:
  struct TItem {
    qint64 id = 0;  // the row's ID; 0 for an item added in the editor
    QString text;
  };
  std::vector<TItem> items_;
  std::vector<qint64> loaded_;
};

}  // namespace editor
