// The process-wide state of runs: the busy flag that guards re-entry, and the three flags of a run.
//
//  * Abort: set by the Abort button (and a cancelled password prompt); the next progress event of
//    the engine logs 1080 and cancels; Backup All Active runs no further set while it is set.
//  * RunError: cleared when a backup starts, set by every logged error; decides a backup's outcome.
//  * PendingError: set by every logged error; decides a restore's outcome and, when the window goes
//    idle while hidden, the tray's error icon.
//
// SetBusy is the one busy/idle switch: it lets the window do its part (OnBusyChanged, which sees the
// pending-error flag of the run that ends), then clears Abort and PendingError and sets Busy.
#pragma once

#include <functional>

class TRunState {
 public:
  void SetBusy(bool busy) {
    if (OnBusyChanged) OnBusyChanged(busy, PendingError);
    Abort = false;
    AbortLogged = false;
    PendingError = false;
    busy_ = busy;
  }
  bool Busy() const { return busy_; }

  bool Abort = false;
  // The run has logged its 1080 line for the abort: later progress events only repeat the cancel.
  bool AbortLogged = false;
  bool RunError = false;
  bool PendingError = false;

  // The window's part of the switch (actions, progress panel, timer, tray icon).
  std::function<void(bool busy, bool pendingError)> OnBusyChanged;

 private:
  bool busy_ = false;
};

// Holds the busy state for one scope: busy on entry, idle on every way out.
class TBusyScope {
 public:
  explicit TBusyScope(TRunState& state) : state_(state) { state_.SetBusy(true); }
  ~TBusyScope() { state_.SetBusy(false); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TRunState& state_;
};
