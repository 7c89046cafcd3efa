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

void TfrmMain::alExitExecute() {
  if (Busy()) return;
  const int scheduled = trayMode_ ? 0 : dmodMain_.CountScheduledSets();
  if (DecideExit(trayMode_, scheduled) == TExitStep::ExitNow) {
    ExitProgram();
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

void TfrmMain::ExitProgram() {
  // The program never ends in the middle of a run.
  if (Busy()) return;
  qCInfo(lcStartup) << "exiting";
  SaveWindowState();
  EndProgram();
}

void TfrmMain::EndProgram() {
  control_.SetSchedulerArmed(false);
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
    const int scheduled = busy || trayMode_ ? 0 : dmodMain_.CountScheduledSets();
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
    EndProgram();
  });
}
