#include "UfrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QInputDialog>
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
#include "BackupSetTableModel.h"
#include "CheckPrevious.h"
#include "DiskPromptBoxes.h"
#include "GridLayoutSettings.h"
#include "HelpContexts.h"
#include "MainShellRules.h"
#include "UStartup.h"
#include "UdlgAreSchBackups.h"
#include "uiDesktop.h"
#include "uiFileDialogs.h"
#include "uiMessageBox.h"
#include "uiUpdateCheck.h"
#include "ui_UfrmMain.h"

using quorvel::ui::MessageDlg;
using quorvel::ui::TMsgDlgType;

namespace {

constexpr const char* kOptions = "Options";
constexpr const char* kTips = "Tips";

}  // namespace

TfrmMain::TfrmMain(TdmodMain& dmodMain, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      dmodMain_(dmodMain),
      ui_(std::make_unique<Ui::TfrmMain>()),
      control_(dmodMain, *this, *this, *this),
      updateCheck_(std::make_unique<quorvel::ui::TUpdateCheck>()) {
  ui_->setupUi(this);
  setWindowIcon(ProgramIcon());
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  control_.SetAppTitle(QApplication::applicationDisplayName());
  diskPrompts_ = std::make_unique<TDiskPromptBoxes>(this);
  control_.SetDiskPrompts(diskPrompts_.get());

  SetUpImages();
  SetUpGrid();
  SetUpMenus();
  SetUpStatusBar();
  ConnectActions();
  ConnectLogPane();
  ConnectRuns();

  // FormCreate.
  dmodMain_.tblBackupSetMain.First();
  LoadGridLayout(*ui_->MainGrid->horizontalHeader(), dmodMain_.Registry());
  SetApplicationHelpFile(HelpFolder() + QStringLiteral("/index.html"));
  InstallHelpKey(this, kHelpContext);
  startHidden_ = StartHidden(arguments, false);
  SetBusy(false);
  if (!startHidden_) {
    startHidden_ =
        dmodMain_.Registry().ReadBool(QLatin1String(kOptions), QStringLiteral("StartInBackground"), false);
  }
  tray_.SetHint(TrayStandbyHint(QApplication::applicationDisplayName()));
  tray_.Show();
}

TfrmMain::~TfrmMain() {
  control_.SetSchedulerArmed(false);
  dmodMain_.OnCurrentSetChanged = nullptr;
  control_.OnBusyChanged = nullptr;
  control_.Log().OnLineAdded = nullptr;
  control_.Log().OnReset = nullptr;
}

void TfrmMain::Start() {
  if (startHidden_) {
    GoToTray();
  } else {
    show();
  }
}

// --- Set-up ---------------------------------------------------------------------------------------

void TfrmMain::SetUpImages() {
  const auto icon = [this](QStyle::StandardPixmap which) { return style()->standardIcon(which); };
  ui_->alNew->setIcon(icon(QStyle::SP_FileIcon));
  ui_->alEdit->setIcon(icon(QStyle::SP_FileDialogDetailedView));
  ui_->alDelete->setIcon(icon(QStyle::SP_TrashIcon));
  ui_->alBackup->setIcon(icon(QStyle::SP_DialogSaveButton));
  ui_->alLogHide->setIcon(icon(QStyle::SP_TitleBarShadeButton));
  ui_->alLogShow->setIcon(icon(QStyle::SP_TitleBarUnshadeButton));
  ui_->alHelp->setIcon(icon(QStyle::SP_DialogHelpButton));
  ui_->alExit->setIcon(icon(QStyle::SP_DialogCloseButton));
  ui_->alRestore->setIcon(icon(QStyle::SP_DialogOpenButton));
  ui_->SpeedButton1->setIcon(icon(QStyle::SP_FileDialogContentsView));
  ui_->SpeedButton2->setIcon(icon(QStyle::SP_DialogSaveButton));
  ui_->SpeedButton3->setIcon(icon(QStyle::SP_DialogResetButton));
  ui_->SpeedButton4->setIcon(icon(QStyle::SP_TitleBarCloseButton));
}

void TfrmMain::SetUpGrid() {
  model_ = new TBackupSetTableModel(dmodMain_, this);
  model_->OnError = [](const QString& text) { MessageDlg(text, TMsgDlgType::mtError, quorvel::ui::mbOK); };
  QTableView& grid = *ui_->MainGrid;
  grid.setModel(model_);
  grid.verticalHeader()->hide();
  grid.verticalHeader()->setDefaultSectionSize(grid.fontMetrics().height() * 16 / 10 + 4);
  grid.setIconSize(QSize(grid.fontMetrics().height(), grid.fontMetrics().height()));
  QHeaderView& header = *grid.horizontalHeader();
  header.setSectionsClickable(true);
  header.setSectionsMovable(true);
  header.setHighlightSections(false);
  header.setSectionResizeMode(QHeaderView::Interactive);
  header.setStretchLastSection(false);
  header.setStyleSheet(QStringLiteral("QHeaderView::section { background-color: white; }"));
  const int charWidth = grid.fontMetrics().averageCharWidth();
  for (int c = 0; c < TBackupSetTableModel::colCount; ++c) {
    header.resizeSection(c, TBackupSetTableModel::DefaultWidthChars(c) * charWidth + 12);
  }
  connect(&header, &QHeaderView::sectionClicked, this,
          [this](int column) { Guard([this, column] { MainGridTitleButtonClick(column); }); });
  connect(&grid, &QTableView::doubleClicked, this, [this] {
    if (HasRows()) ui_->alEdit->trigger();
  });
  connect(grid.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Guard([this] { MainGridCurrentChanged(); }); });
  // A reset loses the view's current row: follow the cursor again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { CurrentSetChanged(); });
  // Long statuses and folders get the width the other columns leave free.
  using M = TBackupSetTableModel;
  KeepSpareWidthFitted(grid, {M::colStatus, M::colBackupFolder, M::colName});
  dmodMain_.OnCurrentSetChanged = [this] { CurrentSetChanged(); };
}

void TfrmMain::SetUpMenus() {
  PopupMenu1_ = new QMenu(this);
  PopupMenu1_->addAction(ui_->alBackup);
  PopupMenu1_->addAction(ui_->alBackupAll);
  PopupMenu1_->addSeparator();
  PopupMenu1_->addMenu(ui_->mnuRestore);
  if (auto* button = qobject_cast<QToolButton*>(ui_->ToolBar1->widgetForAction(ui_->alBackup))) {
    button->setMenu(PopupMenu1_);
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }

  pmnuExit_ = new QMenu(this);
  pmnuExit_->addAction(ui_->alExit);
  pmnuExit_->addAction(ui_->alRunInBackground);
  tbtnExit_ = new QToolButton(this);
  tbtnExit_->setObjectName(QStringLiteral("tbtnExit"));
  tbtnExit_->setText(QStringLiteral(" Exit "));
  tbtnExit_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  tbtnExit_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbtnExit_->setMenu(pmnuExit_);
  tbtnExit_->setPopupMode(QToolButton::InstantPopup);
  ui_->ToolBar1->addWidget(tbtnExit_);

  pmnuMainGrid_ = new QMenu(this);
  pmnuMainGrid_->addAction(ui_->alExploreDest);
  pmnuMainGrid_->addAction(ui_->alDuplicate);
  pmnuMainGrid_->addSeparator();
  pmnuMainGrid_->addAction(ui_->alBackup);
  pmnuMainGrid_->addAction(ui_->alBackupAll);
  pmnuMainGrid_->addSeparator();
  pmnuMainGrid_->addMenu(ui_->mnuRestore);
  pmnuMainGrid_->addSeparator();
  pmnuMainGrid_->addAction(ui_->alEdit);
  connect(ui_->MainGrid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmnuMainGrid_->popup(ui_->MainGrid->viewport()->mapToGlobal(at)); });

  pmnuTray_ = new QMenu(this);
  pmnuTray_->addAction(ui_->alOpenApp);
  mnuBackup_ = pmnuTray_->addMenu(QStringLiteral("Backup"));
  mnuBackup_->setObjectName(QStringLiteral("mnuBackup"));
  pmnuTray_->addAction(ui_->alBackupAll);
  pmnuTray_->addSeparator();
  pmnuTray_->addAction(ui_->alBalloonTipShow);
  pmnuTray_->addAction(ui_->alBalloonTipHide);
  pmnuTray_->addSeparator();
  pmnuTray_->addAction(ui_->alExit);

  // Opening the Help menu shows the quick-tips entry with its current caption.
  connect(ui_->Help1, &QMenu::aboutToShow, this, [this] {
    UpdateQuickTipsAction(
        dmodMain_.Registry().ReadBool(QLatin1String(kTips), QStringLiteral("SupressTips"), false));
  });
}

void TfrmMain::SetUpStatusBar() {
  statusPanel0_ = new QLabel(this);
  statusPanel0_->setObjectName(QStringLiteral("StatusPanel0"));
  // 500 and 400 pixels wide; narrower only when the window is.
  statusPanel0_->setMinimumWidth(1);
  statusPanel0_->setMaximumWidth(500);
  statusPanel1_ = new QLabel(this);
  statusPanel1_->setObjectName(QStringLiteral("StatusPanel1"));
  statusPanel1_->setMinimumWidth(1);
  statusPanel1_->setMaximumWidth(400);
  ui_->StatusBar1->addWidget(statusPanel0_, 5);
  ui_->StatusBar1->addWidget(statusPanel1_, 4);
}

void TfrmMain::ConnectActions() {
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
  connect(ui_->btnAbort, &QPushButton::clicked, this, [this] { control_.Abort(); });
  connect(&tray_, &TTrayIcon::Clicked, ui_->alOpenApp, &QAction::trigger);
  connect(updateCheck_.get(), &quorvel::ui::TUpdateCheck::UpdateAvailable, this,
          [this](const quorvel::ui::TUpdateInfo& info) {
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
  updateRetry_.setInterval(500);
  connect(&updateRetry_, &QTimer::timeout, this, &TfrmMain::ShowQueuedUpdateAnswer);
}

void TfrmMain::ConnectRuns() {
  control_.OnBusyChanged = [this](bool busy, bool pendingError) { ApplyBusy(busy, pendingError); };
  control_.IsBlocked = [] { return QApplication::activeModalWidget() != nullptr; };
  control_.OnRunError = [this](int, const QString& message) {
    if (!trayMode_) return;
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
  QAction* const guarded[] = {ui_->alNew,       ui_->alEdit,         ui_->alDelete,  ui_->alExit,
                              ui_->alBackup,    ui_->alBackupAll,    ui_->alRestore, ui_->alRestoreDef,
                              ui_->alDuplicate, ui_->alLiveUdtChkNow};
  for (QAction* action : guarded) action->setEnabled(!busy);
  ui_->MainGrid->setEnabled(!busy);
  ui_->SpeedButton3->setEnabled(!busy);
  const QString title = QApplication::applicationDisplayName();
  if (busy) {
    tbtnExit_->setText(QStringLiteral("Run In Background"));
    ui_->ProgressBar1->setValue(0);
    ui_->ProgressBar2->setValue(0);
    ui_->pnlProg->show();
    tray_.SetAnimated(true);
    tray_.SetHint(TrayBusyHint(title));
    return;
  }
  tbtnExit_->setText(QStringLiteral(" Exit "));
  ui_->pnlProg->hide();
  // The pane shows the current set's log once idle (the flag is cleared right after this).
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
  if (queuedUpdateAnswer_) updateRetry_.start();
}

void TfrmMain::UpdateSetActions() {
  const bool enabled = HasRows() && !Busy();
  for (QAction* action :
       {ui_->alEdit, ui_->alDelete, ui_->alBackup, ui_->alExploreDest, ui_->alBackupAll, ui_->alDuplicate}) {
    action->setEnabled(enabled);
  }
  UpdateBalloonActions();
}

void TfrmMain::UpdateBalloonActions() {
  const bool show =
      dmodMain_.Registry().ReadBool(QLatin1String(kOptions), QStringLiteral("ShowBallonTips"), true);
  ui_->alBalloonTipHide->setVisible(show);
  ui_->alBalloonTipShow->setVisible(!show);
}

void TfrmMain::UpdateQuickTipsAction(bool suppressed) {
  ui_->alQuickTips->setText(suppressed ? QStringLiteral("Show Quick Tips")
                                       : QStringLiteral("Hide Quick Tips"));
  const QString hint = suppressed ? QStringLiteral("Show tips while using the product")
                                  : QStringLiteral("Suppress all quick tips");
  ui_->alQuickTips->setStatusTip(hint);
  ui_->alQuickTips->setToolTip(hint);
}

void TfrmMain::alQuickTipsExecute() {
  auto& registry = dmodMain_.Registry();
  const bool suppressed = !registry.ReadBool(QLatin1String(kTips), QStringLiteral("SupressTips"), false);
  registry.WriteBool(QLatin1String(kTips), QStringLiteral("SupressTips"), suppressed);
  UpdateQuickTipsAction(suppressed);
}

void TfrmMain::SetBalloonTips(bool show) {
  dmodMain_.Registry().WriteBool(QLatin1String(kOptions), QStringLiteral("ShowBallonTips"), show);
  UpdateBalloonActions();
}

// --- Set actions ----------------------------------------------------------------------------------

bool TfrmMain::HasRows() const {
  const TStoreTable& table = dmodMain_.tblBackupSetMain;
  return table.Active() && !table.IsEmpty();
}

void TfrmMain::alNewExecute() {
  if (Busy()) return;
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  table.Append();
  if (Hooks.EditBackupSet) {
    Hooks.EditBackupSet(true);
  }
  // An editor that left the new row unposted has given it up.
  if (table.State() == TDataSetState::dsInsert) table.Cancel();
  model_->Refresh();
  UpdateSetActions();
}

void TfrmMain::alEditExecute() {
  if (Busy() || !HasRows() || !Hooks.EditBackupSet) return;
  Hooks.EditBackupSet(false);
  model_->Refresh();
}

void TfrmMain::alDeleteExecute() {
  if (Busy() || !HasRows()) return;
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
  const QString name = dmodMain_.tblBackupSetMain.AsString(QStringLiteral("Name"));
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
  if (Busy() || !HasRows()) return;
  control_.BackupAll();
}

void TfrmMain::alRestoreExecute() {
  if (Busy()) return;
  control_.Restore();
}

void TfrmMain::alRestoreDefExecute() {
  if (Busy()) return;
  control_.RestoreWithDefaultProgram();
}

void TfrmMain::alExploreDestExecute() {
  if (!HasRows()) return;
  ExploreFolder(dmodMain_.tblBackupSetMain.AsString(QStringLiteral("BackupFolder")));
}

void TfrmMain::ExploreFolder(const QString& folder) {
  quorvel::ui::ExploreFolder(folder);
}
void TfrmMain::OpenFile(const QString& path) {
  quorvel::ui::OpenFileWithDesktop(path);
}

void TfrmMain::RunSetById(int setId) {
  if (Busy()) return;
  if (!dmodMain_.tblBackupSetMain.Locate(QStringLiteral("ID"), setId)) return;
  ui_->alBackup->trigger();
}

// --- Grid -----------------------------------------------------------------------------------------

void TfrmMain::MainGridTitleButtonClick(int column) {
  if (Busy()) return;
  model_->SortBy(TBackupSetTableModel::FieldOf(column));
}

void TfrmMain::MainGridCurrentChanged() {
  if (followingCursor_) return;
  const QModelIndex current = ui_->MainGrid->currentIndex();
  if (!current.isValid()) return;
  TStoreTable& table = dmodMain_.tblBackupSetMain;
  if (table.RecNo() != current.row() + 1) table.SetRecNo(current.row() + 1);
}

// The data module's cursor moved or its row changed: the grid follows, and the log shows the set.
void TfrmMain::CurrentSetChanged() {
  if (followingCursor_) return;
  followingCursor_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{followingCursor_};
  model_->Refresh();
  const int row = dmodMain_.tblBackupSetMain.RecNo() - 1;
  QTableView& grid = *ui_->MainGrid;
  if (row >= 0 && row < model_->rowCount()) {
    if (grid.currentIndex().row() != row) {
      grid.selectionModel()->setCurrentIndex(
          model_->index(row, grid.currentIndex().isValid() ? grid.currentIndex().column() : 1),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  }
  LoadSetLog();
}

// --- Exit -----------------------------------------------------------------------------------------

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

// --- Screen settings ------------------------------------------------------------------------------

void TfrmMain::LoadScreenSettings() {
  // The position is the client area's, as saved: the window manager adds its frame around it, so
  // the window opens where it was closed, start after start.
  const auto& registry = dmodMain_.Registry();
  const QString screen = QStringLiteral("Screen");
  const QRect client = geometry();
  const int top = registry.ReadInteger(screen, QStringLiteral("ScreenTop"), client.y());
  const int left = registry.ReadInteger(screen, QStringLiteral("ScreenLeft"), client.x());
  const int width = registry.ReadInteger(screen, QStringLiteral("ScreenWidth"), client.width());
  const int height = registry.ReadInteger(screen, QStringLiteral("ScreenHeight"), client.height());
  setGeometry(left, top, width > 100 ? width : client.width(), height > 100 ? height : client.height());
  ShowLogPanel(registry.ReadBool(screen, QStringLiteral("ShowLogWindow"), false));
}

void TfrmMain::SaveWindowState() {
  if (!isVisible() || isMinimized() || trayMode_) return;
  auto& registry = dmodMain_.Registry();
  const QString screen = QStringLiteral("Screen");
  const QRect client = geometry();
  registry.WriteInteger(screen, QStringLiteral("ScreenTop"), client.y());
  registry.WriteInteger(screen, QStringLiteral("ScreenLeft"), client.x());
  registry.WriteInteger(screen, QStringLiteral("ScreenWidth"), client.width());
  registry.WriteInteger(screen, QStringLiteral("ScreenHeight"), client.height());
  registry.WriteBool(screen, QStringLiteral("ShowLogWindow"), ui_->pnlLog->isVisible());
  SaveGridLayout(*ui_->MainGrid->horizontalHeader(), registry);
}

// --- Showing, hiding, activation ------------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) Guard([this] { FormShow(); });
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && trayMode_ && !isMinimized() && isVisible()) {
    // Where the tray is a minimized window, restoring it leaves the tray mode.
    trayMode_ = false;
    Guard([this] { FormShow(); });
  } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    Guard([this] { FormActivate(); });
  }
}

bool TfrmMain::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // StatusBarHint: hints go to the first panel of the status bar.
    SetStatusText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void TfrmMain::FormShow() {
  qCInfo(lcStartup) << "main window shown";
  if (firstShow_) {
    firstShow_ = false;
    LoadScreenSettings();
  }
  UpdateSetActions();
  tray_.SetImageIndex(0);
  tray_.SetHint(TrayStandbyHint(QApplication::applicationDisplayName()));
  tray_.SetContextMenu(nullptr);
  control_.SetSchedulerArmed(false);
}

void TfrmMain::GoToTray() {
  trayMode_ = true;
  if (TTrayIcon::Available()) {
    qCInfo(lcStartup) << "main window hidden in the notification area";
    hide();
  } else {
    qCInfo(lcStartup) << "main window minimized: the desktop has no notification area";
    showMinimized();
  }
  FormHide();
}

void TfrmMain::RestoreAndRaise() {
  qCInfo(lcStartup) << "restoring the main window";
  OpenApp();
}

void TfrmMain::OpenApp() {
  trayMode_ = false;
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
  FormShow();
}

void TfrmMain::FormHide() {
  tray_.Show();
  const QString title = QApplication::applicationDisplayName();
  if (dmodMain_.Registry().ReadBool(QLatin1String(kOptions), QStringLiteral("ShowBallonTips"), true)) {
    tray_.ShowBalloon(BalloonTitle(title), BalloonText(title));
  }
  tray_.SetContextMenu(pmnuTray_);
  RebuildTrayBackupMenu();
  control_.SetSchedulerArmed(true);
}

void TfrmMain::RebuildTrayBackupMenu() {
  mnuBackup_->clear();
  constexpr int kMaxItems = 11;
  TStoreTable& sets = dmodMain_.tblBackupSetMain2;
  if (!sets.Active()) return;
  sets.Refresh();
  for (sets.First(); !sets.Eof() && mnuBackup_->actions().size() < kMaxItems; sets.Next()) {
    const int id = sets.AsInteger(QStringLiteral("ID"));
    QAction* item = mnuBackup_->addAction(sets.AsString(QStringLiteral("Name")));
    item->setData(id);
    // PopupHandler.
    connect(item, &QAction::triggered, this, [this, id] { Guard([this, id] { RunSetById(id); }); });
  }
}

void TfrmMain::FormActivate() {
  if (activating_ || Busy()) return;
  activating_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{activating_};
  ui_->memoRLog->setAcceptRichText(true);
  LoadSetLog();
  if (HasRows() || !Hooks.ShowTipOnce) return;
  const int answer = Hooks.ShowTipOnce(
      QStringLiteral("Create A New Backup Set"),
      QStringLiteral(
          "To start, you need to create a backup set. A backup set contains details of the files and "
          "folders you want to backup and where you want to backup to. Do you want to create a backup "
          "set now ?"),
      QStringLiteral("Tip20"), true);
  if (answer != 1) return;
  if (MessageDlg(QString::fromLatin1(kPlugInText), TMsgDlgType::mtConfirmation,
                 quorvel::ui::mbYes | quorvel::ui::mbNo, this) == quorvel::ui::mrYes) {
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
  statusPanel0_->setText(text);
}
QString TfrmMain::StatusText() const {
  return statusPanel0_->text();
}
void TfrmMain::UiTurn() {
  QCoreApplication::processEvents();
}

// --- Helpers --------------------------------------------------------------------------------------

// --- IRestoreDialogs ------------------------------------------------------------------------------

bool TfrmMain::AskArchiveFile(const QString& initialDir, QString& archive) {
  archive = quorvel::ui::GetOpenFileName(this, QStringLiteral("Select the backup archieve to restore"),
                                         initialDir, QStringLiteral("Zip Archieves (*.zip)"));
  return !archive.isEmpty();
}

bool TfrmMain::AskExtractFolder(QString& folder, bool& openAfter, const QString& archive) {
  if (Hooks.AskExtractFolder) return Hooks.AskExtractFolder(folder, openAfter, archive);
  const QString chosen = quorvel::ui::GetExistingFolder(this, QStringLiteral("Extract To"), folder);
  if (chosen.isEmpty()) return false;
  folder = chosen;
  return true;
}

bool TfrmMain::AskPassword(const QString& caption, const QString& prompt, QString& password) {
  if (Hooks.AskPassword) return Hooks.AskPassword(caption, prompt, password);
  bool ok = false;
  const QString typed = QInputDialog::getText(this, caption, prompt, QLineEdit::Password, QString(), &ok);
  if (ok) password = typed;
  return ok;
}

void TfrmMain::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const EDatabaseError& e) {
    MessageDlg(e.Message(), TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  } catch (const std::exception& e) {
    MessageDlg(QString::fromUtf8(e.what()), TMsgDlgType::mtError, quorvel::ui::mbOK, this);
  }
}
