// The application object of the core tests that need an event loop (timers, waits for the secret
// store), made on first use and ended after the last test, before the process's own clean-up has
// taken away what its destructor still needs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

inline std::unique_ptr<QCoreApplication>& CoreAppHolder() {
  static std::unique_ptr<QCoreApplication> app;
  return app;
}

class CoreAppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { CoreAppHolder().reset(); }
};

inline void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "app-core-tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() != nullptr) return;
  CoreAppHolder() = std::make_unique<QCoreApplication>(argc, argv);
  ::testing::AddGlobalTestEnvironment(new CoreAppEnvironment);  // owned by the test framework
}
