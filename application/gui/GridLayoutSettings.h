// The grid's column layout in the preferences: section "Grid", value "Layout", the columns in their
// shown order as "<field>;;<width in pixels>" pairs joined by ";;". A field the stored layout does not
// name (a column added later) keeps its place from the form; an unknown or malformed entry is skipped.
#pragma once

class QHeaderView;

namespace quorvel::ui {
class TRegistryIniFile;
}

class TBackupSetTableModel;

void LoadGridLayout(QHeaderView& header, const quorvel::ui::TRegistryIniFile& registry);
void SaveGridLayout(const QHeaderView& header, quorvel::ui::TRegistryIniFile& registry);
