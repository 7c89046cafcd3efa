/*
 * Builds and drives the main window. The constructor wires the grid, the menus, the status panels,
 * the log pane and the run control, and then loads the stored layout. From then on, every action
 * reaches its handler through Guard, so an exception becomes a message box. The run control
 * reports busy and idle through ApplyBusy, which switches actions, the progress panel and the tray
 * icon. Showing the window disarms the scheduler and activating it refreshes the set's log.
 * Update-check answers are held until the window is idle and retried on a half-second timer.
 */
#include "UfrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolButton>
#include <exception>

#include "AppImages.h"
#include "BackupSetColumns.h"
#include "BackupSetTableModel.h"
#include "CheckPrevious.h"
#include "DiskPromptBoxes.h"
#include "GridLayoutSettings.h"
#include "HelpContexts.h"
#include "LogPrinter.h"
#include "MainGrid.h"
#include "MainShellRules.h"
#include "MainWindowParts.h"
#include "Preferences.h"
#include "RunFiber.h"
#include "UStartup.h"
#include "UdlgAreSchBackups.h"
#include "WindowPlace.h"
#include "uiDesktop.h"
#include "uiFileDialogs.h"
#include "uiMessageBox.h"
#include "uiUpdateCheck.h"
#include "ui_UfrmMain.h"

using quorvel::ui::MessageDlg;
using quorvel::ui::TMsgDlgType;

TfrmMain::TfrmMain(TdmodMain& dmodMain, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      dmodMain_(dmodMain),
      ui_(std::make_unique<Ui::TfrmMain>()),
      restoreDialogs_(this, Hooks.AskExtractFolder, Hooks.AskPassword),
      control_(dmodMain, *this, restoreDialogs_, *this),
      updateCheck_(std::make_unique<quorvel::ui::TUpdateCheck>()) {
  // The widgets must exist before anything below touches ui_.
  ui_->setupUi(this);
  setWindowIcon(ProgramIcon());
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The window is centred on the primary screen's available area using its size from the form,
    // before any stored position is loaded on the first show.
    move(screen->availableGeometry().center() - rect().center());
  }
  control_.SetAppTitle(QApplication::applicationDisplayName());
  // The window keeps ownership of the disk prompts; the run control only gets a raw pointer, which
  // stays valid for the window's life.
  diskPrompts_ = std::make_unique<TDiskPromptBoxes>(this);
  control_.SetDiskPrompts(diskPrompts_.get());

  SetActionImages(*ui_, *this);
  grid_ = new TMainGrid(*ui_->MainGrid, dmodMain_);
  model_ = &grid_->Model();
  model_->OnError = [](const QString& text) { MessageDlg(text, TMsgDlgType::mtError, quorvel::ui::mbOK); };
  // The grid asks before each sort, so the rows cannot be reordered while a run works on the
  // current set.
  grid_->SortAllowed = [this] { return !Busy(); };
  grid_->OnCurrentSet = [this] { LoadSetLog(); };
  grid_->Guard = [this](const std::function<void()>& handler) { Guard(handler); };
  connect(ui_->MainGrid, &QTableView::doubleClicked, this, [this] {
    // The edit action is triggered instead of calling the handler directly, so a double-click goes
    // through Guard and does nothing while the action is disabled.
    if (HasRows()) ui_->alEdit->trigger();
  });
  menus_ = BuildMainMenus(*ui_, *this);
  status_ = BuildStatusPanels(*ui_, *this);
  ConnectActions();
  ConnectLogPane();
  ConnectRuns();

  // FormCreate.
  dmodMain_.tblBackupSetMain.First();
  LoadGridLayout(*ui_->MainGrid->horizontalHeader(), dmodMain_.Registry());
  SetApplicationHelpFile(HelpFolder() + QStringLiteral("/index.html"));
  InstallHelpKey(this, kHelpContext);
  // The command line is asked first; only when it does not start hidden does the Start In
  // Background preference decide.
  startHidden_ = StartHidden(arguments, false);
  // Putting the run state to idle here sets the actions to match an idle window with the rows
  // loaded above.
  SetBusy(false);
  if (!startHidden_) {
    startHidden_ = TPreferences(dmodMain_.Registry()).StartInBackground();
  }
  tray_.SetHint(TrayStandbyHint(QApplication::applicationDisplayName()));
  tray_.Show();
}

TfrmMain::~TfrmMain() {
  // The scheduler is disarmed and every callback that captures this window is cleared. The run
  // control is destroyed after the tray icon and the disk prompts, so a late call would otherwise
  // reach members that are already gone.
  control_.SetSchedulerArmed(false);
  dmodMain_.OnCurrentSetChanged = nullptr;
  control_.OnBusyChanged = nullptr;
  control_.Log().OnLineAdded = nullptr;
  control_.Log().OnReset = nullptr;
}

void TfrmMain::Start() {
  if (startHidden_) {
    // Start must run after the constructor, because the constructor only decides whether the
    // window starts hidden.
    GoToTray();
  } else {
    show();
  }
}

// --- Set-up ---------------------------------------------------------------------------------------

void TfrmMain::ConnectActions() {
  // Each action passed to on runs its member handler inside Guard, so a database or standard
  // exception in any handler is shown rather than escaping the event loop.
  const auto on = [this](QAction* action, void (TfrmMain::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
  };
  on(ui_->alNew, &TfrmMain::alNewExecute);
  on(ui_->alEdit, &TfrmMain::alEditExecute);
  on(ui_->alDelete, &TfrmMain::alDeleteExecute);
  on(ui_->alDuplicate, &TfrmMain::alDuplicateExecute);
  on(ui_->alBackup, &TfrmMain::alBackupExecute);
  on(ui_->alBackupAll, &TfrmMain::alBackupAllExecute);
  on(ui_->alRestore, &TfrmMain::alRestoreExecute);
  on(ui_->alRestoreDef, &TfrmMain::alRestoreDefExecute);
  on(ui_->alExploreDest, &TfrmMain::alExploreDestExecute);
  on(ui_->alExit, &TfrmMain::alExitExecute);
  on(ui_->alRunInBackground, &TfrmMain::GoToTray);
  on(ui_->alOpenApp, &TfrmMain::OpenApp);
  on(ui_->alQuickTips, &TfrmMain::alQuickTipsExecute);
  on(ui_->alLiveUdtChkNow, &TfrmMain::alLiveUdtChkNowExecute);
  connect(ui_->alLogShow, &QAction::triggered, this, [this] { Guard([this] { ShowLogPanel(true); }); });
  connect(ui_->alLogHide, &QAction::triggered, this, [this] { Guard([this] { ShowLogPanel(false); }); });
  connect(ui_->alBalloonTipShow, &QAction::triggered, this,
          [this] { Guard([this] { SetBalloonTips(true); }); });
  connect(ui_->alBalloonTipHide, &QAction::triggered, this,
          [this] { Guard([this] { SetBalloonTips(false); }); });
  // The Help action triggers Help Contents, so both entries open the same page.
  connect(ui_->alHelp, &QAction::triggered, ui_->alHelpContents, &QAction::trigger);
  connect(ui_->alHelpContents, &QAction::triggered, this, [this] { ShowHelpContents(this); });
  connect(ui_->alSuppDesk, &QAction::triggered, this,
          [] { quorvel::ui::OpenWebAddress(QUrl(QString::fromLatin1(kSupportAddress))); });
  connect(ui_->alOptions, &QAction::triggered, this, [this] {
    Guard([this] {
      if (Hooks.ShowOptions) Hooks.ShowOptions();
      UpdateBalloonActions();
    });
  });
  connect(ui_->alAbout, &QAction::triggered, this, [this] {
    Guard([this] {
      if (Hooks.ShowAbout) Hooks.ShowAbout();
    });
  });
  // Abort is not wrapped in Guard and has no busy check, because it must work while a run has the
  // window busy.
  connect(ui_->btnAbort, &QPushButton::clicked, this, [this] { control_.Abort(); });
  // A click on the tray icon triggers Open App, so the click goes through the same guarded handler
  // as the menu entry.
  connect(&tray_, &TTrayIcon::Clicked, ui_->alOpenApp, &QAction::trigger);
  connect(updateCheck_.get(), &quorvel::ui::TUpdateCheck::UpdateAvailable, this,
          [this](const quorvel::ui::TUpdateInfo& info) {
            // None of the three update answers is shown directly: each is queued until the window
            // is idle and no dialog is open.
            QueueUpdateAnswer([this, info] { AutoUpgraderBeginUpgrade(info); });
          });
  connect(updateCheck_.get(), &quorvel::ui::TUpdateCheck::NoUpdate, this, [this] {
    QueueUpdateAnswer([] {
      MessageDlg(QStringLiteral("There is no update available. You have the latest version of %1.")
                     .arg(QApplication::applicationDisplayName()),
                 TMsgDlgType::mtInformation, quorvel::ui::mbOK);
    });
  });
  connect(updateCheck_.get(), &quorvel::ui::TUpdateCheck::Failed, this, [this](const QString& message) {
    QueueUpdateAnswer([message] { MessageDlg(message, TMsgDlgType::mtError, quorvel::ui::mbOK); });
  });
  // Opening the Help menu shows the quick-tips entry with its current caption.
  connect(ui_->Help1, &QMenu::aboutToShow, this,
          [this] { UpdateQuickTipsAction(TPreferences(dmodMain_.Registry()).SupressTips()); });
  // The retry timer fires every 500 ms and asks ShowQueuedUpdateAnswer to try again; ApplyBusy
  // starts it when a run ends with an answer still waiting.
  updateRetry_.setInterval(500);
  connect(&updateRetry_, &QTimer::timeout, this, &TfrmMain::ShowQueuedUpdateAnswer);
}

void TfrmMain::ConnectRuns() {
  control_.OnBusyChanged = [this](bool busy, bool pendingError) { ApplyBusy(busy, pendingError); };
  // Any open modal widget counts as blocked, so a tick of the scheduler does not start a run under
  // a dialog.
  control_.IsBlocked = [] { return QApplication::activeModalWidget() != nullptr; };
  control_.OnRunError = [this](int, const QString& message) {
    // Errors change the tray icon only in tray mode; while the window is shown, this callback does
    // nothing.
    if (!trayMode_) return;
    // Image 1 is the tray's error picture, and ApplyBusy shows the same picture for an error still
    // pending when the run ends.
    tray_.SetImageIndex(1);
    tray_.SetHint(TrayErrorHint(QApplication::applicationDisplayName()));
    qWarning().noquote() << message;
  };
}

// --- The busy/idle switch -------------------------------------------------------------------------

void TfrmMain::SetBusy(bool busy) {
  control_.State().SetBusy(busy);
}

// The window's part of the switch. The busy flag is set right after it (TRunState), and the event
// queue does not run in between, so that a second click, a tray click or a tick finds the actions
// disabled and the flag set.
void TfrmMain::ApplyBusy(bool busy, bool pendingError) {
  // Exit is disabled along with the run actions, so a run cannot be left through the menu; the
  // tool button is relabelled Run In Background instead. Explore Destination is not in this list.
  QAction* const guarded[] = {ui_->alNew,       ui_->alEdit,         ui_->alDelete,  ui_->alExit,
                              ui_->alBackup,    ui_->alBackupAll,    ui_->alRestore, ui_->alRestoreDef,
                              ui_->alDuplicate, ui_->alLiveUdtChkNow};
  for (QAction* action : guarded) action->setEnabled(!busy);
  ui_->MainGrid->setEnabled(!busy);
  ui_->SpeedButton3->setEnabled(!busy);
  const QString title = QApplication::applicationDisplayName();
  if (busy) {
    // This line needs logReader_ to be set before the first run starts.
    logReader_->Forget();  // the run's lines take the pane
    menus_.tbtnExit->setText(QStringLiteral("Run In Background"));
    // Both bars are reset to zero so that a new run does not start from the last run's value.
    ui_->ProgressBar1->setValue(0);
    ui_->ProgressBar2->setValue(0);
    ui_->pnlProg->show();
    tray_.SetAnimated(true);
    tray_.SetHint(TrayBusyHint(title));
    return;
  }
  menus_.tbtnExit->setText(QStringLiteral(" Exit "));
  ui_->pnlProg->hide();
  // The pane shows the current set's log once idle (the flag is cleared right after this); a restore
  // without a set keeps its log in view.
  if (HasRows())
    QMetaObject::invokeMethod(
        this, [this] { LoadSetLog(); }, Qt::QueuedConnection);
  tray_.SetAnimated(false);
  if (pendingError && trayMode_) {
    tray_.SetImageIndex(1);
    tray_.SetHint(TrayErrorHint(title));
  } else {
    tray_.SetImageIndex(0);
    tray_.SetHint(TrayStandbyHint(title));
  }
  // The actions that need a current set follow whether there is one (the switch above enabled
  // them all). The busy flag is still set here: it is cleared right after.
  const bool rows = HasRows();
  for (QAction* action :
       {ui_->alEdit, ui_->alDelete, ui_->alBackup, ui_->alExploreDest, ui_->alBackupAll, ui_->alDuplicate}) {
    action->setEnabled(rows);
  }
  // An update answer that arrived during the run is retried as soon as the window is idle.
  if (queuedUpdateAnswer_) updateRetry_.start();
}

void TfrmMain::UpdateSetActions() {
  // The set actions need both a current row and an idle window; an inactive or empty table
  // disables all six.
  const bool enabled = HasRows() && !Busy();
  for (QAction* action :
       {ui_->alEdit, ui_->alDelete, ui_->alBackup, ui_->alExploreDest, ui_->alBackupAll, ui_->alDuplicate}) {
    action->setEnabled(enabled);
  }
  UpdateBalloonActions();
}

void TfrmMain::UpdateQuickTipsAction(bool suppressed) {
  // The caption offers the opposite of the current state: with tips suppressed, the entry reads
  // Show Quick Tips.
  ui_->alQuickTips->setText(suppressed ? QStringLiteral("Show Quick Tips")
                                       : QStringLiteral("Hide Quick Tips"));
  const QString hint = suppressed ? QStringLiteral("Show tips while using the product")
                                  : QStringLiteral("Suppress all quick tips");
  ui_->alQuickTips->setStatusTip(hint);
  ui_->alQuickTips->setToolTip(hint);
}

void TfrmMain::alQuickTipsExecute() {
  // The flag is read fresh from the registry each time, so a change made elsewhere is toggled
  // correctly rather than undone.
  TPreferences preferences(dmodMain_.Registry());
  const bool suppressed = !preferences.SupressTips();
  preferences.SetSupressTips(suppressed);
  UpdateQuickTipsAction(suppressed);
}

// --- Set actions ----------------------------------------------------------------------------------

bool TfrmMain::HasRows() const {
  const TStoreTable& table = dmodMain_.tblBackupSetMain;
  // A table that is not active counts as having no rows, the same as an empty one.
  return table.Active() && !table.IsEmpty();
}

void TfrmMain::alNewExecute() {
  if (Busy()) return;
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  // Append leaves the table in insert state on a new row, which the editor hook is expected to
  // post.
  table.Append();
  if (Hooks.EditBackupSet) {
    Hooks.EditBackupSet(true);
  }
  // An editor that left the new row unposted has given it up.
  if (table.State() == TDataSetState::dsInsert) table.Cancel();
  model_->Refresh();
  // The row count may have changed, so the actions that need a set are updated.
  UpdateSetActions();
}

void TfrmMain::alEditExecute() {
  if (Busy() || !HasRows() || !Hooks.EditBackupSet) return;
  Hooks.EditBackupSet(false);
  // Editing changes no row count, so the actions are not updated; only the model is refreshed.
  model_->Refresh();
}

void TfrmMain::alDeleteExecute() {
  if (Busy() || !HasRows()) return;
  // Only an explicit Yes deletes; No or closing the box keeps the set.
  if (MessageDlg(QString::fromLatin1(kDeleteSetText), TMsgDlgType::mtConfirmation,
                 quorvel::ui::mbYes | quorvel::ui::mbNo, this) != quorvel::ui::mrYes) {
    return;
  }
  dmodMain_.tblBackupSetMain.Delete();
  model_->Refresh();
  UpdateSetActions();
}

void TfrmMain::alDuplicateExecute() {
  if (Busy() || !HasRows()) return;
  // The current set's name fills the question's placeholder.
  const QString name = dmodMain_.tblBackupSetMain.AsString(fld::Name);
  if (MessageDlg(QString::fromLatin1(kDuplicateSetText).arg(name), TMsgDlgType::mtConfirmation,
                 quorvel::ui::mbYes | quorvel::ui::mbNo, this) != quorvel::ui::mrYes) {
    return;
  }
  dmodMain_.DuplicateSet();
  model_->Refresh();
  UpdateSetActions();
}

void TfrmMain::alBackupExecute() {
  if (Busy() || !HasRows()) return;
  control_.Backup();
}

void TfrmMain::alBackupAllExecute() {
  // Backup All also needs at least one row, like a single backup.
  if (Busy() || !HasRows()) return;
  control_.BackupAll();
}

void TfrmMain::alRestoreExecute() {
  if (Busy()) return;
  // Every failed restore leaves its log in view, also one that logged no error line (no file in the
  // archive to restore), which showed no pane. (Without a set the pane would show no set's log.)
  if (control_.Restore() == TRunOutcome::Failed && ui_->pnlLog->isHidden() && HasRows()) ShowLogPanel(true);
}

void TfrmMain::alRestoreDefExecute() {
  if (Busy()) return;
  control_.RestoreWithDefaultProgram();
}

void TfrmMain::alExploreDestExecute() {
  // This has no busy check; it only needs a current set whose backup folder exists in the table.
  if (!HasRows()) return;
  ExploreFolder(dmodMain_.tblBackupSetMain.AsString(fld::BackupFolder));
}

void TfrmMain::ExploreFolder(const QString& folder) {
  quorvel::ui::ExploreFolder(folder);
}
void TfrmMain::OpenFile(const QString& path) {
  quorvel::ui::OpenFileWithDesktop(path);
}

void TfrmMain::RunSetById(int setId) {
  if (Busy()) return;
  // Locate moves the current row to the set with that ID; when no set has it, nothing runs.
  if (!dmodMain_.tblBackupSetMain.Locate(fld::ID, setId)) return;
  // Triggering the action goes through Guard and the action's enabled state, and alBackupExecute
  // checks once more.
  ui_->alBackup->trigger();
}

// --- Screen settings ------------------------------------------------------------------------------

void TfrmMain::LoadScreenSettings() {
  ShowLogPanel(LoadWindowPlace(*this, dmodMain_.Registry()));
}

void TfrmMain::SaveWindowState() {
  // The place is stored only while the window is shown normally, so the stored place is never a
  // minimized or hidden one.
  if (!isVisible() || isMinimized() || trayMode_) return;
  SaveWindowPlace(*this, ui_->pnlLog->isVisible(), dmodMain_.Registry());
  SaveGridLayout(*ui_->MainGrid->horizontalHeader(), dmodMain_.Registry());
}

// --- Showing, hiding, activation ------------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Shows reported by the window system, such as restoring from the task bar, are skipped; only
  // show() runs FormShow.
  if (!event->spontaneous()) Guard([this] { FormShow(); });
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && trayMode_ && !isMinimized() && isVisible()) {
    // Where the tray is a minimized window, restoring it leaves the tray mode.
    trayMode_ = false;
    // Restoring from minimized sends no non-spontaneous show event, so FormShow is called here to
    // disarm the scheduler and reset the tray.
    Guard([this] { FormShow(); });
  } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    Guard([this] { FormActivate(); });
  }
}

bool TfrmMain::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // StatusBarHint: hints go to the first panel of the status bar.
    SetStatusText(static_cast<QStatusTipEvent*>(event)->tip());
    // The event is consumed, so QMainWindow does not also show the tip on its own status bar.
    return true;
  }
  return QMainWindow::event(event);
}

void TfrmMain::FormShow() {
  qCInfo(lcStartup) << "main window shown";
  if (firstShow_) {
    firstShow_ = false;
    // The stored place and log-pane visibility are loaded only on the first show, so later shows
    // keep the current geometry.
    LoadScreenSettings();
  }
  UpdateSetActions();
  tray_.SetImageIndex(0);
  tray_.SetHint(TrayStandbyHint(QApplication::applicationDisplayName()));
  tray_.SetContextMenu(nullptr);
  // The scheduler runs only in tray mode, so a visible window disarms it.
  control_.SetSchedulerArmed(false);
}

void TfrmMain::FormActivate() {
  // The flag blocks the re-entry that the tip or the message box below causes when it takes
  // activation and hands it back.
  if (activating_ || Busy()) return;
  activating_ = true;
  struct TReset {
    bool& flag;
    // The destructor clears the flag on every return and on an exception, so a failed activation
    // does not block later ones.
    ~TReset() { flag = false; }
  } reset{activating_};
  LoadSetLog();
  // The create-a-set tip is offered only while there is no set at all.
  if (HasRows() || !Hooks.ShowTipOnce) return;
  const int answer = Hooks.ShowTipOnce(QString::fromLatin1(kCreateSetTipCaption),
                                       QString::fromLatin1(kCreateSetTipText), QStringLiteral("Tip20"), true);
  // Only OK on the tip leads to the question; a tip that is off, cancelled or closed ends here.
  if (answer != 1) return;
  if (MessageDlg(QString::fromLatin1(kPlugInText), TMsgDlgType::mtConfirmation,
                 quorvel::ui::mbYes | quorvel::ui::mbNo, this) == quorvel::ui::mrYes) {
    // Triggering New goes through Guard and the action's enabled state.
    ui_->alNew->trigger();
  }
}

// --- IRunView -------------------------------------------------------------------------------------

void TfrmMain::SetProgress(int byFile, int byArchive) {
  ui_->ProgressBar1->setValue(byFile);
  ui_->ProgressBar2->setValue(byArchive);
}

void TfrmMain::SetTrayHint(const QString& hint) {
  tray_.SetHint(hint);
}
void TfrmMain::SetStatusText(const QString& text) {
  status_.Panel0->setText(text);
}
QString TfrmMain::StatusText() const {
  return status_.Panel0->text();
}
// A run on a stack of its own hands the thread back to the event loop, which resumes it (TRunFiber);
// a run inside a loop of its own (a question it asks) turns that loop.
void TfrmMain::UiTurn() {
  if (!TRunFiber::Yield()) QCoreApplication::processEvents();
}

// --- Helpers --------------------------------------------------------------------------------------

void TfrmMain::Guard(const std::function<void()>& handler) {
  // Database errors are caught first and show their own message; any other std::exception shows
  // its what() text read as UTF-8; exceptions of other types are not caught here.
  try {
    handler();
  } catch (const EDatabaseError& e) {
    MessageDlg(e.Message(), TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  } catch (const std::exception& e) {
    MessageDlg(QString::fromUtf8(e.what()), TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  }
}
