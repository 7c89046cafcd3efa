// How the program ends: Exit Completely with its question while sets are scheduled, the close box,
// and the end of the event loop, after which the window closes without asking again.
#include <QApplication>
#include <QCloseEvent>

#include "CheckPrevious.h"
#include "MainShellRules.h"
#include "UdlgAreSchBackups.h"
#include "UfrmMain.h"
#include "uiMessageBox.h"
#include "ui_UfrmMain.h"

using quorvel::ui::MessageDlg;
using quorvel::ui::TMsgDlgType;

int TfrmMain::AskScheduledExit(const QString& text) {
  if (Hooks.AskScheduledExit) return Hooks.AskScheduledExit(text);
  return TdlgAreSchBackups::Ask(text, this);
}

int TfrmMain::ScheduledSetsForExit(QString& failure) {
  try {
    return dmodMain_.CountScheduledSets();
  } catch (const EDatabaseError& e) {
    failure = e.Message();
    return 0;
  }
}

void TfrmMain::alExitExecute() {
  if (Busy()) return;
  // A database that cannot be read does not keep the program from ending: there is no question.
  QString failure;
  const int scheduled = trayMode_ ? 0 : ScheduledSetsForExit(failure);
  if (!failure.isEmpty() || DecideExit(trayMode_, scheduled) == TExitStep::ExitNow) {
    ExitProgram(failure);
    return;
  }
  switch (AskScheduledExit(ScheduledExitText(scheduled))) {
    case seRunInBackground:
      ui_->alRunInBackground->trigger();
      break;
    case seExitAnyway:
      ExitProgram();
      break;
    default:
      break;
  }
}

void TfrmMain::ExitProgram(const QString& failure) {
  // The program never ends in the middle of a run.
  if (Busy()) return;
  qCInfo(lcStartup) << "exiting";
  SaveWindowState();
  EndProgram(failure);
}

void TfrmMain::EndProgram(const QString& failure) {
  control_.SetSchedulerArmed(false);
  QStringList said;
  if (!failure.isEmpty()) said << failure;
  const QString unsaved = dmodMain_.SaveBeforeExit();
  if (!unsaved.isEmpty()) said << unsaved;
  if (!said.isEmpty())
    MessageDlg(said.join(QStringLiteral("\n\n")), TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  // The application's quit closes the windows: this one then closes without a second question.
  exiting_ = true;
  if (Hooks.Quit) {
    Hooks.Quit();
  } else {
    QApplication::quit();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    event->accept();
    return;
  }
  event->ignore();
  Guard([this, event] {
    const bool busy = !ui_->alExit->isEnabled();
    QString failure;
    const int scheduled = busy || trayMode_ ? 0 : ScheduledSetsForExit(failure);
    switch (DecideClose(busy, trayMode_, scheduled)) {
      case TCloseStep::AskBusy:
        if (MessageDlg(QString::fromLatin1(kBusyCloseText), TMsgDlgType::mtConfirmation,
                       quorvel::ui::mbYes | quorvel::ui::mbNo, this) == quorvel::ui::mrYes) {
          GoToTray();
        }
        return;
      case TCloseStep::SaveAndClose:
        SaveWindowState();
        break;
      case TCloseStep::AskScheduled:
        switch (AskScheduledExit(ScheduledExitText(scheduled))) {
          case seRunInBackground:
            ui_->alRunInBackground->trigger();
            return;
          case seExitAnyway:
            SaveWindowState();
            break;
          default:
            return;
        }
        break;
    }
    // Closing the main window ends the program.
    event->accept();
    EndProgram(failure);
  });
}
