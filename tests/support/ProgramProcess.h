// Running the built program from a test: the environment that keeps it inside the test's temporary
// folder and answers its dialogs, and waiting for what it logs.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace quorvel::test {

// The program's environment: home, runtime, data and settings folders below root (data in
// dataHome), the given Qt platform, dialogs answered and start-up logged.
inline QProcessEnvironment ProgramEnvironment(const QString& root, const QString& runtime,
                                              const QString& dataHome, const QString& platform) {
  QProcessEnvironment env;
  env.insert("PATH", qEnvironmentVariable("PATH"));
  env.insert("HOME", root + "/home");
  env.insert("XDG_RUNTIME_DIR", runtime);
  env.insert("XDG_DATA_HOME", dataHome);
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("QT_QPA_PLATFORM", platform);
  env.insert("QUORVEL_TEST_ANSWER_DIALOGS", "1");
  env.insert("QT_LOGGING_RULES", "quorvel.startup.info=true");
  return env;
}

// Waits until the process has written `text` to its standard error (or has ended); what it wrote
// is added to seen.
inline bool WaitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int waitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!seen.contains(text) && timer.elapsed() < waitMs) {
    p.waitForReadyRead(200);
    seen += p.readAllStandardError();
    if (p.state() == QProcess::NotRunning) {
      seen += p.readAllStandardError();
      break;
    }
  }
  return seen.contains(text);
}

}  // namespace quorvel::test
