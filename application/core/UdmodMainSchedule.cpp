// TdmodMain: the schedule columns of the current set, its next due moment and the scheduled count.
#include <QVariant>

#include "BackupSet.h"
#include "BackupSetColumns.h"
#include "DateTimeValues.h"
#include "Schedule.h"
#include "UdmodMain.h"

using plm::TDateTime;

TScheduleFields TdmodMain::ScheduleFields() const {
  return ReadScheduleFields(tblBackupSetMain);
}

TDateTime TdmodMain::NextRunTime(bool fromFields) const {
  return schedule::NextRunTime(ReadScheduleFields(tblBackupSetMain), Clock().Now(), fromFields);
}

void TdmodMain::StoreNextRun(TDateTime moment) {
  SetNextRun(moment);
  tblBackupSetMain.Post();
}

void TdmodMain::SetNextRun(TDateTime moment) {
  tblBackupSetMain.Edit();
  if (moment != TDateTime{}) {
    tblBackupSetMain.SetValue(fld::SchdNextBackup, ToQDateTime(moment));
    tblBackupSetMain.SetValue(fld::SchdNextBackUpDate, ToQDate(moment));
    tblBackupSetMain.SetValue(fld::SchdNextBackUpTime, ToQTime(moment));
  } else {
    tblBackupSetMain.SetValue(fld::SchdTypeID, int(stNone));
    tblBackupSetMain.Clear(fld::SchdNextBackup);
  }
}

int TdmodMain::CountScheduledSets() {
  // A cursor of its own on fresh rows: the scheduler's cursor may be in the middle of its walk.
  TStoreTable sets(db_, QStringLiteral("BackupSetMain"));
  sets.Open();
  int count = 0;
  for (sets.First(); !sets.Eof(); sets.Next()) {
    TDateTime due;
    if (FromStoreValue(sets.Value(fld::SchdNextBackup), due) && due > TDateTime{}) ++count;
  }
  return count;
}
