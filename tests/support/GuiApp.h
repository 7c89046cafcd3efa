// The application object of the in-process widget tests, made on first use (the tests run with
// QT_QPA_PLATFORM=offscreen) and ended after the last test, before the process's own clean-up; and
// a wait that lets its event loop run until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>

#include "TempFolder.h"

inline std::unique_ptr<QApplication>& GuiAppHolder() {
  static std::unique_ptr<QApplication> app;
  return app;
}

class GuiAppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { GuiAppHolder().reset(); }
};

inline QApplication& GuiApp() {
  static int argc = 1;
  static char name[] = "quorvel-gui-tests";
  static char* argv[] = {name, nullptr};
  if (!GuiAppHolder()) {
    // Without XDG_RUNTIME_DIR Qt makes a runtime folder in the system's temporary folder that
    // outlives the tests; the test program gives it a private one of its own, removed at its end.
    static ScopedTempFolder runtime;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Str()));
    GuiAppHolder() = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);  // owned by the test framework
  }
  return *GuiAppHolder();
}

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// A first base class for fixtures whose members are Qt objects: the application object exists
// before they are made.
struct WithGuiApp {
  WithGuiApp() { GuiApp(); }
};
