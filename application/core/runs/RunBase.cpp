#include "RunBase.h"

#include <QLocale>
#include <utility>

#include "BackupSetColumns.h"
#include "BackupSetSchema.h"
#include "RtfWriter.h"
#include "RunCodes.h"
#include "RunFiber.h"
#include "UdmodMain.h"

TRunBase::TRunBase(TdmodMain& dmodMain, TRunLog& log, TRunState& state, IRunView& view)
    : dmodMain_(dmodMain), log_(log), state_(state), view_(view) {}

TRunBase::TRunScope::TRunScope(TRunBase& run) : busy_(run.state_), run_(run) {
  // A run on a stack of its own goes on in the window's turns: a statement of the window's own meanwhile
  // (the grid reads a row) runs at once, so that the run never goes on in the middle of it.
  const bool ownStack = TRunFiber::InRun();
  run_.dmodMain_.SetStoreRunner([&run, ownStack](const std::function<void()>& work) {
    if (ownStack && !TRunFiber::InRun()) return work();
    run.Beside([&work] { work(); });
  });
}

TRunBase::TRunScope::~TRunScope() {
  run_.dmodMain_.SetStoreRunner(nullptr);
  run_.KeepUnwrittenEnd();
}

void TRunBase::KeepUnwrittenEnd() {
  TStoreTable& main = Main();
  if (!main.Active() || main.State() != TDataSetState::dsEdit) return;
  try {
    TdmodMain::TFields end = main.PendingChanges();
    const int setId = main.AsInteger(fld::ID);
    main.Cancel();
    bool hasLog = false;
    for (const auto& [field, value] : end) {
      if (field.compare(fld::StatusID, Qt::CaseInsensitive) == 0 && value.toInt() == ssInProgress) return;
      hasLog = hasLog || field.compare(fld::Log, Qt::CaseInsensitive) == 0;
    }
    if (end.empty()) return;
    if (!hasLog) end.emplace_back(fld::Log, QString::fromLatin1(LinesToRtf(log_.Lines())));
    dmodMain_.KeepRunEnd(setId, std::move(end));
  } catch (...) {
    // The row cannot even be read (this runs as the run's error unwinds): the next start marks the
    // run as interrupted.
  }
}

void TRunBase::AddLogLine(const QString& text, const TLogColour& colour) {
  log_.AddLogLine(text, colour);
}

void TRunBase::LogError(int code, const QString& text) {
  state_.PendingError = true;
  state_.RunError = true;
  AddLogLine(QStringLiteral("  "), clLogRed);
  AddLogLine(QStringLiteral("ERROR #%1 : %2").arg(code).arg(text), clLogRed);
  view_.ShowLogPanel(true);
}

void TRunBase::LogAbort() {
  if (state_.AbortLogged) return;
  state_.AbortLogged = true;
  LogError(rcAborted, QString::fromLatin1(kTextAborted).arg(NowText()));
}

void TRunBase::SaveSetLog() {
  // The rich text of a long log is made beside the window's thread, which keeps answering meanwhile;
  // the lines are a copy, shared until the log changes.
  const auto [rtf, text] = Beside([lines = log_.Lines()] {
    QByteArray made = LinesToRtf(lines);
    QString asText = QString::fromLatin1(made);
    return std::make_pair(std::move(made), std::move(asText));
  });
  view_.UiTurn();
  TStoreTable& main = Main();
  main.Edit();
  main.SetValue(fld::Log, text);
  main.Post();
  log_.MarkStored(rtf);
}

QString DateTimeText(const QDateTime& now) {
  const QLocale locale = QLocale::system();
  // The locale's long time without its time zone.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QLatin1Char('t'));
  return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(now.time(), timeFormat.trimmed());
}

TStoreTable& TRunBase::Main() {
  return dmodMain_.tblBackupSetMain;
}

QString TRunBase::SetName() {
  return Main().AsString(fld::Name);
}
