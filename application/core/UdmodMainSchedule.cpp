// TdmodMain: the schedule columns of the current set, its next due moment and the scheduled count.
#include <QVariant>

#include "DateTimeValues.h"
#include "Schedule.h"
#include "UdmodMain.h"

using plm::TDateTime;

namespace {

std::optional<TDateTime> MomentOf(const TStoreTable& row, const char* field) {
  TDateTime value;
  if (!FromStoreValue(row.Value(QLatin1String(field)), value)) return std::nullopt;
  return value;
}

std::optional<int> IntegerOf(const TStoreTable& row, const char* field) {
  const QVariant value = row.Value(QLatin1String(field));
  if (value.isNull()) return std::nullopt;
  return value.toInt();
}

TScheduleFields ScheduleFieldsOf(const TStoreTable& row) {
  static const char* const kWeekdayFields[7] = {"SchdIsMon", "SchdIsTue", "SchdIsWed", "SchdIsThu",
                                                "SchdIsFri", "SchdIsSat", "SchdIsSun"};
  TScheduleFields f;
  f.typeId = row.AsInteger(QStringLiteral("SchdTypeID"));
  f.nextBackup = MomentOf(row, "SchdNextBackup");
  f.date = MomentOf(row, "SchdNextBackUpDate");
  f.time = MomentOf(row, "SchdNextBackUpTime");
  f.interval = IntegerOf(row, "SchdInterval");
  f.dayOfMonth = IntegerOf(row, "SchdDayOfMonth");
  for (size_t i = 0; i < f.weekdays.size(); ++i)
    f.weekdays[i] = row.AsBoolean(QLatin1String(kWeekdayFields[i]));
  return f;
}

}  // namespace

TScheduleFields TdmodMain::ScheduleFields() const {
  return ScheduleFieldsOf(tblBackupSetMain);
}

TDateTime TdmodMain::NextRunTime(bool fromFields) const {
  return schedule::NextRunTime(ScheduleFieldsOf(tblBackupSetMain), Clock().Now(), fromFields);
}

void TdmodMain::StoreNextRun(TDateTime moment) {
  tblBackupSetMain.Edit();
  if (moment != TDateTime{}) {
    tblBackupSetMain.SetValue(QStringLiteral("SchdNextBackup"), ToQDateTime(moment));
    tblBackupSetMain.SetValue(QStringLiteral("SchdNextBackUpDate"), ToQDate(moment));
    tblBackupSetMain.SetValue(QStringLiteral("SchdNextBackUpTime"), ToQTime(moment));
  } else {
    tblBackupSetMain.SetValue(QStringLiteral("SchdTypeID"), int(stNone));
    tblBackupSetMain.Clear(QStringLiteral("SchdNextBackup"));
  }
  tblBackupSetMain.Post();
}

int TdmodMain::CountScheduledSets() {
  // A cursor of its own on fresh rows: the scheduler's cursor may be in the middle of its walk.
  TStoreTable sets(db_, QStringLiteral("BackupSetMain"));
  sets.Open();
  int count = 0;
  for (sets.First(); !sets.Eof(); sets.Next()) {
    TDateTime due;
    if (FromStoreValue(sets.Value(QStringLiteral("SchdNextBackup")), due) && due > TDateTime{}) ++count;
  }
  return count;
}
