// A cursor over one table of the table store, with the behaviour the backup-set code is written
// against: a current row, browse/edit/insert states, post and cancel, ranges, orders by a named index
// or by columns of the table, master-detail links, copy-on-append inserts and events.
//
// The cursor keeps the row identifiers of its current order and range; the values of the current row
// are read when the cursor moves onto it, but for its long columns (long texts and bytes, such as a
// set's log), which are read when they are first asked for, and written by a post only when they
// were assigned. First, Last, Locate and Refresh read the identifiers anew,
// so rows written through another cursor on the same table show there. Each post is written through
// to the database file at once.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

#include "StoreDatabase.h"

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TStoreTable {
 public:
  using TEvent = std::function<void(TStoreTable&)>;
  // Runs before a value is assigned to a field; throwing refuses the assignment.
  using TValidator = std::function<void(const QVariant&)>;

  TStoreTable(TStoreDatabase& database, QString tableName);
  ~TStoreTable();
  TStoreTable(const TStoreTable&) = delete;
  TStoreTable& operator=(const TStoreTable&) = delete;

  const QString& TableName() const { return table_; }

  void Open();
  void Close();
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }

  // Order by a named index of the table ("" is storage order), or by columns of the table
  // separated by ";". Unknown names raise EStoreError. The current row stays current.
  void SetIndexName(const QString& indexName);
  const QString& IndexName() const { return indexName_; }
  void SetIndexFieldNames(const QString& fieldNames);
  const QString& IndexFieldNames() const { return indexFieldNames_; }

  // Limits the cursor to the rows whose field equals the value (a null value matches no row).
  void SetRange(const QString& field, const QVariant& value);
  void CancelRange();

  // Makes this cursor the detail of `master`: it holds only the rows whose `detailField` equals the
  // master's current `masterField`, follows every change of the master's current row, and new rows
  // get the master's value in `detailField`. A pending change is posted before the cursor follows.
  void SetMasterSource(TStoreTable* master, const QString& masterField, const QString& detailField);

  // Navigation; a pending edit or insert is posted first.
  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return keys_.empty(); }
  int RecordCount() const { return static_cast<int>(keys_.size()); }
  // 1-based position of the current row in the order; 0 when there is none (or a new row).
  int RecNo() const;
  void SetRecNo(int recNo);
  // Moves to the first row (in the current order and range) whose field equals the value.
  bool Locate(const QString& field, const QVariant& value);
  void Refresh();
  // The row identifiers of the cursor's order and range, as last read (First, Locate, Refresh ...).
  const std::vector<qint64>& RowIds() const { return keys_; }
  // The values of these fields for each of RowIds(), in that order, read afresh without moving the
  // cursor; a row deleted meanwhile gives null values.
  std::vector<QVariantList> ReadRows(const QStringList& fields) const;
  // The same for the `count` rows of RowIds() from position `first` on (0-based, cut to the rows
  // there are), with the values as the database holds them (null, integer, real, text or bytes):
  // what a view shows of a long table, read without converting what it does not show.
  std::vector<QVariantList> ReadStoredRows(const QStringList& fields, int first, int count) const;

  // Fields of the current row (field names are matched without regard to case).
  bool HasField(const QString& field) const;
  QStringList FieldNames() const;
  QVariant Value(const QString& field) const;
  bool IsNull(const QString& field) const { return Value(field).isNull(); }
  QString AsString(const QString& field) const { return Value(field).toString(); }
  int AsInteger(const QString& field) const { return Value(field).toInt(); }
  bool AsBoolean(const QString& field) const { return Value(field).toBool(); }
  QDateTime AsDateTime(const QString& field) const { return Value(field).toDateTime(); }
  // Assigns a value (converted to the column's type) in edit or insert mode; a null QVariant
  // clears the field.
  void SetValue(const QString& field, const QVariant& value);
  void Clear(const QString& field) { SetValue(field, QVariant()); }
  void SetValidator(const QString& field, TValidator validator);
  // The title under which a field is shown; the field's name unless one was given.
  QString DisplayLabel(const QString& field) const { return labels_.value(field.toLower(), field); }
  void SetDisplayLabel(const QString& field, const QString& label) { labels_.insert(field.toLower(), label); }

  void Edit();
  void Insert();
  void Append() { Insert(); }
  // An edit writes the fields that changed since Edit, and only those: a row's long log is not
  // written again with its status.
  void Post();
  void Cancel();
  void Delete();
  // Posts a pending edit or insert.
  void CheckBrowseMode();
  // The fields a pending edit changed, with their new values (none outside edit mode).
  std::vector<std::pair<QString, QVariant>> PendingChanges() const;
  // Every post is already on disk; kept for the callers that ask for it.
  void FlushBuffers() {}

  // Work that belongs with the next post or delete of this cursor (set from BeforePost or
  // BeforeDelete): `inTransaction` runs after the row's statement in one transaction with it, so
  // that both are stored or neither; `after` is then told whether they were. Dropped by the post or
  // delete that takes it.
  void SetCompanion(std::function<void()> inTransaction, std::function<void(bool stored)> after);

  // While on, a new row starts as a copy of the current row instead of empty.
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }

  TEvent OnNewRecord;  // a new row was started (insert state)
  TEvent BeforePost;   // throwing keeps the row unposted
  TEvent AfterPost;
  TEvent BeforeDelete;  // throwing keeps the row
  TEvent AfterDelete;
  TEvent BeforeCancel;  // the state still tells whether a new row or an edit is cancelled
  TEvent OnDataChange;  // the current row changed, or a value of it

 private:
  enum class TKind { Integer, Boolean, Float, Text, Blob, DateTime, Date, Time };
  struct TColumn {
    QString name;
    TKind kind;
    bool deferred = false;  // a long column: read when asked for
  };

  void RequireActive() const;
  int ColumnIndex(const QString& field) const;
  QVariant ToKind(int column, const QVariant& value) const;
  QVariant FromStore(int column, const QVariant& raw) const;
  void ChangeOrder(const QString& indexName, const QString& fieldNames);
  void ResolveOrder();
  void LoadKeys();
  bool FetchRow(int pos);
  // Reads a long column of the current row into the buffer (and, in edit mode, into the row as Edit
  // found it).
  void ReadDeferred(int column) const;
  // Puts the cursor on the row (or the nearest one to `fallbackPos`), skipping vanished rows.
  void Settle(qint64 rowid, int fallbackPos);
  void ClearBuffer();
  qint64 CurrentRowid() const;
  void RecordChanged();
  void MasterChanged();
  void Unlink();
  // Runs the row's statement, with the companion's work when there is one.
  void WriteRow(const std::function<void()>& statement);
  // The statement that posts the pending row; returns the row's identifier.
  qint64 PostStatement();

  TStoreDatabase& db_;
  QString table_;
  std::vector<TColumn> columns_;
  QHash<QString, int> columnIndex_;
  int rowidColumn_ = -1;  // the INTEGER PRIMARY KEY column, when there is one

  QString indexName_;
  QString indexFieldNames_;
  QStringList orderColumns_;

  bool rangeActive_ = false;
  QString rangeField_;
  QVariant rangeValue_;

  TStoreTable* master_ = nullptr;
  QString masterField_;
  QString detailField_;
  std::vector<TStoreTable*> details_;

  QHash<QString, TValidator> validators_;
  QHash<QString, QString> labels_;

  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<qint64> keys_;
  int pos_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  mutable std::vector<QVariant> buffer_;
  mutable std::vector<char>
      known_;  // the buffer holds the column's value (a long column not yet read does not)
  mutable std::vector<QVariant> edited_;  // the row as Edit found it
  mutable std::vector<char> editedKnown_;
  qint64 returnRowid_ = 0;  // the row that was current when a new row was started
  bool copyOnAppend_ = false;
  std::function<void()> companion_;
  std::function<void(bool stored)> companionAfter_;
};
