// What a backup run and a restore run share: the data module's current set, the run log with its
// error lines, the run flags, the window's displays and the clock.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <future>

#include "LogLine.h"
#include "RunHost.h"
#include "RunLog.h"
#include "RunState.h"

class TdmodMain;
class TStoreTable;

// A date and time as the run log shows it: the short date, a blank and the time with seconds.
QString DateTimeText(const QDateTime& moment);

// How one run of a set ended.
enum class TRunOutcome {
  Done,    // status 3
  Failed,  // status 1, with red lines in the set's log
  NotRun,  // the set was not found, or another run was busy: nothing was changed
};

class TRunBase {
 public:
  TRunBase(TdmodMain& dmodMain, TRunLog& log, TRunState& state, IRunView& view);
  virtual ~TRunBase() = default;
  TRunBase(const TRunBase&) = delete;
  TRunBase& operator=(const TRunBase&) = delete;

  // Appends one line in that colour.
  void AddLogLine(const QString& text, const TLogColour& colour);
  // Sets the pending-error and run-error flags, appends a red "  " line and the red line
  // "ERROR #%d : %s", and shows the log pane.
  void LogError(int code, const QString& text);
  // The abort flag is set: logs 1080 once in the run (a run sees many progress events before it ends).
  void LogAbort();
  // Stores the log as rich text in the current set's Log column and posts the row. The window turns
  // while the rich text is made, off its thread.
  void SaveSetLog();
  // The Abort button: the next progress event of the run cancels it.
  void btnAbortClick() { state_.Abort = true; }

  // The current date and time (tests set a clock of their own).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
  // The application's title, used in the log's header.
  QString AppTitle = QStringLiteral("Quorvel");
  // Who answers the questions for disks and archive parts; none: every such question is cancelled.
  IDiskPrompts* DiskPrompts = nullptr;

 protected:
  // The busy state of one run (TBusyScope). Meanwhile the run's statements run beside the window's
  // thread, which keeps its turns: a write of the set's row rewrites its long log and waits for the
  // disk, and a read of the row reads the log.
  class TRunScope {
   public:
    explicit TRunScope(TRunBase& run);
    ~TRunScope();
    TRunScope(const TRunScope&) = delete;
    TRunScope& operator=(const TRunScope&) = delete;

   private:
    TBusyScope busy_;
    TdmodMain& dmodMain_;
  };

  // Runs work beside the window's thread, which keeps its turns meanwhile, and returns its result:
  // for what grows with the set or its log (a long log made rich text, an archive's directory read).
  template <class Work>
  auto Beside(Work work) -> decltype(work()) {
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) view_.UiTurn();
    return done.get();
  }
  QString NowText() const { return DateTimeText(Now()); }
  TStoreTable& Main();
  QString SetName();

  TdmodMain& dmodMain_;
  TRunLog& log_;
  TRunState& state_;
  IRunView& view_;
};
