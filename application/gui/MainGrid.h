// The grid of backup sets over the data module's main cursor: its look and column widths, sorting by
// a click on a title, and the grid and the cursor following each other (a row chosen in the grid
// becomes the current set; the cursor moved elsewhere, by a run or a new set, moves the grid's row).
// Long statuses and folders get the width the other columns leave free.
#pragma once

#include <QObject>
#include <functional>

class QTableView;
class TBackupSetTableModel;
class TdmodMain;

class TMainGrid : public QObject {
 public:
  TMainGrid(QTableView& grid, TdmodMain& data);
  ~TMainGrid() override;

  TBackupSetTableModel& Model() { return *model_; }
  // Reads the sets again and puts the grid's row on the current set.
  void FollowCursor();

  // True while a title click may sort the grid (no run is busy).
  std::function<bool()> SortAllowed;
  // The grid's row follows the current set: the window shows that set's log.
  std::function<void()> OnCurrentSet;
  // Runs a handler of the grid; an error it raises is shown to the user.
  std::function<void(const std::function<void()>&)> Guard;

 private:
  void Run(const std::function<void()>& handler);
  void GridRowChanged();

  QTableView& grid_;
  TdmodMain& data_;
  TBackupSetTableModel* model_ = nullptr;
  bool following_ = false;
};
