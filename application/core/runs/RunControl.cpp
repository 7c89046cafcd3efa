/*
 * Wires the archive writer and reader, the backup and restore runs, the schedule walk and the tick
 * timer together, and starts a user action only while no run is busy. Each action goes through
 * NoteUnfinished, which runs it on a stack of its own through OnOwnStack and, if it throws, hands
 * the current set's ID to the walk before rethrowing. The walk's own runs use OnOwnStack directly.
 * The shared run state's busy switch stops the timer while a run is busy and restarts it
 * afterwards if the scheduler is armed.
 */
#include "RunControl.h"

#include "BackupRun.h"
#include "BackupSetColumns.h"
#include "RestoreRun.h"
#include "RunFiber.h"
#include "UdmodMain.h"
#include "reader/plmUnZip.h"
#include "writer/plmZip.h"

template <class TRun>
auto TRunControl::OnOwnStack(TRun run) {
  // The result is value-initialised, so its type must be default-constructible. The lambda writes
  // it by reference, and TRunFiber::Run returns only once the work has ended, so the value is set
  // before it is read; when the work throws, Run rethrows and nothing is returned.
  decltype(run()) result{};
  TRunFiber::Run([&] { result = run(); });
  return result;
}

template <class TRun>
auto TRunControl::NoteUnfinished(TRun run) {
  try {
    return OnOwnStack(std::move(run));
  } catch (...) {
    // The run's own set is the current one when it raises.
    TStoreTable& main = data_.tblBackupSetMain;
    // A set ID is reported only when the set table is open and holds a row; otherwise the
    // exception passes on with nothing noted.
    if (main.Active() && !main.IsEmpty()) walk_.NoteUnfinishedRun(main.AsInteger(fld::ID));
    throw;
  }
}

TRunControl::TRunControl(TdmodMain& data, IRunView& view, IRestoreDialogs& dialogs, IDesktopShell& shell)
    : data_(data),
      zip_(std::make_unique<plm::TZip>()),
      unzip_(std::make_unique<plm::TUnZip>()),
      backup_(std::make_unique<TBackupRun>(data, *zip_, log_, state_, view)),
      restore_(std::make_unique<TRestoreRun>(data, *unzip_, log_, state_, view, dialogs, shell)),
      walk_(data, [this](int setId) {
        // The walk sees only two outcomes here: NotRun stays NotRun, and any other outcome counts
        // as Ran.
        const TRunOutcome outcome = OnOwnStack([this, setId] { return backup_->RunSetById(setId); });
        return outcome == TRunOutcome::NotRun ? TDueRun::NotRun : TDueRun::Ran;
      }) {
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &TRunControl::Tick);
  state_.OnBusyChanged = [this](bool busy, bool pendingError) {
    if (OnBusyChanged) OnBusyChanged(busy, pendingError);
    // The tick waits while a run is busy (the flag itself changes right after this).
    if (busy) {
      timer_.stop();
    } else if (armed_) {
      // armed_ is read when the run ends, so disarming the scheduler during a run leaves the timer
      // stopped afterwards.
      timer_.start();
    }
  };
  // A null IsBlocked counts as not blocked, so only a busy run or a disarmed scheduler blocks the
  // walk then.
  walk_.IsBlocked = [this] { return Busy() || !armed_ || (IsBlocked && IsBlocked()); };
  walk_.OnRunError = [this](int setId, const QString& message) {
    if (OnRunError) OnRunError(setId, message);
  };
}

TRunControl::~TRunControl() {
  timer_.stop();
  // The state's callback captures this, and clearing it keeps a later busy switch from reaching
  // this object's timer and callbacks.
  state_.OnBusyChanged = nullptr;
}

TRunOutcome TRunControl::Backup() {
  // While a run is busy, the action is refused with NotRun, so a second run never starts on top of
  // the first.
  return Busy() ? TRunOutcome::NotRun : NoteUnfinished([this] { return backup_->alBackupExecute(); });
}

void TRunControl::BackupAll() {
  if (!Busy())
    NoteUnfinished([this] {
      // Returning true gives OnOwnStack a non-void result to hold, because a void local cannot be
      // declared; the value is discarded.
      backup_->alBackupAllExecute();
      return true;
    });
}

TRunOutcome TRunControl::Restore() {
  return Busy() ? TRunOutcome::NotRun : NoteUnfinished([this] { return restore_->alRestoreExecute(); });
}

void TRunControl::RestoreWithDefaultProgram() {
  if (!Busy())
    NoteUnfinished([this] {
      restore_->alRestoreDefExecute();
      return true;
    });
}

TRunOutcome TRunControl::RunSetById(int setId) {
  if (Busy()) return TRunOutcome::NotRun;
  return NoteUnfinished([this, setId] { return backup_->RunSetById(setId); });
}

void TRunControl::Abort() {
  backup_->btnAbortClick();
  // A run that waits for the secret store stops waiting.
  if (Busy()) data_.Secrets().CancelWaits();
}

void TRunControl::Tick() {
  walk_.TimerTimer();
}

void TRunControl::SetSchedulerArmed(bool armed) {
  armed_ = armed;
  FollowTimer();
}

// The tick runs while the scheduler is armed and no run is busy.
void TRunControl::FollowTimer() {
  if (armed_ && !Busy()) {
    // The isActive check keeps an already running countdown from being reset each time arming is
    // set again.
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
}

void TRunControl::SetAppTitle(const QString& title) {
  backup_->AppTitle = title;
  restore_->AppTitle = title;
}

void TRunControl::SetDiskPrompts(IDiskPrompts* prompts) {
  backup_->DiskPrompts = prompts;
  restore_->DiskPrompts = prompts;
}
