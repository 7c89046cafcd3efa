// Whether an activation of the main window is one the user made: the first one after start-up, or
// a return to the program from another one. Closing one of the program's own dialogs (the first-run
// tip itself, the editor) also activates the main window, but the program never stopped being the
// active one then, so the window's first-run tip is not shown again for it.
#pragma once

#include <QObject>

class TActivationTipGate : public QObject {
  Q_OBJECT

 public:
  // Follows the application's active state from now on.
  explicit TActivationTipGate(QObject* parent = nullptr);

  // True once per activation by the user; False while the program has stayed active since the
  // last True.
  bool TakeActivation();

  void OnApplicationStateChanged(Qt::ApplicationState state);

 private:
  bool armed_ = true;
};
