// The main window. For now it only carries the program's title and answers a later start's request
// to come forward; the grid of backup sets, the log and the actions are still to come.
#pragma once

#include <QMainWindow>

#include "UdmodMain.h"

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(TdmodMain& dmodMain, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Shows the window again when it is minimized or hidden, and brings it to the front.
  void RestoreAndRaise();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TdmodMain& dmodMain_;
};
