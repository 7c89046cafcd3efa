// A backup set as the program's code sees it: the columns of one BackupSetMain row as typed values,
// read from and written to the main cursor's current row here, so that the column names stay in the
// store. An empty column reads as an empty optional, an invalid date or time, or an empty text, and
// is written back as empty.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <array>
#include <optional>

#include "Schedule.h"

class TStoreDatabase;
class TStoreTable;

struct TBackupSet {
  // What the backup-set editor shows and stores.
  QString Name;
  QString Remarks;
  std::optional<int> StoreFolderOptionID;
  QString BackupFolder;  // empty: none
  std::optional<int> BackupTypeID;
  std::optional<int> VersioningType;
  std::optional<int> VersioningDelOld;
  int VersioningNoToKeep = 0;
  std::optional<int> EncryptionTypeID;
  QString EncryptionPassword;  // empty: none (passwords live in the secret store)
  std::optional<int> SchdTypeID;
  QDate SchdNextBackUpDate;  // invalid: none
  QTime SchdNextBackUpTime;  // invalid: none
  int SchdInterval = 0;
  std::array<bool, 7> SchdWeekdays{};  // Monday first (SchdIsMon ... SchdIsSun)
  std::optional<int> SchdDayOfMonth;

  // Kept by the store and the runs; read only.
  int ID = 0;
  bool Selected = false;
  int StatusID = 0;
  QString Status;
  QDateTime LastBackUp;

  bool operator==(const TBackupSet&) const = default;
};

// The current row of the main cursor.
TBackupSet ReadBackupSet(const TStoreTable& main);
// Puts the editor's fields into the current row (edit mode); the store's own rules (the name, the
// folder's trailing separator) apply when the row is posted. Given the set as the editor loaded it,
// only the fields that differ from it are put: a field the editor left alone keeps the row's value,
// also when the row changed meanwhile.
void WriteBackupSet(TStoreTable& main, const TBackupSet& set, const TBackupSet* loaded = nullptr);

// The schedule columns of the current row as they stand (also unposted changes).
TScheduleFields ReadScheduleFields(const TStoreTable& main);

// Statements of the store over the backup-set tables.
// Marks every set left "in progress" by an ended process as failed with the given status text.
void MarkInterruptedRuns(TStoreDatabase& db, int errorStatusId, const QString& status, int inProgressId);
// The highest set ID in use, by a set or by file rows or password keys left behind (0 for none).
int HighestSetId(TStoreDatabase& db);
// The encryption code a set has on disk (before its unposted changes); 0 for none.
int StoredEncryptionTypeId(TStoreDatabase& db, int setId);
// Removes the file rows of a set that is not stored (a new set given up).
void DeleteFilesOfUnstoredSet(TStoreDatabase& db, int setId);

// The values a new set starts with, besides its ID, name, remarks and status.
void SetNewSetDefaults(TStoreTable& main);
// The titles under which the columns are shown.
void SetBackupSetLabels(TStoreTable& main, TStoreTable& detail);
