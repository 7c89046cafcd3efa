/*
 * Ties a QTableView and its TBackupSetTableModel to the data module's main cursor. A row chosen in
 * the view moves the cursor's 1-based record number to row + 1. A cursor change or a model reset
 * calls FollowCursor, which refreshes the model and moves the view's current row onto the cursor.
 * The following_ flag stops either path from feeding the other. Handlers go through Guard when one
 * is set.
 */
#include "MainGrid.h"

#include <QHeaderView>
#include <QTableView>

#include "BackupSetTableModel.h"
#include "GridLayoutSettings.h"
#include "UdmodMain.h"

TMainGrid::TMainGrid(QTableView& grid, TdmodMain& data) : QObject(&grid), grid_(grid), data_(data) {
  model_ = new TBackupSetTableModel(data, this);
  model_->RowsInSight = [&grid] { return RowsShown(grid); };
  grid.setModel(model_);
  grid.verticalHeader()->hide();
  // Row height is 1.6 font heights plus 4 pixels in integer arithmetic; a 13-pixel font gives
  // 13*16/10 = 20, so 24.
  grid.verticalHeader()->setDefaultSectionSize(grid.fontMetrics().height() * 16 / 10 + 4);
  grid.setIconSize(QSize(grid.fontMetrics().height(), grid.fontMetrics().height()));
  QHeaderView& header = *grid.horizontalHeader();
  header.setSectionsClickable(true);
  header.setSectionsMovable(true);
  header.setHighlightSections(false);
  header.setSectionResizeMode(QHeaderView::Interactive);
  header.setStretchLastSection(false);
  header.setStyleSheet(QStringLiteral("QHeaderView::section { background-color: white; }"));
  const int charWidth = grid.fontMetrics().averageCharWidth();
  for (int c = 0; c < TBackupSetTableModel::colCount; ++c) {
    // Widths are a character count at the font's average character width plus 12 pixels; 10
    // characters at 6 pixels make 72.
    header.resizeSection(c, TBackupSetTableModel::DefaultWidthChars(c) * charWidth + 12);
  }
  // MainGridTitleButtonClick.
  connect(&header, &QHeaderView::sectionClicked, this, [this](int column) {
    Run([this, column] {
      // With no SortAllowed set, a title click always sorts.
      if (!SortAllowed || SortAllowed()) model_->SortBy(TBackupSetTableModel::FieldOf(column));
    });
  });
  connect(grid.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Run([this] { GridRowChanged(); }); });
  // A reset loses the view's current row: follow the cursor again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { FollowCursor(); });
  using M = TBackupSetTableModel;
  KeepSpareWidthFitted(grid, {M::colStatus, M::colBackupFolder, M::colName});
  data.OnCurrentSetChanged = [this] { FollowCursor(); };
}

TMainGrid::~TMainGrid() {
  // The data module keeps this callback, so it is cleared before this object goes.
  data_.OnCurrentSetChanged = nullptr;
}

void TMainGrid::Run(const std::function<void()>& handler) {
  if (Guard) {
    Guard(handler);
  } else {
    handler();
  }
}

void TMainGrid::GridRowChanged() {
  // FollowCursor sets this flag while it moves the view's row, so that move is not written back to
  // the cursor.
  if (following_) return;
  const QModelIndex current = grid_.currentIndex();
  if (!current.isValid()) return;
  TStoreTable& table = data_.tblBackupSetMain;
  // The cursor moves only when it sits on another record, so reselecting the same row costs
  // nothing.
  if (table.RecNo() != current.row() + 1) table.SetRecNo(current.row() + 1);
}

void TMainGrid::FollowCursor() {
  if (following_) return;
  following_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{following_};
  model_->Refresh();
  const int row = data_.tblBackupSetMain.RecNo() - 1;
  // A record number of 0, or beyond the model's rows, leaves the view's row alone. The current
  // column is kept, or column 1 is used when there is no current index.
  if (row >= 0 && row < model_->rowCount() && grid_.currentIndex().row() != row) {
    grid_.selectionModel()->setCurrentIndex(
        model_->index(row, grid_.currentIndex().isValid() ? grid_.currentIndex().column() : 1),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // OnCurrentSet runs whether or not the row moved.
  if (OnCurrentSet) OnCurrentSet();
}
