/*
 * Implements a cursor over one SQLite table that keeps the ordered rowids of its range in memory
 * and reads the current row's values by rowid. Open maps each column's declared type to a kind and
 * builds a lowercase name lookup, and LoadKeys reads the rowids in order; Settle and FetchRow then
 * pick the current row and fill the buffer, leaving long columns to be read on first access. Edit
 * and Insert change the buffer and Post writes it back, through WriteRow, optionally in one
 * transaction with a companion action. Every move posts pending changes first (CheckBrowseMode),
 * and RecordChanged makes each linked detail reload its range from the master's new current row.
 */
#include "StoreTable.h"

#include <QByteArray>
#include <QDate>
#include <QTime>
#include <algorithm>
#include <limits>
#include <utility>

namespace {

// No current row.
constexpr qint64 kNoRow = std::numeric_limits<qint64>::min();

// A field's value is unchanged: the same type, null or not, and equal.
bool SameValue(const QVariant& a, const QVariant& b) {
  // The type and null tests come before the equality, so values of different types are never taken
  // as equal, even where QVariant's comparison would convert between them.
  return a.typeId() == b.typeId() && a.isNull() == b.isNull() && a == b;
}

// Table and column names are spliced into SQL text rather than bound as parameters, so they pass
// through the database's quoting here.
QString Q(const QString& name) {
  return TStoreDatabase::QuoteName(name);
}

// Marked noreturn so that callers such as ColumnIndex can end without a return value after calling
// it.
[[noreturn]] void Throw(int code, const QString& text) {
  throw EStoreError(code, text);
}

// Tries the store's own format first, then ISO with milliseconds, and only then splits the text at
// its first space into separately parsed date and time.
QDateTime ParseDateTime(const QString& text) {
  QDateTime value = QDateTime::fromString(text, kStoreDateTimeFormat);
  if (!value.isValid()) value = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!value.isValid()) {
    // Date-times are the wall-clock time as written. One that the local clock skips (the hour that
    // a change to daylight-saving time leaves out) is no valid local time: it keeps its fields.
    const qsizetype gap = text.indexOf(' ');
    const QDate date = QDate::fromString(text.left(gap), kStoreDateFormat);
    const QTime time = QTime::fromString(text.mid(gap + 1), kStoreTimeFormat);
    // The gap > 0 test rejects text with no space (indexOf gives -1) or text that starts with one.
    // UTC has no skipped hours, so the date and time fields are kept as written.
    if (gap > 0 && date.isValid() && time.isValid()) value = QDateTime(date, time, Qt::UTC);
  }
  return value;
}

// Accepts the store's time format and, failing that, ISO with milliseconds; an invalid QTime means
// neither matched.
QTime ParseTime(const QString& text) {
  QTime value = QTime::fromString(text, kStoreTimeFormat);
  if (!value.isValid()) value = QTime::fromString(text, Qt::ISODateWithMs);
  return value;
}

}  // namespace

// The cursor stays inactive, with no columns known, until Open; the database is held by reference
// and must outlive the cursor.
TStoreTable::TStoreTable(TStoreDatabase& database, QString tableName)
    : db_(database), table_(std::move(tableName)) {}

// Unlinks in both directions, so that neither the master nor a detail keeps a pointer to this
// cursor after it is destroyed.
TStoreTable::~TStoreTable() {
  Unlink();
  for (TStoreTable* detail : details_) detail->master_ = nullptr;
}

// Removes this cursor from its master's detail list, so the master's notifications no longer reach
// it.
void TStoreTable::Unlink() {
  if (!master_) return;
  auto& list = master_->details_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  master_ = nullptr;
}

void TStoreTable::RequireActive() const {
  if (!Active()) Throw(EStoreError::kInvalidState, QStringLiteral("Table %1 is not open").arg(table_));
}

// Open stores the keys in lowercase, so the lookup ignores case. An unknown name throws instead of
// returning -1, so callers may index columns_ with the result directly.
int TStoreTable::ColumnIndex(const QString& field) const {
  const auto it = columnIndex_.constFind(field.toLower());
  if (it == columnIndex_.constEnd()) {
    Throw(EStoreError::kUnknownName, QStringLiteral("Field %1 not found in table %2").arg(field, table_));
  }
  return it.value();
}

void TStoreTable::Open() {
  if (Active()) return;
  // An empty column list is the only sign here that the table does not exist.
  const std::vector<TStoreDatabase::TColumnInfo> info = db_.Columns(table_);
  if (info.empty()) Throw(EStoreError::kUnknownName, QStringLiteral("Table %1 does not exist").arg(table_));
  columns_.clear();
  columnIndex_.clear();
  rowidColumn_ = -1;
  int primaryKeys = 0;
  for (const auto& column : info) {
    const QString type = column.declaredType.toUpper();
    TKind kind = TKind::Text;
    // The tests run in this order because the names overlap: "DATETIME" and "TIMESTAMP" contain
    // "TIME" and "DATETIME" contains "DATE", so they are matched first. For example "BIGINT"
    // becomes Integer and "VARCHAR(40)" falls through to Text, as does an empty declared type.
    if (type.contains("INT"))
      kind = TKind::Integer;
    else if (type.contains("BOOL"))
      kind = TKind::Boolean;
    else if (type.contains("TIMESTAMP") || type.contains("DATETIME"))
      kind = TKind::DateTime;
    else if (type.contains("DATE"))
      kind = TKind::Date;
    else if (type.contains("TIME"))
      kind = TKind::Time;
    else if (type.contains("BLOB"))
      kind = TKind::Blob;
    else if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB"))
      kind = TKind::Float;
    if (column.primaryKey) {
      ++primaryKeys;
      // Only a key declared exactly INTEGER is an alias of the rowid in SQLite; "INT PRIMARY KEY"
      // is not.
      if (type == "INTEGER") rowidColumn_ = static_cast<int>(columns_.size());
    }
    columnIndex_.insert(column.name.toLower(), static_cast<int>(columns_.size()));
    // Only blobs and columns declared exactly TEXT are read lazily; a "VARCHAR(40)" column is Text
    // in kind but is read with the row.
    const bool deferred = kind == TKind::Blob || type == QLatin1String("TEXT");
    columns_.push_back({column.name, kind, deferred});
  }
  // With a composite key several columns count as key, and none of them is the rowid, so the alias
  // found above is dropped.
  if (primaryKeys != 1) rowidColumn_ = -1;
  ResolveOrder();
  state_ = TDataSetState::dsBrowse;
  if (master_) {
    rangeActive_ = true;
    rangeField_ = detailField_;
    // A detail opens already limited to the master's current value. An inactive master gives a
    // null value, and since "= NULL" matches nothing in SQL, the detail is then empty.
    rangeValue_ = master_->Active() ? master_->Value(masterField_) : QVariant();
  }
  try {
    First();
  } catch (...) {
    // Closing again returns the cursor to inactive, so a failed first read does not leave it half
    // open.
    Close();
    throw;
  }
}

void TStoreTable::Close() {
  if (!Active()) return;
  state_ = TDataSetState::dsInactive;
  keys_.clear();
  pos_ = -1;
  bof_ = eof_ = true;
  ClearBuffer();
  // Each detail re-ranges on this now-inactive master, gets a null value and so becomes empty.
  for (TStoreTable* detail : details_) detail->MasterChanged();
}

// Field names take precedence over an index name and are changed to their declared spelling. With
// neither set, the list stays empty and LoadKeys orders by rowid alone.
void TStoreTable::ResolveOrder() {
  orderColumns_.clear();
  if (!indexFieldNames_.isEmpty()) {
    for (const QString& part : indexFieldNames_.split(';', Qt::SkipEmptyParts)) {
      orderColumns_.append(columns_[ColumnIndex(part.trimmed())].name);
    }
  } else if (!indexName_.isEmpty()) {
    orderColumns_ = db_.IndexColumns(table_, indexName_);
    if (orderColumns_.isEmpty()) {
      Throw(EStoreError::kUnknownName,
            QStringLiteral("Index %1 not found in table %2").arg(indexName_, table_));
    }
  }
}

void TStoreTable::SetIndexName(const QString& indexName) {
  ChangeOrder(indexName, QString());
}

void TStoreTable::SetIndexFieldNames(const QString& fieldNames) {
  ChangeOrder(QString(), fieldNames);
}

// While inactive the names are only stored, and Open resolves them. When resolving fails, the old
// names and their resolved order are restored before the error is passed on.
void TStoreTable::ChangeOrder(const QString& indexName, const QString& fieldNames) {
  const QString oldName = indexName_, oldFields = indexFieldNames_;
  indexName_ = indexName;
  indexFieldNames_ = fieldNames;
  if (!Active()) return;
  CheckBrowseMode();
  try {
    ResolveOrder();
  } catch (...) {
    indexName_ = oldName;
    indexFieldNames_ = oldFields;
    ResolveOrder();
    throw;
  }
  // Settling on the current rowid keeps the same row current at its place in the new order, or
  // falls back to the first row.
  Settle(CurrentRowid(), 0);
  RecordChanged();
}

void TStoreTable::SetRange(const QString& field, const QVariant& value) {
  // The field is checked only while open, since columnIndex_ is empty before Open; on an inactive
  // cursor the name is checked by LoadKeys during Open.
  if (Active()) ColumnIndex(field);
  rangeActive_ = true;
  rangeField_ = field;
  rangeValue_ = value;
  if (Active()) First();
}

void TStoreTable::CancelRange() {
  rangeActive_ = false;
  rangeField_.clear();
  rangeValue_ = QVariant();
  if (Active()) First();
}

// The link is registered on the master before MasterChanged, so an open cursor takes the new
// master's range at once.
void TStoreTable::SetMasterSource(TStoreTable* master, const QString& masterField,
                                  const QString& detailField) {
  Unlink();
  master_ = master;
  masterField_ = masterField;
  detailField_ = detailField;
  if (master_) master_->details_.push_back(this);
  MasterChanged();
}

void TStoreTable::MasterChanged() {
  if (!Active()) return;
  // A pending edit or insert is posted under the old range before the cursor moves to the new one.
  CheckBrowseMode();
  if (master_) {
    rangeActive_ = true;
    rangeField_ = detailField_;
    rangeValue_ = master_->Active() ? master_->Value(masterField_) : QVariant();
  }
  First();
}

// Example: range field SetID with value 5 and order columns [Name] give "SELECT rowid FROM t WHERE
// SetID = ?1 ORDER BY Name, rowid" with quoted names. The trailing rowid decides between equal
// keys, and it is the whole order when no other order is set.
void TStoreTable::LoadKeys() {
  QString sql = QStringLiteral("SELECT rowid FROM ") + Q(table_);
  QVariantList params;
  if (rangeActive_) {
    const int column = ColumnIndex(rangeField_);
    sql += QStringLiteral(" WHERE ") + Q(columns_[column].name) + QStringLiteral(" = ?1");
    // The range value is converted to the column's kind, so it binds with the same type that Post
    // writes.
    params.append(ToKind(column, rangeValue_));
  }
  sql += QStringLiteral(" ORDER BY ");
  for (const QString& column : orderColumns_) sql += Q(column) + QStringLiteral(", ");
  sql += QStringLiteral("rowid");
  keys_.clear();
  for (const QVariantList& row : db_.Query(sql, params)) keys_.push_back(row[0].toLongLong());
}

// The whole table is read in one query, rows outside the range included, and the cursor's rows are
// then picked from a hash in key order. Values are converted by FromStore, unlike in
// ReadStoredRows.
std::vector<QVariantList> TStoreTable::ReadRows(const QStringList& fields) const {
  RequireActive();
  std::vector<int> columns;
  QString sql = QStringLiteral("SELECT rowid");
  for (const QString& field : fields) {
    columns.push_back(ColumnIndex(field));
    sql += QStringLiteral(", ") + Q(columns_[columns.back()].name);
  }
  sql += QStringLiteral(" FROM ") + Q(table_);
  QHash<qint64, QVariantList> byRowid;
  for (QVariantList& row : db_.Query(sql)) {
    const qint64 rowid = row[0].toLongLong();
    QVariantList values;
    for (size_t i = 0; i < columns.size(); ++i) values.append(FromStore(columns[i], row[int(i) + 1]));
    byRowid.insert(rowid, values);
  }
  std::vector<QVariantList> rows;
  rows.reserve(keys_.size());
  for (qint64 key : keys_) {
    auto it = byRowid.constFind(key);
    if (it != byRowid.constEnd()) {
      rows.push_back(*it);
    } else {
      QVariantList empty;
      for (size_t i = 0; i < columns.size(); ++i) empty.append(QVariant());
      rows.push_back(empty);
    }
  }
  return rows;
}

std::vector<QVariantList> TStoreTable::ReadStoredRows(const QStringList& fields, int first, int count) const {
  RequireActive();
  // Example: 10 keys, first 8, count 5 give end = min(13, 10) = 10, so two rows. The sum is formed
  // in qint64 so that a large count cannot overflow int, and a negative count reads nothing.
  first = std::max(first, 0);
  const int end =
      static_cast<int>(std::min<qint64>(qint64(first) + std::max(count, 0), qint64(keys_.size())));
  std::vector<QVariantList> rows;
  if (first >= end) return rows;
  QString sql = QStringLiteral("SELECT rowid");
  for (const QString& field : fields) sql += QStringLiteral(", ") + Q(columns_[ColumnIndex(field)].name);
  sql += QStringLiteral(" FROM ") + Q(table_) + QStringLiteral(" WHERE rowid IN (");
  QVariantList params;
  for (int pos = first; pos < end; ++pos) {
    sql += (pos > first ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(params.size() + 1);
    params.append(keys_[pos]);
  }
  sql += QLatin1Char(')');
  QHash<qint64, QVariantList> byRowid;
  for (QVariantList& row : db_.Query(sql, params)) {
    // takeFirst removes the rowid, so what is stored is exactly the requested fields, in order.
    const qint64 rowid = row.takeFirst().toLongLong();
    byRowid.insert(rowid, std::move(row));
  }
  rows.reserve(end - first);
  for (int pos = first; pos < end; ++pos) {
    auto it = byRowid.constFind(keys_[pos]);
    // A row missing since the keys were read yields fields.size() null values, so positions still
    // line up with RowIds().
    rows.push_back(it != byRowid.constEnd() ? *it : QVariantList(fields.size()));
  }
  return rows;
}

// Deferred columns are left out of the query and marked unknown, so Value reads them later. When
// the row is gone, false is returned and the buffer is left untouched.
bool TStoreTable::FetchRow(int pos) {
  QString sql = QStringLiteral("SELECT rowid");
  std::vector<int> read;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].deferred) continue;
    read.push_back(static_cast<int>(i));
    sql += QStringLiteral(", ") + Q(columns_[i].name);
  }
  sql += QStringLiteral(" FROM ") + Q(table_) + QStringLiteral(" WHERE rowid = ?1");
  const std::vector<QVariantList> rows = db_.Query(sql, {keys_[pos]});
  if (rows.empty()) return false;
  buffer_.assign(columns_.size(), QVariant());
  known_.assign(columns_.size(), 0);
  for (size_t i = 0; i < read.size(); ++i) {
    buffer_[read[i]] = FromStore(read[i], rows[0][int(i) + 1]);
    known_[read[i]] = 1;
  }
  return true;
}

void TStoreTable::ReadDeferred(int column) const {
  const qint64 rowid = CurrentRowid();
  // The column is marked known first, so in insert state, or with no current row, the value
  // already in the buffer stands and is not read.
  known_[column] = 1;
  if (state_ == TDataSetState::dsInsert || rowid == kNoRow) return;
  const std::vector<QVariantList> rows =
      db_.Query(QStringLiteral("SELECT ") + Q(columns_[column].name) + QStringLiteral(" FROM ") + Q(table_) +
                    QStringLiteral(" WHERE rowid = ?1"),
                {rowid});
  buffer_[column] = rows.empty() ? QVariant() : FromStore(column, rows[0][0]);
  // In edit mode the value just read is also put into the snapshot taken by Edit, so PostStatement
  // sees it as unchanged unless it is assigned afterwards.
  if (state_ == TDataSetState::dsEdit && size_t(column) < edited_.size()) {
    edited_[column] = buffer_[column];
    editedKnown_[column] = 1;
  }
}

// Example: keys [10, 20, 30] and rowid 20 give position 1. If rowid 20 is gone and fallbackPos is
// 5, the position is clamped to 2; if that row has also vanished it is erased and the position is
// clamped again, to 1.
void TStoreTable::Settle(qint64 rowid, int fallbackPos) {
  LoadKeys();
  auto it = std::find(keys_.begin(), keys_.end(), rowid);
  pos_ = it != keys_.end() ? static_cast<int>(it - keys_.begin()) : fallbackPos;
  while (!keys_.empty()) {
    pos_ = std::clamp(pos_, 0, static_cast<int>(keys_.size()) - 1);
    if (FetchRow(pos_)) break;
    keys_.erase(keys_.begin() + pos_);
  }
  if (keys_.empty()) {
    pos_ = -1;
    // With no rows, the cleared buffer has every column known, so Value returns null without
    // querying.
    ClearBuffer();
  }
  bof_ = eof_ = keys_.empty();
}

void TStoreTable::ClearBuffer() {
  buffer_.assign(columns_.size(), QVariant());
  // Every column is marked known, so an empty buffer never triggers a deferred read.
  known_.assign(columns_.size(), 1);
}

qint64 TStoreTable::CurrentRowid() const {
  return pos_ >= 0 && pos_ < static_cast<int>(keys_.size()) ? keys_[pos_] : kNoRow;
}

void TStoreTable::RecordChanged() {
  // The loop runs over a copy of the list, so a detail that links or unlinks during the notice
  // does not disturb it.
  for (TStoreTable* detail : std::vector<TStoreTable*>(details_)) detail->MasterChanged();
  if (OnDataChange) OnDataChange(*this);
}

void TStoreTable::First() {
  RequireActive();
  CheckBrowseMode();
  // Settle sets bof_ and eof_ only when the cursor is empty, so bof_ is set here explicitly.
  Settle(kNoRow, 0);
  bof_ = true;
  RecordChanged();
}

void TStoreTable::Last() {
  RequireActive();
  CheckBrowseMode();
  // The int maximum as fallback is clamped by Settle to the last row.
  Settle(kNoRow, std::numeric_limits<int>::max());
  eof_ = true;
  RecordChanged();
}

void TStoreTable::Next() {
  RequireActive();
  CheckBrowseMode();
  // Rows deleted elsewhere since the keys were read are dropped from keys_ as they are met. At the
  // end, eof_ is set without any notice, and the last row stays current.
  while (pos_ + 1 < static_cast<int>(keys_.size())) {
    if (FetchRow(pos_ + 1)) {
      ++pos_;
      bof_ = eof_ = false;
      RecordChanged();
      return;
    }
    keys_.erase(keys_.begin() + pos_ + 1);
  }
  eof_ = true;
}

void TStoreTable::Prior() {
  RequireActive();
  CheckBrowseMode();
  while (pos_ > 0) {
    if (FetchRow(pos_ - 1)) {
      --pos_;
      bof_ = eof_ = false;
      RecordChanged();
      return;
    }
    // Erasing the row before the current one shifts the current row down one place, so pos_
    // follows it.
    keys_.erase(keys_.begin() + pos_ - 1);
    --pos_;
  }
  bof_ = true;
}

int TStoreTable::RecNo() const {
  return state_ == TDataSetState::dsInsert || pos_ < 0 ? 0 : pos_ + 1;
}

void TStoreTable::SetRecNo(int recNo) {
  RequireActive();
  CheckBrowseMode();
  // A number out of range is ignored without error. RecordCount is read after CheckBrowseMode,
  // whose post may already have reloaded the keys.
  if (recNo < 1 || recNo > RecordCount()) return;
  Settle(keys_[recNo - 1], recNo - 1);
  bof_ = eof_ = false;
  RecordChanged();
}

bool TStoreTable::Locate(const QString& field, const QVariant& value) {
  RequireActive();
  CheckBrowseMode();
  const int column = ColumnIndex(field);
  const QVariant wanted = ToKind(column, value);
  // Unlike a range, Locate finds nulls with IS NULL.
  const QString test = wanted.isNull() ? QStringLiteral(" IS NULL") : QStringLiteral(" = ?1");
  QVariantList params;
  if (!wanted.isNull()) params.append(wanted);
  std::vector<qint64> matches;
  for (const QVariantList& row : db_.Query(QStringLiteral("SELECT rowid FROM ") + Q(table_) +
                                               QStringLiteral(" WHERE ") + Q(columns_[column].name) + test,
                                           params)) {
    matches.push_back(row[0].toLongLong());
  }
  const qint64 current = CurrentRowid();
  // The matches come from the whole table and are then taken in the order of freshly loaded keys,
  // so the first match within the current range and order wins.
  LoadKeys();
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (std::find(matches.begin(), matches.end(), keys_[i]) == matches.end()) continue;
    if (!FetchRow(static_cast<int>(i))) continue;
    pos_ = static_cast<int>(i);
    bof_ = eof_ = false;
    RecordChanged();
    return true;
  }
  // When nothing matches, the cursor returns to the row that was current, or stays near its
  // position if that row is gone.
  Settle(current, pos_);
  return false;
}

void TStoreTable::Refresh() {
  RequireActive();
  CheckBrowseMode();
  Settle(CurrentRowid(), pos_);
  RecordChanged();
}

bool TStoreTable::HasField(const QString& field) const {
  return columnIndex_.contains(field.toLower());
}

QStringList TStoreTable::FieldNames() const {
  QStringList names;
  for (const TColumn& column : columns_) names.append(column.name);
  return names;
}

QVariant TStoreTable::Value(const QString& field) const {
  RequireActive();
  const int column = ColumnIndex(field);
  // A long column is read on first access; the size test guards a buffer that ClearBuffer has not
  // yet sized.
  if (size_t(column) < known_.size() && !known_[column]) ReadDeferred(column);
  return buffer_[column];
}

void TStoreTable::SetValue(const QString& field, const QVariant& value) {
  RequireActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    Throw(EStoreError::kInvalidState, QStringLiteral("Table %1 is not in edit or insert mode").arg(table_));
  }
  const int column = ColumnIndex(field);
  // The validator sees the converted value, and it runs before the buffer changes, so a throwing
  // validator leaves the field as it was.
  const QVariant converted = ToKind(column, value);
  const auto validator = validators_.constFind(columns_[column].name.toLower());
  if (validator != validators_.constEnd() && validator.value()) validator.value()(converted);
  buffer_[column] = converted;
  known_[column] = 1;
  // Details linked through this field follow its new value.
  for (TStoreTable* detail : std::vector<TStoreTable*>(details_)) {
    // Each such detail posts its own pending change and then re-ranges on the new value, even
    // before this row is posted.
    if (detail->masterField_.compare(columns_[column].name, Qt::CaseInsensitive) == 0)
      detail->MasterChanged();
  }
  if (OnDataChange) OnDataChange(*this);
}

void TStoreTable::SetValidator(const QString& field, TValidator validator) {
  validators_.insert(field.toLower(), std::move(validator));
}

QVariant TStoreTable::ToKind(int column, const QVariant& value) const {
  if (value.isNull()) return {};
  const TColumn& c = columns_[column];
  bool ok = true;
  QVariant result;
  switch (c.kind) {
    case TKind::Integer: {
      const qlonglong n = value.toLongLong(&ok);
      // Example: 3000000000 does not fit in an int, so ok becomes false and kInvalidValue is
      // thrown rather than a truncated value being stored.
      ok = ok && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
      result = static_cast<int>(n);
      break;
    }
    case TKind::Boolean:
      // Boolean and text conversions never fail; any value is accepted.
      result = value.toBool();
      break;
    case TKind::Float:
      result = value.toDouble(&ok);
      break;
    case TKind::Text:
      result = value.toString();
      break;
    case TKind::Blob:
      result = value.toByteArray();
      break;
    case TKind::DateTime: {
      QDateTime moment;
      // Any other type, such as an int, leaves the moment invalid, and the value is refused below.
      if (value.typeId() == QMetaType::QDateTime)
        moment = value.toDateTime();
      else if (value.typeId() == QMetaType::QDate)
        moment = value.toDate().startOfDay();
      else if (value.typeId() == QMetaType::QString)
        moment = ParseDateTime(value.toString());
      ok = moment.isValid();
      result = moment;
      break;
    }
    case TKind::Date: {
      QDate day;
      if (value.typeId() == QMetaType::QDate)
        day = value.toDate();
      else if (value.typeId() == QMetaType::QDateTime)
        day = value.toDateTime().date();
      else if (value.typeId() == QMetaType::QString)
        day = QDate::fromString(value.toString(), kStoreDateFormat);
      ok = day.isValid();
      result = day;
      break;
    }
    case TKind::Time: {
      QTime time;
      if (value.typeId() == QMetaType::QTime)
        time = value.toTime();
      else if (value.typeId() == QMetaType::QDateTime)
        time = value.toDateTime().time();
      else if (value.typeId() == QMetaType::QString)
        time = ParseTime(value.toString());
      ok = time.isValid();
      result = time;
      break;
    }
  }
  if (!ok) {
    Throw(EStoreError::kInvalidValue,
          QStringLiteral("Invalid value for field %1 of table %2").arg(c.name, table_));
  }
  return result;
}

QVariant TStoreTable::FromStore(int column, const QVariant& raw) const {
  if (raw.isNull()) return {};
  switch (columns_[column].kind) {
    case TKind::Integer:
      // Unlike ToKind, this conversion does no range check.
      return raw.toInt();
    case TKind::Boolean:
      return raw.toLongLong() != 0;
    case TKind::Float:
      return raw.toDouble();
    case TKind::Text:
      // Text stored as bytes is decoded as UTF-8.
      return raw.typeId() == QMetaType::QByteArray ? QString::fromUtf8(raw.toByteArray()) : raw.toString();
    case TKind::Blob:
      return raw.toByteArray();
    case TKind::DateTime: {
      const QDateTime value = ParseDateTime(raw.toString());
      // Stored text that does not parse reads as null; it does not throw.
      return value.isValid() ? QVariant(value) : QVariant();
    }
    case TKind::Date: {
      const QDate value = QDate::fromString(raw.toString(), kStoreDateFormat);
      return value.isValid() ? QVariant(value) : QVariant();
    }
    case TKind::Time: {
      const QTime value = ParseTime(raw.toString());
      return value.isValid() ? QVariant(value) : QVariant();
    }
  }
  return {};
}

void TStoreTable::Edit() {
  RequireActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (pos_ < 0) Throw(EStoreError::kInvalidState, QStringLiteral("Table %1 has no current row").arg(table_));
  // The row is read again, so the edit starts from the stored values; its snapshot is what
  // PostStatement and PendingChanges compare against.
  if (!FetchRow(pos_)) {
    Throw(EStoreError::kRowNotFound, QStringLiteral("The row of table %1 was deleted meanwhile").arg(table_));
  }
  edited_ = buffer_;
  editedKnown_ = known_;
  state_ = TDataSetState::dsEdit;
}

void TStoreTable::Insert() {
  RequireActive();
  CheckBrowseMode();
  // Kept so that Cancel, or a failure below, can return to the row that was current.
  returnRowid_ = CurrentRowid();
  std::vector<QVariant> fresh(columns_.size());
  if (copyOnAppend_ && pos_ >= 0) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      // Long columns are read before copying, so the copy is complete and is written in full by
      // the INSERT.
      if (!known_[i]) ReadDeferred(static_cast<int>(i));
    }
    fresh = buffer_;
  }
  // A null in the rowid alias makes SQLite assign a new rowid, so a copied row does not reuse the
  // old key.
  if (rowidColumn_ >= 0) fresh[rowidColumn_] = QVariant();
  buffer_ = std::move(fresh);
  known_.assign(columns_.size(), 1);
  state_ = TDataSetState::dsInsert;
  try {
    if (master_)
      buffer_[ColumnIndex(detailField_)] = ToKind(ColumnIndex(detailField_), master_->Value(masterField_));
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    // A failing master value or OnNewRecord leaves the cursor browsing its previous row, with
    // nothing inserted.
    state_ = TDataSetState::dsBrowse;
    Settle(returnRowid_, pos_);
    throw;
  }
  RecordChanged();
}

void TStoreTable::SetCompanion(std::function<void()> inTransaction, std::function<void(bool stored)> after) {
  companion_ = std::move(inTransaction);
  companionAfter_ = std::move(after);
}

void TStoreTable::WriteRow(const std::function<void()>& statement) {
  // The companion is taken out before running, so it applies to this one write only, whether that
  // write succeeds or throws.
  std::function<void()> companion = std::exchange(companion_, nullptr);
  std::function<void(bool)> after = std::exchange(companionAfter_, nullptr);
  try {
    if (companion) {
      TStoreTransaction transaction(db_);
      statement();
      companion();
      // Commit is reached only when both the statement and the companion ran without throwing.
      transaction.Commit();
    } else {
      statement();
    }
  } catch (...) {
    if (after) after(false);
    throw;
  }
  if (after) after(true);
}

void TStoreTable::Post() {
  RequireActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  // Cleared before BeforePost, so only a companion set by that handler applies. It is cleared
  // again if the handler throws, so none is left for a later write.
  SetCompanion(nullptr, nullptr);
  if (BeforePost) {
    try {
      BeforePost(*this);
    } catch (...) {
      SetCompanion(nullptr, nullptr);
      throw;
    }
  }
  qint64 rowid = 0;
  WriteRow([&] { rowid = PostStatement(); });
  // The state returns to browse before Settle, and the written row becomes current wherever the
  // order places it.
  state_ = TDataSetState::dsBrowse;
  Settle(rowid, pos_);
  if (AfterPost) AfterPost(*this);
  RecordChanged();
}

// An insert writes every column, with the rowid alias null unless it was assigned.
qint64 TStoreTable::PostStatement() {
  QVariantList params;
  qint64 rowid = 0;
  if (state_ == TDataSetState::dsInsert) {
    QString names, marks;
    for (size_t i = 0; i < columns_.size(); ++i) {
      names += (i ? QStringLiteral(", ") : QString()) + Q(columns_[i].name);
      marks += (i ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(i + 1);
      params.append(buffer_[i]);
    }
    db_.Execute(QStringLiteral("INSERT INTO ") + Q(table_) + " (" + names + ") VALUES (" + marks + ")",
                params);
    rowid = db_.LastInsertRowId();
  } else {
    rowid = CurrentRowid();
    QString sets;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (static_cast<int>(i) == rowidColumn_) continue;
      if (!known_[i]) continue;  // a long column neither read nor assigned
      // Example: columns Name, Status and Log, with Log deferred and never read, and only Status
      // changed, give "UPDATE t SET Status = ?1 WHERE rowid = ?2".
      if (i < edited_.size() && editedKnown_[i] && SameValue(buffer_[i], edited_[i])) continue;
      params.append(buffer_[i]);
      sets += (sets.isEmpty() ? QString() : QStringLiteral(", ")) + Q(columns_[i].name) + " = ?" +
              QString::number(params.size());
    }
    params.append(rowid);
    const QString where = QStringLiteral(" WHERE rowid = ?") + QString::number(params.size());
    const int changed =
        sets.isEmpty()
            ? db_.QueryValue(QStringLiteral("SELECT count(*) FROM ") + Q(table_) + where, params).toInt()
            : db_.Execute(QStringLiteral("UPDATE ") + Q(table_) + " SET " + sets + where, params);
    // A count of zero is taken to mean that the row was deleted since it was read.
    if (changed == 0) {
      Throw(EStoreError::kRowNotFound,
            QStringLiteral("The row of table %1 was deleted meanwhile").arg(table_));
    }
  }
  return rowid;
}

void TStoreTable::Cancel() {
  RequireActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  const bool wasInsert = state_ == TDataSetState::dsInsert;
  state_ = TDataSetState::dsBrowse;
  // Settling reads the row afresh, which discards the buffer; a cancelled insert returns to the
  // row that was current before it.
  Settle(wasInsert ? returnRowid_ : CurrentRowid(), pos_);
  RecordChanged();
}

void TStoreTable::Delete() {
  RequireActive();
  if (state_ == TDataSetState::dsInsert) {
    // Deleting a new row only discards it.
    Cancel();
    return;
  }
  if (state_ == TDataSetState::dsEdit) Cancel();
  if (pos_ < 0) Throw(EStoreError::kInvalidState, QStringLiteral("Table %1 has no current row").arg(table_));
  SetCompanion(nullptr, nullptr);
  if (BeforeDelete) {
    try {
      BeforeDelete(*this);
    } catch (...) {
      SetCompanion(nullptr, nullptr);
      throw;
    }
  }
  const qint64 rowid = CurrentRowid();
  WriteRow([&] {
    db_.Execute(QStringLiteral("DELETE FROM ") + Q(table_) + QStringLiteral(" WHERE rowid = ?1"), {rowid});
  });
  // The row at the same position becomes current, or the last row when the deleted one was last.
  Settle(kNoRow, pos_);
  if (AfterDelete) AfterDelete(*this);
  RecordChanged();
}

std::vector<std::pair<QString, QVariant>> TStoreTable::PendingChanges() const {
  std::vector<std::pair<QString, QVariant>> changes;
  if (state_ != TDataSetState::dsEdit) return changes;
  // Long columns that were never read compare as null against null, so they do not show as
  // changed.
  for (size_t i = 0; i < columns_.size() && i < edited_.size(); ++i) {
    if (!SameValue(buffer_[i], edited_[i])) changes.emplace_back(columns_[i].name, buffer_[i]);
  }
  return changes;
}

void TStoreTable::CheckBrowseMode() {
  // Posting also returns the state to browse, so every navigation that calls this first leaves no
  // pending row.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
}
