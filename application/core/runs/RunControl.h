// Run control: what the main window starts and the notification area and the scheduler reach, kept
// apart from any window. It owns the archive writer and reader, the backup and restore runs over
// them, the run log and the run flags, the scheduler's walk and its 15-second tick.
//
// The window shows its state (the displays of IRunView, the busy switch through OnBusyChanged, the
// log through Log()) and forwards the user's actions. Every action does nothing while a run is
// busy, so that one run at a time holds the engines.
//
// The scheduler ticks only while it is armed (the window is hidden in the notification area) and
// no run is busy; a tick is also skipped while the window says it is blocked (a modal dialog open).
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "RunBase.h"
#include "RunHost.h"
#include "RunLog.h"
#include "RunState.h"
#include "ScheduleWalk.h"

class TBackupRun;
class TRestoreRun;
class TdmodMain;

namespace plm {
class TZip;
class TUnZip;
}  // namespace plm

class TRunControl : public QObject {
 public:
  static constexpr int kTickMs = 15000;

  TRunControl(TdmodMain& data, IRunView& view, IRestoreDialogs& dialogs, IDesktopShell& shell);
  ~TRunControl() override;

  // The user's actions, on the data module's current set. A run that raises (its end could not be
  // written, say) is handed to the walk, which records the set as interrupted if it stays "In
  // Progress".
  TRunOutcome Backup();
  void BackupAll();
  TRunOutcome Restore();
  void RestoreWithDefaultProgram();
  // The set with that ID (made current), from the tray's menu and the scheduler. NotRun when busy
  // or when there is no such set.
  TRunOutcome RunSetById(int setId);
  // The Abort button: the run in progress stops at its next progress event.
  void Abort();

  bool Busy() const { return state_.Busy(); }
  TRunState& State() { return state_; }
  TRunLog& Log() { return log_; }
  TScheduleWalk& Walk() { return walk_; }
  QTimer& Timer() { return timer_; }

  // The scheduler's tick: runs the due sets unless a run is busy, the scheduler is not armed or the
  // window is blocked.
  void Tick();
  void SetSchedulerArmed(bool armed);
  bool SchedulerArmed() const { return armed_; }

  // The application's title in the runs' logs.
  void SetAppTitle(const QString& title);
  // Who answers the questions for disks and archive parts (not owned).
  void SetDiskPrompts(IDiskPrompts* prompts);

  // The window's part of the busy switch (TRunState::OnBusyChanged).
  std::function<void(bool busy, bool pendingError)> OnBusyChanged;
  // True while the window cannot take a scheduled run (a modal dialog is open).
  std::function<bool()> IsBlocked;
  // A scheduled run, or the walk, raised an error (setId 0 when it concerns no one set).
  std::function<void(int setId, const QString& message)> OnRunError;

 private:
  void FollowTimer();
  // Runs the run on a stack of its own (TRunFiber), so that it goes on whatever dialog is open.
  template <class TRun>
  auto OnOwnStack(TRun run);
  template <class TRun>
  auto NoteUnfinished(TRun run);

  TdmodMain& data_;
  TRunLog log_;
  TRunState state_;
  std::unique_ptr<plm::TZip> zip_;
  std::unique_ptr<plm::TUnZip> unzip_;
  std::unique_ptr<TBackupRun> backup_;
  std::unique_ptr<TRestoreRun> restore_;
  TScheduleWalk walk_;
  QTimer timer_;
  bool armed_ = false;
};
