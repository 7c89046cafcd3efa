// The data module: the backup-set tables and their rules, the preferences object, and the archive
// passwords of the sets (kept in the secret store, never in the table).
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Schedule.h"
#include "SetSecrets.h"
#include "StoreDatabase.h"
#include "StoreTable.h"
#include "editor/BackupSetRules.h"
#include "osByteLock.h"
#include "osFolderLock.h"
#include "uiRegistry.h"
#include "uiSecretStore.h"

class TdmodMain {
 public:
  struct TConfig {
    QString appDataFolder;                         // the user's application-data folder (AppDataFolder())
    QString settingsFile;                          // empty: the user's preferences file of the program
    quorvel::ui::TSecretStore* secrets = nullptr;  // required; not owned
    const TClock* clock = nullptr;                 // null: the computer's clock; not owned
    int databaseWait = 5000;  // milliseconds another program's lock on the database is waited for
  };

  // Kinds of the remembered paths (section "Paths").
  enum TPathKind : int { pkLastAddFolder = 0, pkLastAddFile = 1, pkLastDestFolder = 2 };

  static constexpr const char* kNameCharsMessage =
      "Backup Set name cannot contain any of the characters : \\ / : * ? \" < > |.";
  static constexpr const char* kEmptyNameMessage = "Backup Set name cannot be empty";

  explicit TdmodMain(TConfig config);
  ~TdmodMain();
  TdmodMain(const TdmodMain&) = delete;
  TdmodMain& operator=(const TdmodMain&) = delete;

  // The start-up steps: preferences, data folder, the database taken for this copy alone, the file
  // checked (indexes that disagree with their tables are rebuilt from them, and the user is told),
  // tables checked, then created when missing, sets left "in progress" by an ended process reset,
  // cursors opened. False when the data folder or the database cannot be made or opened, or the
  // database is damaged or its tables are not ours (it is left untouched): the errors have been shown
  // and the program must end. False also, with nothing shown, when another copy of the program has
  // the database (StoreInUse).
  bool DataModuleCreate();
  // Another copy of the program has the database; it answers under StoreKey.
  bool StoreInUse() const { return storeInUse_; }
  // A name of the database file that every spelling and link of its path share (a digest of its
  // device and inode), under which the copy that has it answers later copies; empty when the file
  // cannot be found.
  QString StoreKey() const;

  // The data folder (<application-data folder>/Morlaine/Quorvel/Data, mode 0700), created when
  // missing, as its real path (the links on the way followed); empty after a failure, which has been
  // shown.
  QString DataFolder();
  QString DatabaseFile() const { return db_.FileName(); }

  // How the store runs its statements (TStoreDatabase::SetRunner): a run sets it for its duration.
  void SetStoreRunner(TStoreDatabase::TRunner runner) {
    runInProgress_ = bool(runner);
    db_.SetRunner(std::move(runner));
  }
  // For tests: faults of the database's statements (TStoreDatabase::SetFaults).
  void SetStoreFaults(TStoreDatabase::TFaults faults) { db_.SetFaults(std::move(faults)); }
  // Posts both tables when they hold a pending change, then flushes them.
  void PostAll();
  // Before the program ends: posts a change that the tables still hold (one whose writing failed
  // earlier) and writes the runs' ends kept. Returns what could not be saved and why; empty when
  // everything is saved.
  QString SaveBeforeExit();

  // The end of a run (its status, result and log) that could not be written (another program held
  // the database past the wait, the disk was full), by the set's ID: kept, and written as soon as the
  // database takes writes again (tried every few seconds while no run is in progress, and at Exit).
  // A field that a later run of the set stores meanwhile is no longer part of it (a restore's status,
  // date and log stand, and the backup's record of where its archive went is still written; a later
  // backup's own record stands). A second end kept for the set adds to the first. Fields by column.
  using TFields = std::vector<std::pair<QString, QVariant>>;
  void KeepRunEnd(int setId, TFields fields);
  // Writes the runs' ends kept; what could not be written, and why (empty when all are written).
  QString WriteRunEnds();
  // The log of the current set of tblBackupSetMain: that of its run's end kept, else its Log column.
  QString CurrentSetLog() const;
  // Whether the end of a run of the set with that ID is kept, not yet written.
  bool KeptRunEnd(int setId) const { return runEnds_.count(setId) != 0; }
  QString ReadLastPath(int kind) const;
  void WriteLastPath(int kind, const QString& value);
  // Adds a copy of the current set ("%s - Copy") with its file list and its password, and posts it.
  void DuplicateSet();
  // Copies the file list of the set with that ID into the current set.
  void CopyDetailRows(int sourceId);

  // Where every stored set writes its archive (its posted values).
  std::vector<editor::TSetPlace> SetPlaces() const;

  // The archive password of a set. NotFound when the set has none stored; Unavailable (with a
  // reason) when no secret store answered.
  quorvel::ui::TSecretStore::TStatus ReadSetPassword(int setId, QString& password, QString& error);
  quorvel::ui::TSecretStore& Secrets() const { return *config_.secrets; }

  // The schedule of the current set of tblBackupSetMain (UdmodMainSchedule.cpp).
  // Its next due moment, from the columns as the editor left them (fromFields) or moving on from
  // the due moment that the scheduler has just run; 0 when there is none.
  plm::TDateTime NextRunTime(bool fromFields) const;
  // The schedule columns of the current set as they stand (also unposted changes).
  TScheduleFields ScheduleFields() const;
  // Writes the moment into SchdNextBackup, SchdNextBackUpDate and SchdNextBackUpTime; a moment of 0
  // switches the schedule off (SchdTypeID 0, SchdNextBackup null). Posts the row.
  void StoreNextRun(plm::TDateTime moment);
  // The same without posting: the row holds the change until it is posted.
  void SetNextRun(plm::TDateTime moment);
  // Number of sets with a next due moment, read afresh from the store.
  int CountScheduledSets();
  const TClock& Clock() const { return config_.clock ? *config_.clock : TSystemClock::Instance(); }

  quorvel::ui::TRegistryIniFile& Registry() { return *registry_; }
  int LastID() const { return lastId_; }
  const QString& SortField() const { return sortField_; }
  void SetSortField(const QString& field) { sortField_ = field; }

  // Reports an error to the user. The program's start-up sets it to a message box; unset, the
  // text goes to the program's log.
  std::function<void(const QString&)> OnError;
  // Called when the main cursor moves to another set or its data change; the main window decides
  // whether to show that set's log.
  std::function<void()> OnCurrentSetChanged;
  // Called as soon as this copy has the database to itself, before it is read (which may take a
  // while), with its StoreKey: from then on the program answers later copies on it.
  std::function<void(const QString& storeKey)> OnStoreTaken;

 private:
  void OpenTables();
  bool LockStore(const QString& databaseFile);
  int NextID();
  // Writes a set's new password under a key of its own (SetSecrets.h); raises the message to show
  // when the store did not write it.
  QString PrepareSetPassword(int setId, const QString& password);
  // The next post or delete of the row stores `token` as the set's password (none: the set has none
  // any more) in its transaction; a post that fails gives the row back `password`, its new password.
  void SetPasswordCompanion(TStoreTable& t, const QString& token, const QString& password = {});
  // Shows why the program must end; the advice about disk space and write protection goes only with
  // a file or folder that cannot be made or written.
  void ReportFatal(const QString& message, bool cannotWrite = true);

  void tblBackupSetMainNewRecord(TStoreTable& table);
  void tblBackupSetDetailNewRecord(TStoreTable& table);
  void tblBackupSetMainBeforeDelete(TStoreTable& table);
  void tblBackupSetMainBeforePost(TStoreTable& table);
  void tblBackupSetMainAfterPost(TStoreTable& table);
  void tblBackupSetMainBeforeCancel(TStoreTable& table);
  void tblBackupSetMainNameValidate(const QVariant& value);
  void dsrcBackupSetMainDataChange(TStoreTable& table);

  TConfig config_;
  TStoreDatabase db_;
  bool runInProgress_ = false;
  std::map<int, TFields> runEnds_;             // runs' ends not yet written, by set
  std::pair<int, TFields> runPost_;            // what the post under way of a run writes, by set
  std::unique_ptr<class QTimer> runEndTimer_;  // tries them again
  quorvel::os::TByteLock storeLock_;
  quorvel::os::TFolderLock folderLock_;  // the data folder's, beside storeLock_
  std::unique_ptr<quorvel::ui::TRegistryIniFile> registry_;
  QString dataFolder_;
  int lastId_ = 0;
  QString sortField_;
  bool storeInUse_ = false;

 public:
  TStoreTable tblBackupSetMain;     // the main cursor (the grid's)
  TStoreTable tblBackupSetDetail;   // the current set's file list
  TStoreTable tblBackupSetMain2;    // second cursor, ordered by next due moment
  TStoreTable tblBackupSetDetail2;  // second detail cursor, for copying file lists

 private:
  TSetSecrets secrets_;  // the sets' passwords in the secret store
};
