// The main window's log pane: the view of the run log, showing and hiding the pane, loading a set's
// stored log, printing, saving and clearing it.
#include <QDialog>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QVBoxLayout>

#include "BackupSetColumns.h"
#include "LogPrinter.h"
#include "LogView.h"
#include "MainShellRules.h"
#include "UfrmMain.h"
#include "uiFileDialogs.h"
#include "uiMessageBox.h"
#include "ui_UfrmMain.h"

using quorvel::ui::MessageDlg;
using quorvel::ui::TMsgDlgType;

namespace {

QFont LogFont() {
  return QFont(QStringLiteral("Tahoma"), 8);
}

}  // namespace

void TfrmMain::ConnectLogPane() {
  TLogView& memo = *ui_->memoRLog;
  memo.setFont(LogFont());
  memo.SetLog(&control_.Log());
  // The pane, and the log's window while it is open, follow the run log.
  control_.Log().OnLineAdded = [this](const TLogLine&) {
    ui_->memoRLog->LineAdded();
    if (logWindowView_) logWindowView_->LineAdded();
  };
  control_.Log().OnReset = [this] {
    ui_->memoRLog->Reset();
    if (logWindowView_) logWindowView_->Reset();
  };
  connect(ui_->SpeedButton1, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton1Click(); }); });
  connect(ui_->SpeedButton2, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton2Click(); }); });
  connect(ui_->SpeedButton3, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton3Click(); }); });
  connect(ui_->SpeedButton4, &QToolButton::clicked, this, [this] { Guard([this] { ShowLogPanel(false); }); });
  logReader_ = new TStoredLogReader(this);
  logReader_->OnRead = [this](TStoredLogReader::TRead& read) { ShowStoredLog(read); };
  ShowLogPanel(false);
  ui_->pnlProg->hide();
}

void TfrmMain::ShowLogPanel(bool visible) {
  ui_->pnlLog->setVisible(visible);
  if (visible) {
    // A pane shown for the first time gets a third of the height below the grid.
    QList<int> sizes = ui_->splLog->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.size() == 2 && sizes[1] < 40 && total > 0)
      ui_->splLog->setSizes({total - total / 3, total / 3});
  }
  ui_->alLogShow->setVisible(!visible);
  ui_->alLogHide->setVisible(visible);
  LoadSetLog();
}

// The stored log is read beside the window's thread (the store leaves a long column unread until it is
// asked for), and the pane shows it once it is read; a log already shown so (after a run saved it, or
// when the window is activated again) is not filled again.
void TfrmMain::LoadSetLog() {
  if (ui_->pnlLog->isHidden() || Busy()) return;
  if (!HasRows()) {
    logReader_->Forget();
    control_.Log().Clear();
    return;
  }
  const TStoreTable& table = dmodMain_.tblBackupSetMain;
  const int setId = table.AsInteger(fld::ID);
  const QString file = dmodMain_.DatabaseFile();
  if (dmodMain_.KeptRunEnd(setId)) {
    // The end of its last run waits to be written: the pane shows that run's log meanwhile.
    logReader_->Parse(setId, dmodMain_.CurrentSetLog(), control_.Log().StoredForm());
  } else if (file.isEmpty()) {
    logReader_->Parse(setId, table.AsString(fld::Log), control_.Log().StoredForm());
  } else {
    logReader_->Read(setId, file, control_.Log().StoredForm());
  }
}

void TfrmMain::ShowStoredLog(TStoredLogReader::TRead& read) {
  // Meanwhile a run may have begun, or another set become the current one.
  if (read.Same || ui_->pnlLog->isHidden() || Busy() || !HasRows() ||
      dmodMain_.tblBackupSetMain.AsInteger(fld::ID) != read.SetId)
    return;
  control_.Log().Load(read.Stored, std::move(read.Lines));
}

void TfrmMain::ClearLog() {
  logReader_->Forget();
  control_.Log().Clear();
  if (!HasRows()) return;
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  table.Edit();
  table.Clear(fld::RLog);
  table.Clear(fld::Log);
  table.Post();
}

void TfrmMain::SpeedButton3Click() {
  if (Busy()) return;
  if (MessageDlg(QString::fromLatin1(kClearLogText), TMsgDlgType::mtConfirmation,
                 quorvel::ui::mbYes | quorvel::ui::mbNo, this) != quorvel::ui::mrYes) {
    return;
  }
  ClearLog();
}

void TfrmMain::SaveLogAs(const QString& fileName) {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(control_.Log().ToRtf()) < 0 || !file.commit()) {
    MessageDlg(QStringLiteral("The log could not be saved to %1 : %2").arg(fileName, file.errorString()),
               TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  }
}

void TfrmMain::SpeedButton2Click() {
  const QString fileName =
      quorvel::ui::GetSaveFileName(this, QStringLiteral("Save Log"), QStringLiteral("Log.rtf"),
                                   QStringLiteral("Rich Text (*.rtf)"), QStringLiteral("rtf"));
  if (!fileName.isEmpty()) SaveLogAs(fileName);
}

// The pages are laid out and printed beside the window's thread, with a window of progress and Cancel
// (LogPrinter.h); one print at a time.
void TfrmMain::PrintLog(std::unique_ptr<QPrinter> printer) {
  if (Printing()) return;
  QWidget* progressParent = logWindow_ ? static_cast<QWidget*>(logWindow_) : this;
  printJob_ = std::make_unique<TLogPrintJob>(std::move(printer), control_.Log().Lines(), progressParent);
  printJob_->OnEnd = [this](TLogPrintJob::TEnd end) {
    if (end == TLogPrintJob::TEnd::Failed)
      MessageDlg(QStringLiteral("The log could not be printed."), TMsgDlgType::mtError, quorvel::ui::mbOK,
                 this);
  };
}

bool TfrmMain::Printing() const {
  return printJob_ && !printJob_->Done();
}

// The log in a window of its own, from which it is printed. The window does not hold the program
// up: a run goes on while it is open, and it shows the lines the run adds. A second click brings
// the open window forward.
void TfrmMain::SpeedButton1Click() {
  if (logWindow_) {
    logWindow_->raise();
    logWindow_->activateWindow();
    return;
  }
  auto* window = new QDialog(this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Backup/ Restore Log"));
  window->resize(700, 500);
  // The whole log, whatever the pane has shown of it yet.
  auto* view = new TLogView(window);
  view->setFont(LogFont());
  view->SetLog(&control_.Log());
  logWindowView_ = view;
  auto* print = new QPushButton(QStringLiteral("Print..."), window);
  print->setObjectName(QStringLiteral("btnPrintLog"));
  auto* close = new QPushButton(QStringLiteral("Close"), window);
  close->setObjectName(QStringLiteral("btnCloseLog"));
  connect(close, &QPushButton::clicked, window, &QWidget::close);
  connect(print, &QPushButton::clicked, window, [this, window] {
    if (Printing()) return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), window);
    dialog.setWindowTitle(QStringLiteral("Print Log"));
    if (dialog.exec() == QDialog::Accepted) PrintLog(std::move(printer));
  });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(print);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(view);
  layout->addLayout(buttons);
  logWindow_ = window;
  window->show();
}
