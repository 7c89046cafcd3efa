/*
 * Keeps the backup-set grid's column order and widths in the preferences, and widens chosen
 * columns into the width the grid leaves unused. Load and Save go through TBackupSetTableModel's
 * ColumnOf and FieldOf, so the stored text names fields rather than column indexes. The fit
 * measures only the rows in sight. KeepSpareWidthFitted attaches an object to the grid that runs
 * the fit again on viewport resizes, model resets, inserted rows and changed values.
 */
#include "GridLayoutSettings.h"

#include <QEvent>
#include <QHeaderView>
#include <QStringList>
#include <QTableView>
#include <algorithm>
#include <utility>

#include "BackupSetTableModel.h"
#include "uiRegistry.h"

namespace {

constexpr const char* kSection = "Grid";
constexpr const char* kValue = "Layout";
const QString kDelimiter = QStringLiteral(";;");
// A stored width outside 8..4000 pixels is ignored: the column keeps the form's width but still
// takes its stored place.
constexpr int kMinWidth = 8;
constexpr int kMaxWidth = 4000;

}  // namespace

void LoadGridLayout(QHeaderView& header, const quorvel::ui::TRegistryIniFile& registry) {
  const QString stored = registry.ReadString(QLatin1String(kSection), QLatin1String(kValue), QString());
  const QStringList parts = stored.split(kDelimiter);
  int visual = 0;
  // Walks the parts in field/width pairs. A trailing unpaired part yields no pair, and so does an
  // empty stored value, which splits into one empty part; either way the header is left as it is.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const int column = TBackupSetTableModel::ColumnOf(parts[i].trimmed());
    bool ok = false;
    const int width = parts[i + 1].trimmed().toInt(&ok);
    // An unknown field is skipped before visual advances, so the next known column takes its slot.
    // For example, "Name;;120;;Bogus;;50;;Size;;80" puts Name at slot 0 and Size at slot 1.
    if (column < 0 || column >= header.count()) continue;
    const int from = header.visualIndex(column);
    if (from != visual && from >= 0) header.moveSection(from, visual);
    ++visual;
    if (ok && width >= kMinWidth && width <= kMaxWidth) header.resizeSection(column, width);
  }
}

void SaveGridLayout(const QHeaderView& header, quorvel::ui::TRegistryIniFile& registry) {
  QStringList parts;
  for (int visual = 0; visual < header.count(); ++visual) {
    // Saves in shown order by mapping each visual slot back to its column, so Load can rebuild the
    // order by moving each named column to the next slot.
    const int column = header.logicalIndex(visual);
    parts << TBackupSetTableModel::FieldOf(column) << QString::number(header.sectionSize(column));
  }
  registry.WriteString(QLatin1String(kSection), QLatin1String(kValue), parts.join(kDelimiter));
}

namespace {

// The width the column's cells of rows first..last need, as the grid draws them.
int NeededWidth(const QTableView& grid, int column, int first, int last) {
  const QAbstractItemModel& model = *grid.model();
  int needed = 0;
  for (int row = first; row <= last; ++row)
    needed =
        std::max(needed, grid.sizeHintForIndex(model.index(row, column)).width() + (grid.showGrid() ? 1 : 0));
  return needed;
}

// Grows the columns named, in that order, to what rows first..last need, within the spare width.
void FitRows(QTableView& grid, const std::vector<int>& columns, int first, int last) {
  QHeaderView& header = *grid.horizontalHeader();
  // Spare is the viewport's width minus the width all sections take, and the columns use it up in
  // list order. For example, with 100 spare pixels, a first column needing 60 more and a second
  // needing 70, they grow by 60 and by 40.
  int spare = grid.viewport()->width() - header.length();
  for (const int column : columns) {
    if (spare <= 0) return;
    if (header.isSectionHidden(column)) continue;
    // The need is never below the header's own size hint. A column already wide enough gives grow
    // <= 0 and is skipped, so no column is narrowed.
    const int needed = std::max(NeededWidth(grid, column, first, last), header.sectionSizeHint(column));
    const int grow = std::min(spare, needed - header.sectionSize(column));
    if (grow <= 0) continue;
    header.resizeSection(column, header.sectionSize(column) + grow);
    spare -= grow;
  }
}

}  // namespace

std::pair<int, int> RowsShown(const QTableView& grid) {
  const int count = grid.model() ? grid.model()->rowCount() : 0;
  if (count == 0) return {0, -1};
  // rowAt(0) can be -1, so first is clamped to row 0.
  const int first = std::max(grid.rowAt(0), 0);
  // rowAt gives -1 when the viewport reaches below the last row; last then becomes the model's
  // last row.
  const int last = grid.rowAt(grid.viewport()->height() - 1);
  return {first, last >= 0 ? last : count - 1};
}

void FitColumnsToSpareWidth(QTableView& grid, const std::vector<int>& columns) {
  const auto [first, last] = RowsShown(grid);
  if (first <= last) FitRows(grid, columns, first, last);
}

namespace {

class TSpareWidthFit : public QObject {
 public:
  TSpareWidthFit(QTableView& grid, std::vector<int> columns)
      : QObject(&grid), grid_(grid), columns_(std::move(columns)) {
    grid.viewport()->installEventFilter(this);
    QAbstractItemModel* model = grid.model();
    connect(model, &QAbstractItemModel::modelReset, this, &TSpareWidthFit::Fit);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TSpareWidthFit::Fit);
    // A change of values: only the rows changed may need more room, and only those in sight count.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
              const auto [first, last] = RowsShown(grid_);
              // Intersects the changed rows with the rows in sight. For example, when rows 5..40
              // change and rows 10..30 are shown, only 10..30 are fitted.
              const int top = std::max(first, from.row());
              const int bottom = std::min(last, to.row());
              if (top <= bottom) FitRows(grid_, columns_, top, bottom);
            });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the viewport's resizes are watched; the event is always passed on, never consumed.
    if (event->type() == QEvent::Resize) Fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  void Fit() { FitColumnsToSpareWidth(grid_, columns_); }

  QTableView& grid_;
  std::vector<int> columns_;
};

}  // namespace

void KeepSpareWidthFitted(QTableView& grid, std::vector<int> columns) {
  // The grid is the fitter's QObject parent, so the fitter is deleted together with the grid.
  new TSpareWidthFit(grid, std::move(columns));  // owned by the grid
}
