// The grid's column layout in the preferences: section "Grid", value "Layout", the columns in their
// shown order as "<field>;;<width in pixels>" pairs joined by ";;". A field the stored layout does not
// name (a column added later) keeps its place from the form; an unknown or malformed entry is skipped.
#pragma once

#include <utility>
#include <vector>

class QHeaderView;
class QTableView;

namespace quorvel::ui {
class TRegistryIniFile;
}

class TBackupSetTableModel;

void LoadGridLayout(QHeaderView& header, const quorvel::ui::TRegistryIniFile& registry);
void SaveGridLayout(const QHeaderView& header, quorvel::ui::TRegistryIniFile& registry);

// The first and the last row in sight; first > last when there are none.
std::pair<int, int> RowsShown(const QTableView& grid);

// Gives the width the grid's columns leave free to the columns named, in that order, each as much
// as its longest text in sight needs; never narrows a column.
void FitColumnsToSpareWidth(QTableView& grid, const std::vector<int>& columns);
// Does so from now on whenever the grid is resized or its model's rows change (the model is set); a
// change of values weighs only the rows changed that are in sight.
void KeepSpareWidthFitted(QTableView& grid, std::vector<int> columns);
