#include "ActivationTipGate.h"

#include <QGuiApplication>

TActivationTipGate::TActivationTipGate(QObject* parent) : QObject(parent) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &TActivationTipGate::OnApplicationStateChanged);
}

bool TActivationTipGate::TakeActivation() {
  const bool armed = armed_;
  armed_ = false;
  return armed;
}

void TActivationTipGate::OnApplicationStateChanged(Qt::ApplicationState state) {
  // Another program (or none) has the user's attention: the next activation is a return.
  if (state != Qt::ApplicationActive) armed_ = true;
}
