// The main window's face in the notification area: going to the tray and back, the balloon and the
// tray's menu of sets, and the balloon-tip actions.
#include <QApplication>

#include "CheckPrevious.h"
#include "MainShellRules.h"
#include "Preferences.h"
#include "UfrmMain.h"
#include "ui_UfrmMain.h"

void TfrmMain::GoToTray() {
  // While trayMode_ is set, exit and close skip counting scheduled sets.
  trayMode_ = true;
  if (TTrayIcon::Available()) {
    qCInfo(lcStartup) << "main window hidden in the notification area";
    hide();
  } else {
    // Without a notification area, the window is minimized so that it can still be reached;
    // OpenApp then restores it with showNormal.
    qCInfo(lcStartup) << "main window minimized: the desktop has no notification area";
    showMinimized();
  }
  FormHide();
}

void TfrmMain::RestoreAndRaise() {
  qCInfo(lcStartup) << "restoring the main window";
  // OpenApp runs under Guard.
  Guard([this] { OpenApp(); });
}

void TfrmMain::OpenApp() {
  // Clearing trayMode_ makes exit and close ask about scheduled sets again.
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
  if (TPreferences(dmodMain_.Registry()).ShowBallonTips()) {
    tray_.ShowBalloon(BalloonTitle(title), BalloonText(title));
  }
  tray_.SetContextMenu(menus_.pmnuTray);
  // The tray's menu of sets is filled again from tblBackupSetMain2 each time; choosing an item
  // runs that set by its id.
  FillSetMenu(*menus_.mnuBackup, dmodMain_.tblBackupSetMain2,
              [this](int id) { Guard([this, id] { RunSetById(id); }); });
  // The scheduler runs while the window is in the tray; EndProgram disarms it.
  control_.SetSchedulerArmed(true);
}

void TfrmMain::UpdateBalloonActions() {
  const bool show = TPreferences(dmodMain_.Registry()).ShowBallonTips();
  ui_->alBalloonTipHide->setVisible(show);
  // Only one of the two balloon actions is visible at a time.
  ui_->alBalloonTipShow->setVisible(!show);
}

void TfrmMain::SetBalloonTips(bool show) {
  TPreferences(dmodMain_.Registry()).SetShowBallonTips(show);
  UpdateBalloonActions();
}
