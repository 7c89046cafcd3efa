// The main window and the program's face in the notification area: the grid of backup sets, the
// log pane, the tool bar and menus with every action, the progress panel with Abort, the
// notification-area icon with its menu, the 15-second scheduler timer and the busy/idle switch that
// guards every run.
//
// The window is thin: the runs, the schedule walk and the decisions on exit and start-up live in
// the core; the grid's model and layout, the tray icon and the pictures are small helpers beside
// it. Dialogs of other windows are reached through TDialogHooks, so that tests answer them and the
// backup-set editor's task wires its own.
//
// "Hidden" is the tray mode: the window is hidden behind the notification-area icon, or minimized
// where the desktop has no notification area; the scheduler runs only then.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "MainWindowParts.h"
#include "RestoreDialogBoxes.h"
#include "RunBase.h"
#include "RunControl.h"
#include "RunHost.h"
#include "RunLog.h"
#include "RunState.h"
#include "ScheduleWalk.h"
#include "StoredLogReader.h"
#include "TrayIcon.h"
#include "UdmodMain.h"
#include "uiUpdateInfo.h"

class QDialog;
class QMenu;
class QPrinter;
class QTextDocument;
class QToolButton;
class QLabel;
class TBackupSetTableModel;
class TMainGrid;
class TLogView;
class TLogPrintJob;

namespace quorvel::ui {
class TUpdateCheck;
}
namespace Ui {
class TfrmMain;
}

class TfrmMain : public QMainWindow, public IRunView, public IDesktopShell {
  Q_OBJECT

 public:
  // Windows of other parts of the program, opened by this window's actions.
  struct TDialogHooks {
    // The backup-set editor on the current row (a new, appended row for New), modal; returns its
    // modal result. Unset: New gives the new row up again.
    std::function<int(bool newSet)> EditBackupSet;
    std::function<void()> ShowOptions;
    std::function<void()> ShowAbout;
    // The quick tip of that identifier; returns 1 when the user pressed its OK button, 0 when the
    // tip is switched off or was closed otherwise.
    std::function<int(const QString& caption, const QString& text, const QString& tipId, bool showOk)>
        ShowTipOnce;
    // The update notice with the announcement as plain text; returns 1 for "Download Now".
    std::function<int(const QString& message)> ShowUpdateNotice;
    // The extract-to dialog of a restore: the folder (preset) and "Open folder after extracting";
    // False when cancelled. Unset: a folder picker.
    std::function<bool(QString& folder, bool& openAfter, const QString& archive)> AskExtractFolder;
    // The password prompt of a restore; False when cancelled. Unset: a masked line input.
    std::function<bool(const QString& caption, const QString& prompt, QString& password)> AskPassword;
    // The question of Exit Completely while sets are scheduled (6, 7 or 2).
    std::function<int(const QString& text)> AskScheduledExit;
    // Ends the program's event loop (tests record it instead).
    std::function<void()> Quit;
  };

  static constexpr int kHelpContext = 2;
  static constexpr int kTimerIntervalMs = TRunControl::kTickMs;
  // The date of this version, against which the update check compares.
  static constexpr const char* kVersionDate = "09/17/2008";
  static constexpr const char* kUpdateInfoAddress = "https://www.morlaine.com/update/quorvel/quorvel.inf";
  static constexpr const char* kSupportAddress = "https://www.morlaine.com/support.htm";

  // FormCreate: `arguments` is the command line with the program path first.
  TfrmMain(TdmodMain& dmodMain, const QStringList& arguments, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Shows the window, or goes straight to the notification area when it starts hidden.
  void Start();
  bool StartsHidden() const { return startHidden_; }

  TDialogHooks Hooks;
  // The update information file's address (tests point it at their own server).
  QString UpdateInfoAddress = QString::fromLatin1(kUpdateInfoAddress);

  // --- Operations of the main window -----------------------------------------------------------
  void SetBusy(bool busy);
  bool Busy() const { return control_.Busy(); }
  void UpdateSetActions();
  void UpdateBalloonActions();
  void UpdateQuickTipsAction(bool suppressed);
  void ShowLogPanel(bool visible) override;
  void SaveWindowState();
  // Ends the program; `failure`, when given, is why the database could not be read on the way.
  void ExitProgram(const QString& failure = {});
  void ExploreFolder(const QString& folder) override;
  void OpenFile(const QString& path) override;
  void RunSetById(int setId);
  int AskScheduledExit(const QString& text);
  void LoadSetLog();
  // alRunInBackground and alOpenApp.
  void GoToTray();
  void OpenApp();
  bool Hidden() const { return trayMode_; }
  // Both log actions and every run call these; the Clear Log button asks first.
  void ClearLog();
  void SaveLogAs(const QString& fileName);
  // Prints the log on the printer (a PDF file works too) beside the window's thread, with a window of
  // progress and Cancel; nothing while a print goes on.
  void PrintLog(std::unique_ptr<QPrinter> printer);
  bool Printing() const;

  // A later start of the program asks this one to come forward.
  void RestoreAndRaise();

  // --- IRunView ---------------------------------------------------------------------------------
  void SetProgress(int byFile, int byArchive) override;
  void SetTrayHint(const QString& hint) override;
  void SetStatusText(const QString& text) override;
  void UiTurn() override;

  // --- For tests and the start-up wiring --------------------------------------------------------
  Ui::TfrmMain& Form() { return *ui_; }
  TTrayIcon& Tray() { return tray_; }
  QTimer& Timer() { return control_.Timer(); }
  TRunState& RunState() { return control_.State(); }
  TRunLog& RunLog() { return control_.Log(); }
  TRunControl& Control() { return control_; }
  TBackupSetTableModel& GridModel() { return *model_; }
  TScheduleWalk& ScheduleWalk() { return control_.Walk(); }
  QMenu* TrayMenu() const { return menus_.pmnuTray; }
  QMenu* TrayBackupMenu() const { return menus_.mnuBackup; }
  QToolButton* ExitButton() const { return menus_.tbtnExit; }
  QString StatusText() const;
  quorvel::ui::TUpdateCheck& UpdateCheck() { return *updateCheck_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Form events.
  void FormShow();
  void FormHide();
  void FormActivate();
  void ApplyBusy(bool busy, bool pendingError);
  // A set's stored log, read beside the window's thread, comes to the pane.
  void ShowStoredLog(TStoredLogReader::TRead& read);
  // Ends the event loop (the scheduler first); the window then closes without a question. Whatever
  // fails on the way does not keep the program running: the failure and what could not be saved
  // are said first.
  void EndProgram(const QString& failure = {});
  // The number of scheduled sets that the exit question names; 0, with the store's error in
  // `failure`, when the database cannot be read.
  int ScheduledSetsForExit(QString& failure);

  // Set-up in small steps.
  void SetUpImages();
  void SetUpMenus();
  void SetUpStatusBar();
  void ConnectActions();
  void ConnectLogPane();
  void ConnectRuns();
  void LoadScreenSettings();

  // Action handlers.
  void alNewExecute();
  void alEditExecute();
  void alDeleteExecute();
  void alDuplicateExecute();
  void alBackupExecute();
  void alBackupAllExecute();
  void alRestoreExecute();
  void alRestoreDefExecute();
  void alExploreDestExecute();
  void alExitExecute();
  void alQuickTipsExecute();
  void SetBalloonTips(bool show);
  void alLiveUdtChkNowExecute();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();

  // The update check's answers wait until the window is idle and no dialog is open.
  void QueueUpdateAnswer(std::function<void()> answer);
  void ShowQueuedUpdateAnswer();
  void AutoUpgraderBeginUpgrade(const quorvel::ui::TUpdateInfo& info);

  // Runs a handler; an exception becomes a message box.
  void Guard(const std::function<void()>& handler);
  bool HasRows() const;

  TdmodMain& dmodMain_;
  std::unique_ptr<Ui::TfrmMain> ui_;
  TMainGrid* grid_ = nullptr;  // owned by the grid widget
  TBackupSetTableModel* model_ = nullptr;
  QPointer<QDialog> logWindow_;             // the log's window while it is open
  QPointer<TLogView> logWindowView_;        // its view
  TStoredLogReader* logReader_ = nullptr;   // owned by the window
  std::unique_ptr<TLogPrintJob> printJob_;  // the last print
  TRestoreDialogBoxes restoreDialogs_;
  TRunControl control_;
  std::unique_ptr<IDiskPrompts> diskPrompts_;
  TTrayIcon tray_;
  std::unique_ptr<quorvel::ui::TUpdateCheck> updateCheck_;
  std::function<void()> queuedUpdateAnswer_;
  QTimer updateRetry_;

  TMainMenus menus_;
  TStatusPanels status_;

  bool firstShow_ = true;
  bool startHidden_ = false;
  bool trayMode_ = false;
  bool activating_ = false;
  bool exiting_ = false;  // the program ends: a close is no longer a question
};
