#include "BackupSetTableModel.h"

#include <QDateTime>
#include <QLocale>
#include <exception>

#include "AppImages.h"
#include "BackupSetColumns.h"
#include "DateTimeValues.h"
#include "UdmodMain.h"

namespace {

struct TColumnInfo {
  const QString* field;
  const char* title;
  int widthChars;
};

const TColumnInfo kColumns[TBackupSetTableModel::colCount] = {
    {&fld::Selected, "Active", 5},
    {&fld::Name, "My Backup Sets", 25},
    {&fld::BackupFolder, "Destination Folder", 50},
    {&fld::LastBackUp, "Last Backup Attempt", 20},
    {&fld::Status, "Status", 25},
    {&fld::StatusID, "*", 3},
    {&fld::SchdNextBackup, "Next Backup Due", 21},
};

QStringList AllFields() {
  QStringList fields;
  for (const TColumnInfo& c : kColumns) fields.append(*c.field);
  return fields;
}

QString MomentText(const QVariant& value) {
  const QDateTime moment = value.toDateTime();
  if (value.isNull() || !moment.isValid()) return {};
  return QLocale::system().toString(moment, QLocale::ShortFormat);
}

}  // namespace

TBackupSetTableModel::TBackupSetTableModel(TdmodMain& dmodMain, QObject* parent)
    : QAbstractTableModel(parent), dmodMain_(dmodMain) {
  Refresh();
}

QString TBackupSetTableModel::FieldOf(int column) {
  if (column < 0 || column >= colCount) return {};
  return *kColumns[column].field;
}

int TBackupSetTableModel::ColumnOf(const QString& field) {
  for (int c = 0; c < colCount; ++c) {
    if (field.compare(*kColumns[c].field, Qt::CaseInsensitive) == 0) return c;
  }
  return -1;
}

int TBackupSetTableModel::DefaultWidthChars(int column) {
  return column >= 0 && column < colCount ? kColumns[column].widthChars : 10;
}

void TBackupSetTableModel::Refresh() {
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  std::vector<qint64> keys;
  std::vector<QVariantList> rows;
  if (table.Active()) {
    keys = table.RowIds();
    rows = table.ReadRows(AllFields());
  }
  if (keys != keys_) {
    beginResetModel();
    keys_ = std::move(keys);
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  if (rows == rows_) return;
  rows_ = std::move(rows);
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1));
}

bool TBackupSetTableModel::SortBy(const QString& field) {
  const int column = ColumnOf(field);
  if (column < 0) return false;
  const QString name = FieldOf(column);
  dmodMain_.tblBackupSetMain.SetIndexFieldNames(name);
  dmodMain_.SetSortField(name);
  Refresh();
  emit headerDataChanged(Qt::Horizontal, 0, colCount - 1);
  return true;
}

int TBackupSetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TBackupSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TBackupSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= colCount) return {};
  const QVariant& value = rows_[index.row()][index.column()];
  switch (index.column()) {
    case colSelected:
      if (role == Qt::CheckStateRole) return value.toBool() ? Qt::Checked : Qt::Unchecked;
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
      return {};
    case colStatusID:
      if (role == Qt::DecorationRole) return StatusImage(value.toInt());
      if (role == Qt::ToolTipRole) return rows_[index.row()][colStatus];
      return {};
    case colLastBackUp:
    case colSchdNextBackup:
      if (role == Qt::DisplayRole) return MomentText(value);
      if (role == Qt::EditRole) return value.toDateTime();
      return {};
    case colStatus:
      // A status cut off by the column's width is read whole in the tooltip.
      if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) return value.toString();
      return {};
    default:
      if (role == Qt::DisplayRole || role == Qt::EditRole) return value.toString();
      return {};
  }
}

QVariant TBackupSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= colCount) return {};
  switch (role) {
    case Qt::DisplayRole:
      return QLatin1String(kColumns[section].title);
    case Qt::DecorationRole:
      if (dmodMain_.SortField() == *kColumns[section].field) return SortMarkerImage();
      return {};
    case Qt::TextAlignmentRole:
      return section == colStatusID ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

Qt::ItemFlags TBackupSetTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == colSelected) flags |= Qt::ItemIsUserCheckable;
  if (index.column() == colSchdNextBackup) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TBackupSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= rowCount()) return false;
  if (index.column() == colSelected && role == Qt::CheckStateRole) {
    return WriteSelected(index.row(), value.toInt() == Qt::Checked);
  }
  if (index.column() == colSchdNextBackup && role == Qt::EditRole) return WriteNextBackup(index.row(), value);
  return false;
}

bool TBackupSetTableModel::MoveCursorTo(int row) {
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  if (table.RecNo() != row + 1) table.SetRecNo(row + 1);
  return table.RecNo() == row + 1;
}

bool TBackupSetTableModel::WriteSelected(int row, bool selected) {
  return WriteRow(row, [this, selected] {
    TStoreTable& table = dmodMain_.tblBackupSetMain;
    table.Edit();
    table.SetValue(fld::Selected, selected);
    table.Post();
  });
}

bool TBackupSetTableModel::WriteNextBackup(int row, const QVariant& value) {
  plm::TDateTime moment;
  const QDateTime when = value.toDateTime();
  if (!value.isNull() && (!when.isValid() || !FromQDateTime(when, moment))) return false;
  return WriteRow(row, [this, moment] { dmodMain_.StoreNextRun(moment); });
}

bool TBackupSetTableModel::WriteRow(int row, const std::function<void()>& write) {
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  try {
    if (!MoveCursorTo(row)) return false;
    write();
  } catch (const std::exception& e) {
    if (table.State() != TDataSetState::dsBrowse) table.Cancel();
    if (OnError) OnError(QString::fromUtf8(e.what()));
    Refresh();
    return false;
  }
  Refresh();
  return true;
}
