#include "TestControl.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QWidget>

#include "CheckPrevious.h"
#include "uiMessageBox.h"

bool TestControlAsked() {
  const bool asked = qEnvironmentVariable("QUORVEL_TEST_ANSWER_DIALOGS") == "1";
  quorvel::ui::SetDialogsAnsweredByTest(asked);
  return asked;
}

namespace {

// Carries out one line of the control.
void Obey(QMainWindow& window, const QString& name) {
  if (name == QLatin1String("state")) {
    // What a test waits for: whether a run is busy (the Abort button shows) and which modal window
    // is open.
    const QWidget* abort = window.findChild<QWidget*>(QStringLiteral("btnAbort"));
    const QWidget* modal = QApplication::activeModalWidget();
    qCInfo(lcStartup).noquote() << "state busy" << (abort && abort->isVisible() ? 1 : 0) << "modal"
                                << (modal ? modal->windowTitle() : QStringLiteral("none"));
    return;
  }
  if (name == QLatin1String("closemodal")) {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    return;
  }
  QAction* action = window.findChild<QAction*>(name);
  QAbstractButton* button = action ? nullptr : window.findChild<QAbstractButton*>(name);
  qCInfo(lcStartup) << "test triggers" << name << (action || button ? "" : "(no such action)");
  if (action) action->trigger();
  if (button) button->click();
}

}  // namespace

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
    // Each line is an event of its own, as a click is: a line that starts a run does not hold up
    // the lines after it, which the event loop serves meanwhile.
    for (const QByteArray& line : QByteArray(buffer, int(got)).split('\n')) {
      const QString name = QString::fromLatin1(line.trimmed());
      if (name.isEmpty()) continue;
      QMetaObject::invokeMethod(
          &window, [&window, name] { Obey(window, name); }, Qt::QueuedConnection);
    }
  });
}
