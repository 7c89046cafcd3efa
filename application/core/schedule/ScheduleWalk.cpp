#include "ScheduleWalk.h"

#include <exception>
#include <utility>

#include "BackupSetColumns.h"
#include "BackupSetSchema.h"
#include "DateTimeValues.h"

using plm::TDateTime;

namespace {

constexpr const char* kStatusBackupFailed = "ERROR : View Log for Details";

QString MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EDatabaseError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// Leaves the cursor in browse mode: a pending change is posted, or given up when it cannot be.
void SettleCursor(TStoreTable& table) {
  if (table.State() != TDataSetState::dsEdit && table.State() != TDataSetState::dsInsert) return;
  try {
    table.Post();
  } catch (const EDatabaseError&) {
    table.Cancel();
  }
}

}  // namespace

TScheduleWalk::TScheduleWalk(TdmodMain& data, TRunSet runSet) : data_(data), runSet_(std::move(runSet)) {}

void TScheduleWalk::TimerTimer() {
  if (walking_ || (IsBlocked && IsBlocked())) return;
  try {
    CheckDueSets();
  } catch (...) {
    Report(0, MessageOf(std::current_exception()));
  }
}

bool TScheduleWalk::IsDue(const TStoreTable& row) const {
  TDateTime due;
  if (!FromStoreValue(row.Value(fld::SchdNextBackup), due)) return false;
  return data_.Clock().Now() >= due && row.AsInteger(fld::StatusID) != ssInProgress;
}

void TScheduleWalk::CheckDueSets() {
  if (walking_) return;
  walking_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{walking_};

  RecordUnfinishedRuns();
  // The scheduler's own cursor, ordered by next due moment: walking it moves no grid.
  TStoreTable& sets = data_.tblBackupSetMain2;
  sets.Refresh();
  for (sets.First(); !sets.Eof(); sets.Next()) {
    if (!IsDue(sets)) continue;
    const int setId = sets.AsInteger(fld::ID);
    try {
      RunDueSet(setId);
    } catch (...) {
      // The set's schedule could not be moved on; it is tried again at the next tick. Nor, maybe,
      // could its run's end be written.
      SettleCursor(data_.tblBackupSetMain);
      NoteUnfinishedRun(setId);
      Report(setId, MessageOf(std::current_exception()));
    }
  }
}

bool TScheduleWalk::RunDueSet(int setId) {
  TStoreTable& main = data_.tblBackupSetMain;
  if (!main.Locate(fld::ID, setId)) return false;
  try {
    if (runSet_(setId) == TDueRun::NotRun) {
      SettleCursor(main);
      return false;  // still due: the next tick tries again
    }
  } catch (...) {
    RecordFailure(setId, MessageOf(std::current_exception()));
  }
  // The run may have moved the main cursor; the schedule moves on whatever the run's outcome, so a
  // set that cannot run does not hold up the sets due after it at every tick.
  SettleCursor(main);
  if (!main.Locate(fld::ID, setId)) return true;
  data_.StoreNextRun(data_.NextRunTime(false));
  return true;
}

void TScheduleWalk::RecordFailure(int setId, const QString& message) {
  TStoreTable& main = data_.tblBackupSetMain;
  SettleCursor(main);
  // A run that could not write its own result would leave the set "In Progress", which keeps the
  // scheduler away from it for good.
  if (main.Locate(fld::ID, setId) && main.AsInteger(fld::StatusID) == ssInProgress) {
    main.Edit();
    main.SetValue(fld::Status, QString::fromLatin1(kStatusBackupFailed));
    main.SetValue(fld::StatusID, int(ssError));
    main.Post();
  }
  Report(setId, message);
}

void TScheduleWalk::RecordUnfinishedRuns() {
  TStoreTable& main = data_.tblBackupSetMain;
  while (!unfinished_.empty()) {
    const int setId = *unfinished_.begin();
    try {
      SettleCursor(main);
      if (main.Locate(fld::ID, setId) && main.AsInteger(fld::StatusID) == ssInProgress) {
        main.Edit();
        main.SetValue(fld::Status, QString::fromLatin1(kStatusInterrupted));
        main.SetValue(fld::StatusID, int(ssError));
        main.Post();
      }
    } catch (...) {
      // The database still takes no writes; its failure has been reported. The next tick tries again.
      SettleCursor(main);
      return;
    }
    unfinished_.erase(unfinished_.begin());
  }
}

void TScheduleWalk::Report(int setId, const QString& message) {
  if (OnRunError) OnRunError(setId, message);
}
