/*
 * Builds the main window's fixed parts once. SetActionImages gives actions and speed buttons
 * standard style icons. BuildMainMenus creates menus parented to the window and hooks them to the
 * Backup tool button, a new Exit tool button, the grid's context-menu request and the
 * notification-area menu. BuildStatusPanels adds two labels to the status bar. The returned
 * structs only point at these window-owned objects; FillSetMenu later refills the empty "Backup"
 * submenu from a cursor of sets.
 */
#include "MainWindowParts.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "BackupSetColumns.h"
#include "StoreTable.h"
#include "ui_UfrmMain.h"

void SetActionImages(Ui::TfrmMain& ui, const QMainWindow& window) {
  // Icons come from the window's current style, so they follow the platform look.
  const auto icon = [&window](QStyle::StandardPixmap which) { return window.style()->standardIcon(which); };
  ui.alNew->setIcon(icon(QStyle::SP_FileIcon));
  ui.alEdit->setIcon(icon(QStyle::SP_FileDialogDetailedView));
  ui.alDelete->setIcon(icon(QStyle::SP_TrashIcon));
  ui.alBackup->setIcon(icon(QStyle::SP_DialogSaveButton));
  ui.alLogHide->setIcon(icon(QStyle::SP_TitleBarShadeButton));
  ui.alLogShow->setIcon(icon(QStyle::SP_TitleBarUnshadeButton));
  ui.alHelp->setIcon(icon(QStyle::SP_DialogHelpButton));
  ui.alExit->setIcon(icon(QStyle::SP_DialogCloseButton));
  ui.alRestore->setIcon(icon(QStyle::SP_DialogOpenButton));
  ui.SpeedButton1->setIcon(icon(QStyle::SP_FileDialogContentsView));
  ui.SpeedButton2->setIcon(icon(QStyle::SP_DialogSaveButton));
  ui.SpeedButton3->setIcon(icon(QStyle::SP_DialogResetButton));
  ui.SpeedButton4->setIcon(icon(QStyle::SP_TitleBarCloseButton));
}

TMainMenus BuildMainMenus(Ui::TfrmMain& ui, QMainWindow& window) {
  TMainMenus m;
  m.PopupMenu1 = new QMenu(&window);
  // The same QAction goes into several menus, so they share its enabled state and its handler.
  m.PopupMenu1->addAction(ui.alBackup);
  m.PopupMenu1->addAction(ui.alBackupAll);
  m.PopupMenu1->addSeparator();
  m.PopupMenu1->addMenu(ui.mnuRestore);
  // The drop-down is attached only when the toolbar shows alBackup as a QToolButton; otherwise the
  // menu exists but no button opens it.
  if (auto* button = qobject_cast<QToolButton*>(ui.ToolBar1->widgetForAction(ui.alBackup))) {
    button->setMenu(m.PopupMenu1);
    // With this mode a click on the button runs alBackup and only the arrow opens the menu; the
    // Exit button below opens its menu on any click.
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }

  m.pmnuExit = new QMenu(&window);
  m.pmnuExit->addAction(ui.alExit);
  m.pmnuExit->addAction(ui.alRunInBackground);
  m.tbtnExit = new QToolButton(&window);
  m.tbtnExit->setObjectName(QStringLiteral("tbtnExit"));
  m.tbtnExit->setText(QStringLiteral(" Exit "));
  m.tbtnExit->setIcon(window.style()->standardIcon(QStyle::SP_DialogCloseButton));
  m.tbtnExit->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m.tbtnExit->setMenu(m.pmnuExit);
  m.tbtnExit->setPopupMode(QToolButton::InstantPopup);
  ui.ToolBar1->addWidget(m.tbtnExit);

  m.pmnuMainGrid = new QMenu(&window);
  m.pmnuMainGrid->addAction(ui.alExploreDest);
  m.pmnuMainGrid->addAction(ui.alDuplicate);
  m.pmnuMainGrid->addSeparator();
  m.pmnuMainGrid->addAction(ui.alBackup);
  m.pmnuMainGrid->addAction(ui.alBackupAll);
  m.pmnuMainGrid->addSeparator();
  m.pmnuMainGrid->addMenu(ui.mnuRestore);
  m.pmnuMainGrid->addSeparator();
  m.pmnuMainGrid->addAction(ui.alEdit);
  QTableView* grid = ui.MainGrid;
  QMenu* gridMenu = m.pmnuMainGrid;
  // For a scroll area the requested position is in viewport coordinates, hence the viewport's
  // mapping; the menu is the receiver, so the connection ends with it.
  QObject::connect(grid, &QWidget::customContextMenuRequested, gridMenu, [grid, gridMenu](const QPoint& at) {
    gridMenu->popup(grid->viewport()->mapToGlobal(at));
  });

  m.pmnuTray = new QMenu(&window);
  m.pmnuTray->addAction(ui.alOpenApp);
  // The submenu starts empty; FillSetMenu gives it its items.
  m.mnuBackup = m.pmnuTray->addMenu(QStringLiteral("Backup"));
  m.mnuBackup->setObjectName(QStringLiteral("mnuBackup"));
  m.pmnuTray->addAction(ui.alBackupAll);
  m.pmnuTray->addSeparator();
  m.pmnuTray->addAction(ui.alBalloonTipShow);
  m.pmnuTray->addAction(ui.alBalloonTipHide);
  m.pmnuTray->addSeparator();
  m.pmnuTray->addAction(ui.alExit);
  return m;
}

TStatusPanels BuildStatusPanels(Ui::TfrmMain& ui, QMainWindow& window) {
  TStatusPanels p;
  p.Panel0 = new QLabel(&window);
  p.Panel0->setObjectName(QStringLiteral("StatusPanel0"));
  // 500 and 400 pixels wide; narrower only when the window is.
  p.Panel0->setMinimumWidth(1);
  p.Panel0->setMaximumWidth(500);
  p.Panel1 = new QLabel(&window);
  p.Panel1->setObjectName(QStringLiteral("StatusPanel1"));
  p.Panel1->setMinimumWidth(1);
  p.Panel1->setMaximumWidth(400);
  ui.StatusBar1->addWidget(p.Panel0, 5);
  ui.StatusBar1->addWidget(p.Panel1, 4);
  return p;
}

void FillSetMenu(QMenu& menu, TStoreTable& sets, const std::function<void(int setId)>& run) {
  // Clearing comes first, so an inactive cursor leaves the submenu empty rather than stale;
  // actions the menu made for itself are deleted, their connections with them.
  menu.clear();
  constexpr int kMaxItems = 11;
  if (!sets.Active()) return;
  sets.Refresh();
  // The cap counts the items added since the clear, so at most 11 sets appear, in the cursor's
  // order.
  for (sets.First(); !sets.Eof() && menu.actions().size() < kMaxItems; sets.Next()) {
    const int id = sets.AsInteger(fld::ID);
    QAction* item = menu.addAction(sets.AsString(fld::Name));
    item->setData(id);
    // PopupHandler.
    QObject::connect(item, &QAction::triggered, &menu, [run, id] { run(id); });
  }
}
