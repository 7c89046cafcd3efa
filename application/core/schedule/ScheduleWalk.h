// The scheduler's walk: at each tick of the main window's timer, runs every set whose next due
// moment has passed, earliest first, and moves each set's schedule on after its run.
//
// The walk knows nothing of windows: the main window owns the timer, tells the walk when a tick must
// do nothing (a run or a modal dialog is active) and hands in the backup run of one set. A set whose
// run fails, also by an exception, is recorded as failed and moved on like any other, and the walk
// goes on with the next due set; nothing of a failure leaves a tick as an exception.
#pragma once

#include <QString>
#include <functional>
#include <set>

#include "UdmodMain.h"

// Whether the run of a due set took place. A run that took place wrote its own result, done or
// failed; one that did not (another run was busy, the set was gone) changed nothing.
enum class TDueRun { Ran, NotRun };

class TScheduleWalk {
 public:
  // Runs the backup of the set with this ID, which is the current set of the data module's main
  // cursor when it is called. It writes the set's status and log itself; it may throw, and the walk
  // then records the failure.
  using TRunSet = std::function<TDueRun(int setId)>;

  TScheduleWalk(TdmodMain& data, TRunSet runSet);

  // True while a tick must do nothing: a run is busy or a modal dialog is open (the window turns
  // the timer on only while it is hidden).
  std::function<bool()> IsBlocked;
  // A run, or the walk itself, raised an error (setId 0 when it concerns no one set). The main
  // window shows it in its notification-area icon; no dialog opens from a tick.
  std::function<void(int setId, const QString& message)> OnRunError;

  // The timer's tick: looks for due sets unless blocked or already walking.
  void TimerTimer();
  // Runs every due set, in the order of their due moments.
  void CheckDueSets();
  // Runs the set with this ID and, when it ran, stores its next due moment. False when there is no
  // such set or it did not run.
  bool RunDueSet(int setId);

  // A run whose end could not be written (another program held the database past the wait, the
  // disk was full) leaves its set "In Progress" in the database, where no tick would start it
  // again. The next ticks record such a set as interrupted, once the database takes writes again.
  void NoteUnfinishedRun(int setId) { unfinished_.insert(setId); }

  bool Walking() const { return walking_; }

 private:
  bool IsDue(const TStoreTable& row) const;
  void RecordFailure(int setId, const QString& message);
  void RecordUnfinishedRuns();
  void Report(int setId, const QString& message);

  TdmodMain& data_;
  TRunSet runSet_;
  bool walking_ = false;
  std::set<int> unfinished_;  // sets whose run's end is still to be written
};
