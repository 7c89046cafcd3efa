// The main window's fixed parts, made once when the window is created: the pictures of its actions
// and log buttons, its menus (the Backup button's drop-down, the Exit tool button with its menu, the
// grid's context menu and the notification-area menu with its "Backup" submenu of sets) and the two
// panels of its status bar.
#pragma once

#include <functional>

class QLabel;
class QMainWindow;
class QMenu;
class QToolButton;
class TStoreTable;

namespace Ui {
class TfrmMain;
}

struct TMainMenus {
  QMenu* PopupMenu1 = nullptr;    // the Backup button's drop-down
  QMenu* pmnuExit = nullptr;      // the Exit tool button's menu
  QMenu* pmnuMainGrid = nullptr;  // the grid's context menu
  QMenu* pmnuTray = nullptr;      // the notification area's menu
  QMenu* mnuBackup = nullptr;     // its submenu of sets
  QToolButton* tbtnExit = nullptr;
};

struct TStatusPanels {
  QLabel* Panel0 = nullptr;  // hints and run results
  QLabel* Panel1 = nullptr;  // stays empty
};

void SetActionImages(Ui::TfrmMain& ui, const QMainWindow& window);
TMainMenus BuildMainMenus(Ui::TfrmMain& ui, QMainWindow& window);
TStatusPanels BuildStatusPanels(Ui::TfrmMain& ui, QMainWindow& window);

// Refills the "Backup" submenu: the sets of the cursor (the scheduler's, ordered by next due moment),
// at most 11 of them; a click on one runs that set.
void FillSetMenu(QMenu& menu, TStoreTable& sets, const std::function<void(int setId)>& run);
