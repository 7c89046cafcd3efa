/*
 * Maps the current row of the main cursor to a TBackupSet or TScheduleFields and back, and runs a
 * few statements over the backup-set tables. Reading turns a null column into an empty optional,
 * an invalid QDate or QTime, or a failed moment. Writing turns an empty optional, empty text or
 * invalid date or time back into a null QVariant. WriteBackupSet enters edit mode but never posts,
 * so the caller's Post applies the store's rules. The read, write and schedule-read paths share
 * one Monday-first list of weekday columns, so index i means the same day in all three.
 */
#include "BackupSet.h"

#include <QVariant>

#include "BackupSetColumns.h"
#include "DateTimeValues.h"
#include "StoreDatabase.h"
#include "StoreTable.h"

using plm::TDateTime;

namespace {

// Built once, on the first call. Index i is DayOfTheWeek - 1 (0 Monday .. 6 Sunday), the order
// that IsBackupWeekday uses.
const std::array<const QString*, 7>& WeekdayColumns() {
  static const std::array<const QString*, 7> columns = {&fld::SchdIsMon, &fld::SchdIsTue, &fld::SchdIsWed,
                                                        &fld::SchdIsThu, &fld::SchdIsFri, &fld::SchdIsSat,
                                                        &fld::SchdIsSun};
  return columns;
}

// A non-null value that is not a number still gives a value: QVariant::toInt yields 0 when it
// cannot convert.
std::optional<int> OptionalInt(const TStoreTable& row, const QString& column) {
  const QVariant value = row.Value(column);
  if (value.isNull()) return std::nullopt;
  return value.toInt();
}

QVariant Stored(const std::optional<int>& value) {
  return value ? QVariant(*value) : QVariant();
}

// Empty text is stored as null, not as an empty string.
QVariant Stored(const QString& text) {
  return text.isEmpty() ? QVariant() : QVariant(text);
}

// A null, invalid or out-of-range stored value gives an empty optional rather than a zero moment.
std::optional<TDateTime> MomentOf(const TStoreTable& row, const QString& column) {
  TDateTime value;
  if (!FromStoreValue(row.Value(column), value)) return std::nullopt;
  return value;
}

}  // namespace

TBackupSet ReadBackupSet(const TStoreTable& main) {
  TBackupSet s;
  s.Name = main.AsString(fld::Name);
  s.Remarks = main.AsString(fld::Remarks);
  s.StoreFolderOptionID = OptionalInt(main, fld::StoreFolderOptionID);
  s.BackupFolder = main.AsString(fld::BackupFolder);
  s.BackupTypeID = OptionalInt(main, fld::BackupTypeID);
  s.VersioningType = OptionalInt(main, fld::VersioningType);
  s.VersioningDelOld = OptionalInt(main, fld::VersioningDelOld);
  s.VersioningNoToKeep = main.AsInteger(fld::VersioningNoToKeep);
  s.EncryptionTypeID = OptionalInt(main, fld::EncryptionTypeID);
  s.EncryptionPassword = main.AsString(fld::EncryptionPassword);
  s.SchdTypeID = OptionalInt(main, fld::SchdTypeID);
  // toDate and toTime on a null value give an invalid QDate or QTime, which TBackupSet treats as
  // "none".
  s.SchdNextBackUpDate = main.Value(fld::SchdNextBackUpDate).toDate();
  s.SchdNextBackUpTime = main.Value(fld::SchdNextBackUpTime).toTime();
  // Unlike ReadScheduleFields, the interval is read as a plain int here, so a null column and its
  // AsInteger result cannot be told apart.
  s.SchdInterval = main.AsInteger(fld::SchdInterval);
  for (size_t i = 0; i < s.SchdWeekdays.size(); ++i) s.SchdWeekdays[i] = main.AsBoolean(*WeekdayColumns()[i]);
  s.SchdDayOfMonth = OptionalInt(main, fld::SchdDayOfMonth);
  s.ID = main.AsInteger(fld::ID);
  s.Selected = main.AsBoolean(fld::Selected);
  s.StatusID = main.AsInteger(fld::StatusID);
  s.Status = main.AsString(fld::Status);
  s.LastBackUp = main.AsDateTime(fld::LastBackUp);
  return s;
}

// With loaded null, every column is put. With loaded set, a field is put only when the editor
// changed it. For example, loaded Name "A" and s.Name "A" leave the row's Name alone, even if
// another writer has made it "B" meanwhile.
void WriteBackupSet(TStoreTable& main, const TBackupSet& s, const TBackupSet* loaded) {
  main.Edit();
  const auto put = [&](auto member, const QString& column, const QVariant& value) {
    // The comparison is on the typed members, so two empty optionals count as equal and the column
    // is skipped.
    if (!loaded || s.*member != loaded->*member) main.SetValue(column, value);
  };
  put(&TBackupSet::Name, fld::Name, s.Name);
  put(&TBackupSet::Remarks, fld::Remarks, s.Remarks);
  put(&TBackupSet::StoreFolderOptionID, fld::StoreFolderOptionID, Stored(s.StoreFolderOptionID));
  put(&TBackupSet::BackupFolder, fld::BackupFolder, Stored(s.BackupFolder));
  put(&TBackupSet::BackupTypeID, fld::BackupTypeID, Stored(s.BackupTypeID));
  put(&TBackupSet::VersioningType, fld::VersioningType, Stored(s.VersioningType));
  put(&TBackupSet::VersioningDelOld, fld::VersioningDelOld, Stored(s.VersioningDelOld));
  put(&TBackupSet::VersioningNoToKeep, fld::VersioningNoToKeep, s.VersioningNoToKeep);
  put(&TBackupSet::EncryptionTypeID, fld::EncryptionTypeID, Stored(s.EncryptionTypeID));
  put(&TBackupSet::EncryptionPassword, fld::EncryptionPassword, Stored(s.EncryptionPassword));
  put(&TBackupSet::SchdTypeID, fld::SchdTypeID, Stored(s.SchdTypeID));
  put(&TBackupSet::SchdNextBackUpDate, fld::SchdNextBackUpDate,
      s.SchdNextBackUpDate.isValid() ? QVariant(s.SchdNextBackUpDate) : QVariant());
  put(&TBackupSet::SchdNextBackUpTime, fld::SchdNextBackUpTime,
      s.SchdNextBackUpTime.isValid() ? QVariant(s.SchdNextBackUpTime) : QVariant());
  put(&TBackupSet::SchdInterval, fld::SchdInterval, s.SchdInterval);
  // Each flag is compared on its own: changing only Friday puts only SchdIsFri.
  for (size_t i = 0; i < s.SchdWeekdays.size(); ++i) {
    if (!loaded || s.SchdWeekdays[i] != loaded->SchdWeekdays[i])
      main.SetValue(*WeekdayColumns()[i], s.SchdWeekdays[i]);
  }
  put(&TBackupSet::SchdDayOfMonth, fld::SchdDayOfMonth, Stored(s.SchdDayOfMonth));
}

// Reads through MomentOf, so the date becomes midnight of that day and the time an offset from day
// 0, as the schedule arithmetic expects.
TScheduleFields ReadScheduleFields(const TStoreTable& main) {
  TScheduleFields f;
  f.typeId = main.AsInteger(fld::SchdTypeID);
  f.nextBackup = MomentOf(main, fld::SchdNextBackup);
  f.date = MomentOf(main, fld::SchdNextBackUpDate);
  f.time = MomentOf(main, fld::SchdNextBackUpTime);
  // Kept optional so that NextDaily can tell a null interval; clamping to 1..24 happens there.
  f.interval = OptionalInt(main, fld::SchdInterval);
  f.dayOfMonth = OptionalInt(main, fld::SchdDayOfMonth);
  for (size_t i = 0; i < f.weekdays.size(); ++i) f.weekdays[i] = main.AsBoolean(*WeekdayColumns()[i]);
  return f;
}

// Sets values on the current row as it stands; it neither enters edit or insert mode nor posts.
// SchdTypeID 0 is stNone, so a new set is unscheduled. SchdDayOfMonth 32 is at least kLastDayFrom
// (29), so it means the last day of the month.
void SetNewSetDefaults(TStoreTable& t) {
  const std::pair<const QString&, QVariant> defaults[] = {
      {fld::VersioningType, 1},
      {fld::VersioningDelOld, 1},
      {fld::VersioningNoToKeep, 3},
      {fld::CompressionType, 1},
      {fld::StoreFolderOptionID, 0},
      {fld::EncryptionTypeID, 0},
      {fld::BackupTypeID, 1},
      {fld::SchdTypeID, 0},
      {fld::SchdNextBackUpTime, QTime(17, 0)},
      {fld::SchdInterval, 2},
      {fld::SchdDayOfMonth, 32},
      {fld::SchdIsMon, false},
      {fld::SchdIsTue, false},
      {fld::SchdIsWed, false},
      {fld::SchdIsThu, false},
      {fld::SchdIsFri, true},
      {fld::SchdIsSat, false},
      {fld::SchdIsSun, false},
      {fld::DestinationTypeID, 0},
      {fld::FTPPort, 21},
      {fld::FTPIsPassive, true},
      {fld::FTPProxyEnabled, false},
      {fld::FTPProxyPort, 21},
      {fld::FTPProxyTypeID, 0},
  };
  for (const auto& [column, value] : defaults) t.SetValue(column, value);
}

// Columns not listed keep the labels they already have.
void SetBackupSetLabels(TStoreTable& main, TStoreTable& detail) {
  const std::pair<const QString&, const char*> labels[] = {
      {fld::Selected, "Select"},
      {fld::Name, "My Backup Sets"},
      {fld::BackupFolder, "Destination Folder"},
      {fld::LastBackUp, "Last Backup Attempt"},
      {fld::CompressionType, "Compression Type"},
      {fld::VersioningType, "Versioning Type"},
      {fld::VersioningDelOld, "Delete Old Versions"},
      {fld::VersioningNoToKeep, "Number Of Versions To Keep"},
      {fld::SchdNextBackup, "Next Backup Due"},
  };
  for (const auto& [column, label] : labels) main.SetDisplayLabel(column, QLatin1String(label));
  detail.SetDisplayLabel(fld::FoldersToBackup, QStringLiteral("Files & Folders To Backup"));
}

// Matches rows by StatusID alone, so every row holding inProgressId is changed, whichever run left
// it. The list binds ?1, ?2 and ?3 in order.
void MarkInterruptedRuns(TStoreDatabase& db, int errorStatusId, const QString& status, int inProgressId) {
  db.Execute(QStringLiteral(
                 "UPDATE \"BackupSetMain\" SET \"StatusID\" = ?1, \"Status\" = ?2 WHERE \"StatusID\" = ?3"),
             {errorStatusId, status, inProgressId});
}

// Each subquery is wrapped in coalesce so that an empty table counts as 0 and does not make the
// outer max null. For example, Main 5, Detail 7 and an empty Secret give 7.
int HighestSetId(TStoreDatabase& db) {
  return db
      .QueryValue(QStringLiteral("SELECT max(coalesce((SELECT max(\"ID\") FROM \"BackupSetMain\"), 0), "
                                 "coalesce((SELECT max(\"MainID\") FROM \"BackupSetDetail\"), 0), "
                                 "coalesce((SELECT max(\"MainID\") FROM \"BackupSetSecret\"), 0))"))
      .toInt();
}

// Converted with toInt, so a null value reads as 0.
int StoredEncryptionTypeId(TStoreDatabase& db, int setId) {
  return db
      .QueryValue(QStringLiteral("SELECT \"EncryptionTypeID\" FROM \"BackupSetMain\" WHERE \"ID\" = ?1"),
                  {setId})
      .toInt();
}

// ?1 is bound once and used twice. The NOT EXISTS guard means the file rows of a set that has a
// stored main row are never deleted here.
void DeleteFilesOfUnstoredSet(TStoreDatabase& db, int setId) {
  db.Execute(QStringLiteral("DELETE FROM \"BackupSetDetail\" WHERE \"MainID\" = ?1 AND NOT EXISTS "
                            "(SELECT 1 FROM \"BackupSetMain\" WHERE \"ID\" = ?1)"),
             {setId});
}
