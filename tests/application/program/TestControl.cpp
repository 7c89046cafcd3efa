#include "TestControl.h"

#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>
#include <QSocketNotifier>

#include "CheckPrevious.h"
#include "uiMessageBox.h"

bool TestControlAsked() {
  const bool asked = qEnvironmentVariable("QUORVEL_TEST_ANSWER_DIALOGS") == "1";
  quorvel::ui::SetDialogsAnsweredByTest(asked);
  return asked;
}

void InstallTestControl(QMainWindow& window) {
  qCInfo(lcStartup) << "platform" << QGuiApplication::platformName();
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (got <= 0) {
      notifier->setEnabled(false);
      return;
    }
    for (const QByteArray& line : QByteArray(buffer, int(got)).split('\n')) {
      const QString name = QString::fromLatin1(line.trimmed());
      if (name.isEmpty()) continue;
      QAction* action = window.findChild<QAction*>(name);
      qCInfo(lcStartup) << "test triggers" << name << (action ? "" : "(no such action)");
      if (action) action->trigger();
    }
  });
}
