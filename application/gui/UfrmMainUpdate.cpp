// The main window's update check: the check runs in the background; its answer (a newer version,
// none, or a failure) is shown only once the window is idle and no dialog is open, and a newer
// version's address is opened only when it is an http or https address.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "UfrmMain.h"
#include "uiDesktop.h"
#include "uiMessageBox.h"
#include "uiUpdateCheck.h"

using quorvel::ui::MessageDlg;
using quorvel::ui::TMsgDlgType;

namespace {

// The notice used until the program's own update dialog is wired: the announcement as plain text
// and "Download Now" (modal result 1) or "Cancel".
int DefaultUpdateNotice(const QString& message, QWidget* parent) {
  QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(),
                  QStringLiteral("New Version Available : "), QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(message);
  QPushButton* download = box.addButton(QStringLiteral("Download Now"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.exec();
  return box.clickedButton() == download ? 1 : 2;
}

}  // namespace

void TfrmMain::alLiveUdtChkNowExecute() {
  if (Busy()) return;
  // A second check while one is pending is ignored.
  if (updateCheck_->Pending() || queuedUpdateAnswer_) return;
  const QUrl address(UpdateInfoAddress, QUrl::StrictMode);
  if (!updateCheck_->Start(
          address, QDate::fromString(QString::fromLatin1(kVersionDate), QStringLiteral("MM/dd/yyyy")))) {
    MessageDlg(
        QStringLiteral("The update information address is not a web address : %1").arg(UpdateInfoAddress),
        TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  }
}

void TfrmMain::QueueUpdateAnswer(std::function<void()> answer) {
  queuedUpdateAnswer_ = std::move(answer);
  ShowQueuedUpdateAnswer();
}

void TfrmMain::ShowQueuedUpdateAnswer() {
  if (!queuedUpdateAnswer_) {
    updateRetry_.stop();
    return;
  }
  if (Busy() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
    updateRetry_.start();
    return;
  }
  updateRetry_.stop();
  const std::function<void()> answer = std::move(queuedUpdateAnswer_);
  queuedUpdateAnswer_ = nullptr;
  Guard(answer);
}

void TfrmMain::AutoUpgraderBeginUpgrade(const quorvel::ui::TUpdateInfo& info) {
  const int result =
      Hooks.ShowUpdateNotice ? Hooks.ShowUpdateNotice(info.message) : DefaultUpdateNotice(info.message, this);
  if (result != 1) return;
  if (!quorvel::ui::OpenWebAddress(QUrl(info.url, QUrl::StrictMode))) {
    MessageDlg(QStringLiteral("The download page could not be opened : %1").arg(info.url),
               TMsgDlgType::mtError, quorvel::ui::mbOK, this);
    return;
  }
  // The program ends at once, without saving the window's state; never in the middle of a run.
  if (Busy()) return;
  EndProgram();
}
