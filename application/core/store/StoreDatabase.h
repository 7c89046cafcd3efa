// The table store's database: one SQLite file, opened with mode 0600. Every statement is either a
// fixed text of the program or takes its values as bound parameters (?1, ?2, ...); names of tables,
// columns and indexes are only ever taken from the database's own schema.
#pragma once

#include <sqlite3.h>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <stdexcept>
#include <vector>

// Text forms of date and time values in the database; they sort in time order.
inline constexpr const char* kStoreDateTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";
inline constexpr const char* kStoreDateFormat = "yyyy-MM-dd";
inline constexpr const char* kStoreTimeFormat = "HH:mm:ss.zzz";

// A failure of the table store or of a rule checked on a row (for example a field's validation).
// what() holds the message as UTF-8.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

// A failure of the store itself, with its error code: "Database Engine Error # %d %s".
class EStoreError : public EDatabaseError {
 public:
  // Codes of the store's own errors; SQLite's result codes are used as they are.
  enum : int {
    kInvalidState = 9001,  // the operation does not fit the cursor's state
    kUnknownName = 9002,   // no such table, column or index
    kInvalidValue = 9003,  // a value does not fit the column's type
    kRowNotFound = 9004,   // the row was deleted meanwhile
    kWrongSchema = 9005,   // the database's tables are not the ones the program needs
  };
  EStoreError(int code, const QString& text);
  int Code() const { return code_; }
  // The file could not be made, opened for writing or written (no room, no permission, a read-only
  // file system), as opposed to a file that is damaged or not one of ours.
  bool CannotWrite() const;

 private:
  int code_;
};

class TStoreDatabase {
 public:
  struct TColumnInfo {
    QString name;
    QString declaredType;
    bool primaryKey = false;
  };

  TStoreDatabase() = default;
  ~TStoreDatabase();
  TStoreDatabase(const TStoreDatabase&) = delete;
  TStoreDatabase& operator=(const TStoreDatabase&) = delete;

  // Opens the database file, creating it (mode 0600, also set on an existing file) when missing.
  // A name in double quotes is always a name: a misspelt column is an error, never a text constant.
  void Open(const QString& fileName);
  // Opens a private database in memory, gone when it is closed.
  void OpenInMemory();
  void Close();
  bool Connected() const { return db_ != nullptr; }
  const QString& FileName() const { return fileName_; }

  // How the statements' work is done: the runner is handed each statement's work and returns once
  // it has run, rethrowing what it threw. A run sets one that does the work beside the window's
  // thread, which keeps its turns meanwhile: a write of a set's row rewrites the set's long log and
  // waits for the disk. A statement asked for during those turns runs at once on the thread that
  // asks, after the one in hand (the connection serves one statement at a time, whichever thread
  // asks). Without a runner every statement runs on the calling thread.
  using TRunner = std::function<void(const std::function<void()>& work)>;
  void SetRunner(TRunner runner) { runner_ = std::move(runner); }
  // How long a lock that another program holds on the database is waited for before it is an error
  // (5 seconds unless set; also for a database opened later).
  void SetBusyTimeout(int milliseconds);
  // For tests: called with each statement before it runs; a result code other than SQLITE_OK fails
  // the statement as SQLite would with that code (SQLITE_BUSY: another program holds the database;
  // SQLITE_FULL: the disk is full).
  using TFaults = std::function<int(const QString& statement)>;
  void SetFaults(TFaults faults) { faults_ = std::move(faults); }

  // Runs a fixed script of the program (several statements, no parameters).
  void ExecuteScript(const char* sql);
  // Runs one statement with bound parameters; returns the number of rows changed.
  int Execute(const QString& sql, const QVariantList& params = {});
  // Runs one query with bound parameters; each row holds the columns as SQLite gives them
  // (null, integer, real, text or bytes).
  std::vector<QVariantList> Query(const QString& sql, const QVariantList& params = {});
  // The first column of the first row, or null when there is none.
  QVariant QueryValue(const QString& sql, const QVariantList& params = {});
  qint64 LastInsertRowId() const;
  // Reads every page of the file and checks its structure and that every index agrees with its
  // table. Damage raises EStoreError (SQLite's code for a damaged file), also where no query of the
  // program has looked yet. An index that holds a row of its table under other values than the row's
  // own is damage too: the index may be the sound copy and the row the changed one, and rebuilding
  // the index from the row would make that change permanent. IndexesDisagree means that the tables
  // are sound and only indexes are wrong in their own entries (entries for rows that do not exist,
  // rows missing, cells that cannot be read), which RebuildIndexes mends from the tables.
  enum class TIntegrity { Sound, IndexesDisagree };
  TIntegrity CheckIntegrity();
  // Rebuilds every index from its table, then checks the whole file again; raises EStoreError
  // (SQLite's code for a damaged file) when the tables themselves do not fit their indexes' rules
  // (two sets with one ID) or the file is still not sound. Run it inside a transaction, so that a
  // failure leaves the file as it was.
  void RebuildIndexes();

  // The schema version recorded in the database file (0 in a new one).
  int UserVersion();
  void SetUserVersion(int version);

  bool TableExists(const QString& table);
  // The table's columns in storage order (empty when there is no such table).
  std::vector<TColumnInfo> Columns(const QString& table);
  // The columns of the named index of the table, in index order (empty when there is none).
  QStringList IndexColumns(const QString& table, const QString& index);

  // Quotes a name taken from the schema for use in a statement.
  static QString QuoteName(const QString& name);

 private:
  [[noreturn]] void Fail(int code) const;
  [[noreturn]] void Fail(int code, const QString& text) const;
  [[noreturn]] void FailDamaged() const;
  bool Passes(const char* check);
  // True when the index holds a row of its table under other values than the row's own; raises
  // EStoreError when the index cannot be read.
  bool HoldsRowsUnderOtherValues(const QString& index, const QString& table);
  class TConnectionLock;
  void OpenAs(const QString& name, int flags, const QString& fileName);
  // Runs the work through the runner, or here when there is none or a statement is in hand.
  void Run(const std::function<void()>& work);
  // One statement; `changes` gets the rows it changed.
  std::vector<QVariantList> QueryHere(const QString& sql, const QVariantList& params, int* changes);

  sqlite3* db_ = nullptr;
  QString fileName_;
  TRunner runner_;
  bool running_ = false;  // a statement is in the runner's hands
  int busyTimeout_ = 5000;
  TFaults faults_;
  // Fails the statement when the test's faults say so.
  void CheckFaults(const QString& statement) const;
};

// A write transaction, begun at once (so that no other connection writes between what it reads and
// what it writes), rolled back unless committed.
class TStoreTransaction {
 public:
  explicit TStoreTransaction(TStoreDatabase& database);
  ~TStoreTransaction();
  TStoreTransaction(const TStoreTransaction&) = delete;
  TStoreTransaction& operator=(const TStoreTransaction&) = delete;

  void Commit();

 private:
  TStoreDatabase& db_;
  bool open_ = true;
};
