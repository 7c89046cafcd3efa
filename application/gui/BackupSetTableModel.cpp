/*
 * Serves the grid's backup sets from the data module's main table on demand. keys_ holds the row
 * ids in cursor order and fixes the row count. rows_ caches each row's values by id and is filled
 * in blocks by ReadAround when data() asks Row for a row not yet read. Refresh compares the ids
 * with the store's and either resets the model or signals changes for the rows in sight. Writes go
 * from setData to WriteRow, which puts the table's cursor on the row, runs the write and refreshes
 * whether it succeeded or failed.
 */
#include "BackupSetTableModel.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <exception>

#include "AppImages.h"
#include "BackupSetColumns.h"
#include "DateTimeValues.h"
#include "UdmodMain.h"

namespace {

// One entry per column in TColumn order: the store field shown, the header title and the default
// width in characters. kColumns is indexed by column number, so it must follow the enum's order.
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

// The fields are listed in column order, so value n of every row read belongs to column n; data()
// indexes rows by column on that basis.
QStringList AllFields() {
  QStringList fields;
  for (const TColumnInfo& c : kColumns) fields.append(*c.field);
  return fields;
}

// Rows read at once when the view asks for one that has not been read: those around it.
constexpr int kReadBefore = 16;
// A read for row 100 fetches rows 84 to 147 (100 - 16 = 84, plus 63 more). Near the top the block
// starts at row 0.
constexpr int kReadBlock = 64;

// The wall-clock fields of a stored date and time ("yyyy-MM-dd HH:mm:ss.zzz", or ISO form).
bool StoredMoment(const QVariant& stored, QDate& date, QTime& time) {
  // Null or empty text is false. Text split at its first space is parsed with the store's formats;
  // text with no space, or whose parts fail to parse, is read again as ISO with milliseconds. The
  // result is false when neither reading gives a valid date and time.
  const QString text = stored.toString();
  if (stored.isNull() || text.isEmpty()) return false;
  const qsizetype gap = text.indexOf(QLatin1Char(' '));
  if (gap > 0) {
    date = QDate::fromString(text.left(gap), QLatin1String(kStoreDateFormat));
    time = QTime::fromString(text.mid(gap + 1), QLatin1String(kStoreTimeFormat));
  }
  if (!date.isValid() || !time.isValid()) {
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
    date = iso.date();
    time = iso.time();
  }
  return date.isValid() && time.isValid();
}

// A stored moment as the editor of a cell takes it: the local time of those fields, or (for an
// hour that the local clock skips) the fields kept in UTC, as the store reads them.
QVariant MomentValue(const QVariant& stored) {
  QDate date;
  QTime time;
  if (!StoredMoment(stored, date, time)) return QDateTime();
  const QDateTime local(date, time);
  // A local QDateTime is invalid for a time inside an hour the clock skips, so the same fields are
  // returned in UTC rather than dropped.
  return local.isValid() ? local : QDateTime(date, time, Qt::UTC);
}

}  // namespace

TBackupSetTableModel::TBackupSetTableModel(TdmodMain& dmodMain, QObject* parent)
    : QAbstractTableModel(parent), dmodMain_(dmodMain) {
  // keys_ starts empty, so a table holding rows resets the model here and loads the ids.
  Refresh();
}

QString TBackupSetTableModel::FieldOf(int column) {
  if (column < 0 || column >= colCount) return {};
  return *kColumns[column].field;
}

int TBackupSetTableModel::ColumnOf(const QString& field) {
  for (int c = 0; c < colCount; ++c) {
    // The match ignores case, so "status" finds colStatus, and FieldOf then gives the field's own
    // spelling.
    if (field.compare(*kColumns[c].field, Qt::CaseInsensitive) == 0) return c;
  }
  return -1;
}

int TBackupSetTableModel::DefaultWidthChars(int column) {
  // Out-of-range columns get 10 characters.
  return column >= 0 && column < colCount ? kColumns[column].widthChars : 10;
}

void TBackupSetTableModel::Refresh() {
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  std::vector<qint64> keys;
  // An inactive table counts as having no rows.
  if (table.Active()) keys = table.RowIds();
  // Comparing the whole id vector catches added, removed and reordered rows. Each of these resets
  // the model and drops every cached value, because row numbers no longer point at the same ids.
  if (keys != keys_) {
    beginResetModel();
    keys_ = std::move(keys);
    rows_.clear();
    endResetModel();
    return;
  }
  if (keys_.empty()) return;
  // Without the hook, emptying the cache and signalling the whole range makes the view ask again
  // for what it shows.
  if (!RowsInSight) {
    rows_.clear();
    emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1));
    return;
  }
  // The rows in sight are read again and compared; the others are forgotten.
  auto [first, last] = RowsInSight();
  // Clamping keeps the range inside the table. With 10 rows and a sight of (-3, 40), rows 0 to 9
  // are read, and last is never below first.
  first = std::clamp(first, 0, rowCount() - 1);
  last = std::clamp(last, first, rowCount() - 1);
  const std::vector<QVariantList> fresh = table.ReadStoredRows(AllFields(), first, last - first + 1);
  QHash<qint64, QVariantList> old;
  // The swap empties rows_, so only the rows in sight are cached afterwards; old serves only for
  // the comparison.
  old.swap(rows_);
  std::vector<int> changed;
  // The loop covers only the rows actually returned, which may be fewer than asked for.
  for (int row = first; row < first + int(fresh.size()); ++row) {
    const qint64 key = keys_[row];
    const auto was = old.constFind(key);
    // A row that was not cached before counts as changed.
    if (was == old.constEnd() || *was != fresh[row - first]) changed.push_back(row);
    rows_.insert(key, fresh[row - first]);
  }
  // Consecutive changed rows are grouped into one signal per run. Changed rows 3, 4, 5 and 9 give
  // signals for rows 3 to 5 and row 9.
  for (size_t i = 0; i < changed.size();) {
    size_t j = i;
    while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 1) ++j;
    emit dataChanged(index(changed[i], 0), index(changed[j], colCount - 1));
    i = j + 1;
  }
}

const QVariantList& TBackupSetTableModel::Row(int row) const {
  auto it = rows_.constFind(keys_[row]);
  if (it == rows_.constEnd()) {
    ReadAround(row);
    it = rows_.constFind(keys_[row]);
  }
  // A row the store could not read shows as colCount null values. The list is static, so the
  // reference returned stays valid.
  static const QVariantList kNone(colCount);
  return it != rows_.constEnd() ? *it : kNone;
}

void TBackupSetTableModel::ReadAround(int row) const {
  const int first = std::max(0, row - kReadBefore);
  std::vector<QVariantList> read;
  try {
    read = dmodMain_.tblBackupSetMain.ReadStoredRows(AllFields(), first, kReadBlock);
  } catch (const std::exception&) {
    return;  // shown empty; the next refresh reads it again
  }
  // Rows already cached are kept, so a block overlapping rows read by a refresh does not replace
  // them.
  for (size_t i = 0; i < read.size(); ++i) {
    const qint64 key = keys_[first + int(i)];
    if (!rows_.contains(key)) rows_.insert(key, std::move(read[i]));
  }
}

QString TBackupSetTableModel::MomentText(const QVariant& stored) const {
  const QString raw = stored.toString();
  // The cache is keyed on the raw stored text. Text that cannot be read is cached too, as empty
  // text.
  const auto known = momentTexts_.constFind(raw);
  if (known != momentTexts_.constEnd()) return *known;
  QDate date;
  QTime time;
  QString text;
  if (StoredMoment(stored, date, time)) {
    // The locale's short form of the wall-clock fields; the time zone's name has no part in it.
    QString format = locale_.dateTimeFormat(QLocale::ShortFormat);
    // Removing 't' drops the time-zone name from the format. The fields are wrapped as UTC, so
    // they are printed exactly as stored.
    format.remove(QLatin1Char('t'));
    text = locale_.toString(QDateTime(date, time, Qt::UTC), format.trimmed());
  }
  // Past 100000 entries the whole cache is emptied, which bounds its size.
  if (momentTexts_.size() > 100000) momentTexts_.clear();
  momentTexts_.insert(raw, text);
  return text;
}

bool TBackupSetTableModel::SortBy(const QString& field) {
  const int column = ColumnOf(field);
  if (column < 0) return false;
  const QString name = FieldOf(column);
  // Ordering the table changes its ids, so Refresh resets the model. headerDataChanged moves the
  // sort marker to the new column.
  dmodMain_.tblBackupSetMain.SetIndexFieldNames(name);
  dmodMain_.SetSortField(name);
  Refresh();
  emit headerDataChanged(Qt::Horizontal, 0, colCount - 1);
  return true;
}

int TBackupSetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(keys_.size());
}

int TBackupSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TBackupSetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= colCount) return {};
  const QVariantList& row = Row(index.row());
  const QVariant& value = row[index.column()];
  switch (index.column()) {
    case colSelected:
      // Any non-zero stored value shows as checked.
      if (role == Qt::CheckStateRole) return value.toLongLong() != 0 ? Qt::Checked : Qt::Unchecked;
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
      return {};
    case colStatusID:
      // The status text doubles as the status image's tooltip.
      if (role == Qt::DecorationRole) return StatusImage(value.toInt());
      if (role == Qt::ToolTipRole) return row[colStatus].toString();
      return {};
    case colLastBackUp:
    case colSchdNextBackup:
      if (role == Qt::DisplayRole) return MomentText(value);
      // The editor gets a QDateTime, which is invalid when the stored value is empty or cannot be
      // read.
      if (role == Qt::EditRole) return MomentValue(value);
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
  // Only these two columns are editable, and setData accepts writes only for them.
  if (index.column() == colSchdNextBackup) flags |= Qt::ItemIsEditable;
  return flags;
}

bool TBackupSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= rowCount()) return false;
  if (index.column() == colSelected && role == Qt::CheckStateRole) {
    // Only Qt::Checked selects the set; any other state stores false.
    return WriteSelected(index.row(), value.toInt() == Qt::Checked);
  }
  if (index.column() == colSchdNextBackup && role == Qt::EditRole) return WriteNextBackup(index.row(), value);
  return false;
}

bool TBackupSetTableModel::MoveCursorTo(int row) {
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  // RecNo counts from 1, so row 0 is record 1. The move is skipped when the cursor is already
  // there, and the result is false when the table does not land on the record.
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
  // A null value is stored as a default-constructed moment. A non-null value that is not a valid
  // date and time, or that fails conversion, is refused before the store is touched.
  if (!value.isNull() && (!when.isValid() || !FromQDateTime(when, moment))) return false;
  return WriteRow(row, [this, moment] { dmodMain_.StoreNextRun(moment); });
}

bool TBackupSetTableModel::WriteRow(int row, const std::function<void()>& write) {
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  try {
    if (!MoveCursorTo(row)) return false;
    write();
  } catch (const std::exception& e) {
    // An open edit is cancelled so the table returns to browse state. OnError, when set, gets the
    // exception's text, and the refresh shows the stored values again.
    if (table.State() != TDataSetState::dsBrowse) table.Cancel();
    if (OnError) OnError(QString::fromUtf8(e.what()));
    Refresh();
    return false;
  }
  // The refresh shows the written value and any change of order that it caused.
  Refresh();
  return true;
}
