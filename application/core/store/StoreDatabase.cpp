/*
 * Wraps one SQLite connection: opening a file or memory database with fixed settings, running
 * statements through an optional runner, binding Qt values as parameters and turning SQLite
 * failures into EStoreError. Every statement path goes through Run and then holds the connection's
 * mutex, so that a statement's error text and change count are read before another thread's
 * statement runs. TStoreTransaction brackets work in an immediate write transaction that rolls
 * back unless committed.
 */
#include "StoreDatabase.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <memory>

#include "osFolders.h"

// Code 5 with text "database is locked" gives "Database Engine Error # 5 database is locked".
EStoreError::EStoreError(int code, const QString& text)
    : EDatabaseError(QStringLiteral("Database Engine Error # %1 %2").arg(code).arg(text)), code_(code) {}

namespace {

// Finalizes the statement when the pointer leaves scope, also when Fail throws midway.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

int BindText(sqlite3_stmt* statement, int index, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which die with this function.
  return sqlite3_bind_text(statement, index, bytes.constData(), static_cast<int>(bytes.size()),
                           SQLITE_TRANSIENT);
}

// Null becomes SQL NULL, a bool 0 or 1, every integer kind a 64-bit integer; dates and times
// become text in the store's formats, and any other type its string form.
int Bind(sqlite3_stmt* statement, int index, const QVariant& value) {
  if (value.isNull()) return sqlite3_bind_null(statement, index);
  switch (value.typeId()) {
    case QMetaType::Bool:
      return sqlite3_bind_int64(statement, index, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return sqlite3_bind_blob(statement, index, bytes.constData(), static_cast<int>(bytes.size()),
                               SQLITE_TRANSIENT);
    }
    case QMetaType::QDateTime:
      return BindText(statement, index, value.toDateTime().toString(kStoreDateTimeFormat));
    case QMetaType::QDate:
      return BindText(statement, index, value.toDate().toString(kStoreDateFormat));
    case QMetaType::QTime:
      return BindText(statement, index, value.toTime().toString(kStoreTimeFormat));
    default:
      return BindText(statement, index, value.toString());
  }
}

// Integers always come back as qlonglong whatever type was bound; the byte count keeps text and
// blobs whole, embedded zero bytes included.
QVariant ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
      return QVariant(QByteArray(data, sqlite3_column_bytes(statement, column)));
    }
    default:
      // SQL NULL gives an invalid QVariant.
      return QVariant();
  }
}

}  // namespace

TStoreDatabase::~TStoreDatabase() {
  Close();
}

void TStoreDatabase::Fail(int code) const {
  // With a connection its own last message is used; without one only the code's generic text.
  Fail(code, db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(code)));
}

void TStoreDatabase::Fail(int code, const QString& text) const {
  // The file is named: a message such as "file is not a database" says nothing without it.
  throw EStoreError(code, fileName_.isEmpty() ? text : text + " (" + fileName_ + ")");
}

bool EStoreError::CannotWrite() const {
  // The program's own codes start at 9001 and are never write failures.
  if (code_ >= kInvalidState) return false;
  // Extended codes are on, so the primary code is taken from the low byte: SQLITE_IOERR_WRITE,
  // 778, masks to 10, SQLITE_IOERR.
  switch (code_ & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

void TStoreDatabase::Open(const QString& fileName) {
  // Any earlier connection is closed first, so reopening never leaks a handle.
  Close();
  std::string error;
  if (!quorvel::os::EnsurePrivateFile(fileName.toStdString(), error)) {
    throw EStoreError(SQLITE_CANTOPEN, QString::fromStdString(error));
  }
  // No SQLITE_OPEN_CREATE: the file must exist after the step above; NOFOLLOW refuses a path that
  // is a symbolic link, and FULLMUTEX makes the connection serialized, which TConnectionLock
  // relies on.
  OpenAs(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, fileName);
}

void TStoreDatabase::OpenInMemory() {
  Close();
  OpenAs(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_FULLMUTEX,
         QString());
}

void TStoreDatabase::OpenAs(const QString& name, int flags, const QString& fileName) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.toUtf8().constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even on failure; it is closed here and db_ is set only on
    // success.
    const QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    throw EStoreError(rc, text + " (" + name + ")");
  }
  db_ = db;
  fileName_ = fileName;
  // Extended result codes give CannotWrite its detail.
  sqlite3_extended_result_codes(db_, 1);
  // Double-quoted text is a name only, in statements and in the schema.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // Another program may hold the database for a moment (a sync tool, an sqlite3 session): a lock
  // is waited for a few seconds before it is an error. Every change is on disk once its statement
  // returns.
  sqlite3_busy_timeout(db_, busyTimeout_);
  try {
    // Foreign keys are off and every commit is synced in full before returning.
    ExecuteScript(
        "PRAGMA foreign_keys = OFF;"
        "PRAGMA synchronous = FULL;");
    // A file that is not a database shows here, not at the first query.
    QueryValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  } catch (...) {
    // A failed setting or probe leaves no half-open connection.
    Close();
    throw;
  }
}

void TStoreDatabase::SetBusyTimeout(int milliseconds) {
  // Kept so that a database opened later gets the same timeout.
  busyTimeout_ = milliseconds;
  if (db_) sqlite3_busy_timeout(db_, busyTimeout_);
}

void TStoreDatabase::CheckFaults(const QString& statement) const {
  if (!faults_) return;
  const int rc = faults_(statement);
  if (rc != SQLITE_OK) Fail(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

void TStoreDatabase::Close() {
  // close_v2 defers the real close until any statements still alive are finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  fileName_.clear();
}

void TStoreDatabase::Run(const std::function<void()>& work) {
  // A statement asked for while one is in the runner's hands, or with no runner, runs here at
  // once.
  if (!runner_ || running_) return work();
  running_ = true;
  // Clears running_ even when the work throws.
  struct TDone {
    bool& running;
    ~TDone() { running = false; }
  } done{running_};
  runner_(work);
}

// The connection's own lock (it is opened serialized) held while the statement and what it leaves
// (its error text, the count of rows it changed) are read, whichever thread runs it.
class TStoreDatabase::TConnectionLock {
 public:
  explicit TConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
  ~TConnectionLock() { sqlite3_mutex_leave(mutex_); }
  TConnectionLock(const TConnectionLock&) = delete;
  TConnectionLock& operator=(const TConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// sqlite3_exec runs the statements in order and stops at the first failure; those before it stay
// done.
void TStoreDatabase::ExecuteScript(const char* sql) {
  if (!db_) throw EStoreError(EStoreError::kInvalidState, QStringLiteral("Database is not open"));
  Run([&] {
    const TConnectionLock lock(db_);
    CheckFaults(QString::fromUtf8(sql));
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  });
}

std::vector<QVariantList> TStoreDatabase::Query(const QString& sql, const QVariantList& params) {
  std::vector<QVariantList> rows;
  Run([&] { rows = QueryHere(sql, params, nullptr); });
  return rows;
}

std::vector<QVariantList> TStoreDatabase::QueryHere(const QString& sql, const QVariantList& params,
                                                    int* changes) {
  if (!db_) throw EStoreError(EStoreError::kInvalidState, QStringLiteral("Database is not open"));
  const TConnectionLock lock(db_);
  CheckFaults(sql);
  sqlite3_stmt* raw = nullptr;
  const QByteArray text = sql.toUtf8();
  int rc = sqlite3_prepare_v2(db_, text.constData(), static_cast<int>(text.size()), &raw, nullptr);
  // Wrapped before rc is checked, so a partly prepared statement is still freed.
  StatementPtr statement(raw);
  if (rc != SQLITE_OK) Fail(rc);
  for (int i = 0; i < params.size(); ++i) {
    // Parameters are numbered from 1: params[0] binds ?1; more values than placeholders fail with
    // SQLITE_RANGE.
    rc = Bind(statement.get(), i + 1, params[i]);
    if (rc != SQLITE_OK) Fail(rc);
  }
  std::vector<QVariantList> rows;
  const int columns = sqlite3_column_count(statement.get());
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    QVariantList row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.append(ColumnValue(statement.get(), c));
    rows.push_back(std::move(row));
  }
  // Any end other than SQLITE_DONE fails, for example SQLITE_BUSY once the busy timeout has run
  // out.
  if (rc != SQLITE_DONE) Fail(rc);
  // Read while the lock is still held, so the count is this statement's, not another thread's.
  if (changes) *changes = sqlite3_changes(db_);
  return rows;
}

int TStoreDatabase::Execute(const QString& sql, const QVariantList& params) {
  int changes = 0;
  Run([&] { QueryHere(sql, params, &changes); });
  return changes;
}

QVariant TStoreDatabase::QueryValue(const QString& sql, const QVariantList& params) {
  const std::vector<QVariantList> rows = Query(sql, params);
  // A statement with no rows, such as an update, gives a null value.
  if (rows.empty() || rows.front().isEmpty()) return {};
  return rows.front().front();
}

qint64 TStoreDatabase::LastInsertRowId() const {
  // 0 when no database is open.
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

void TStoreDatabase::FailDamaged() const {
  Fail(SQLITE_CORRUPT, QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT)));
}

int TStoreDatabase::UserVersion() {
  return QueryValue(QStringLiteral("PRAGMA user_version")).toInt();
}

void TStoreDatabase::SetUserVersion(int version) {
  // A pragma takes no bound parameter; the number is formatted by the program.
  Execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool TStoreDatabase::TableExists(const QString& table) {
  return QueryValue(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"),
                    {table})
             .toLongLong() > 0;
}

std::vector<TStoreDatabase::TColumnInfo> TStoreDatabase::Columns(const QString& table) {
  std::vector<TColumnInfo> columns;
  for (const QVariantList& row :
       Query(QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?1) ORDER BY cid"), {table})) {
    columns.push_back({row[0].toString(), row[1].toString(), row[2].toLongLong() > 0});
  }
  return columns;
}

QStringList TStoreDatabase::IndexColumns(const QString& table, const QString& index) {
  QStringList columns;
  const qint64 found =
      QueryValue(
          QStringLiteral(
              "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND name = ?2"),
          {table, index})
          .toLongLong();
  if (found == 0) return columns;
  for (const QVariantList& row :
       Query(QStringLiteral("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"), {index})) {
    columns.append(row[0].toString());
  }
  return columns;
}

QString TStoreDatabase::QuoteName(const QString& name) {
  QString quoted = name;
  // Quotes are doubled: a"b becomes "a""b".
  quoted.replace('"', QStringLiteral("\"\""));
  return '"' + quoted + '"';
}

TStoreTransaction::TStoreTransaction(TStoreDatabase& database) : db_(database) {
  // IMMEDIATE takes the write lock at once, waiting up to the busy timeout for another program's
  // lock.
  db_.ExecuteScript("BEGIN IMMEDIATE");
}

TStoreTransaction::~TStoreTransaction() {
  if (!open_) return;
  // A destructor must not throw, so a failing rollback is swallowed.
  try {
    db_.ExecuteScript("ROLLBACK");
  } catch (const EDatabaseError&) {
    // SQLite has already rolled the transaction back when a statement failed that way.
  }
}

void TStoreTransaction::Commit() {
  db_.ExecuteScript("COMMIT");
  // Cleared only after COMMIT succeeds: when COMMIT throws, the destructor still rolls back.
  open_ = false;
}
