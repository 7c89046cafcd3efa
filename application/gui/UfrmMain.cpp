#include "UfrmMain.h"

#include <QApplication>
#include <QCloseEvent>

#include "CheckPrevious.h"

TfrmMain::TfrmMain(TdmodMain& dmodMain, QWidget* parent) : QMainWindow(parent), dmodMain_(dmodMain) {
  setWindowTitle(QApplication::applicationDisplayName());
  resize(800, 500);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::RestoreAndRaise() {
  qCInfo(lcStartup) << "restoring the main window";
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  event->accept();
  QApplication::quit();
}
