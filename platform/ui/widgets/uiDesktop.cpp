#include "uiDesktop.h"

#include <QProcess>

#include "uiMessageBox.h"

namespace quorvel::ui {

namespace {

std::function<bool(const QUrl&)>& Handler() {
  static std::function<bool(const QUrl&)> handler;
  return handler;
}

QString WhatIsOpened(const QUrl& url) {
  return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void ReportFailure(const QUrl& url, const QString& reason) {
  MessageDlg(QStringLiteral("%1 could not be opened: %2").arg(WhatIsOpened(url), reason),
             TMsgDlgType::mtError, mbOK);
}

// The reason xdg-open gives by its exit code, with what it wrote.
QString OpenerReason(int code, const QString& said) {
  QString reason;
  switch (code) {
    case 2:
      reason = QStringLiteral("it does not exist");
      break;
    case 3:
      reason = QStringLiteral("no program to open it is installed");
      break;
    default:
      reason = QStringLiteral("the program for it reported an error");
      break;
  }
  const QString detail = said.trimmed().section(QLatin1Char('\n'), -1);
  return detail.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(reason, detail);
}

// The desktop's opener (xdg-open, which asks the desktop's own handlers), run without a shell.
// It reports back when it ends; a failure, or no opener at all, is shown in a message box, so that
// a click on a link or a folder never does nothing without a word. An opener still running when
// the program ends (a browser it waits for) is left running.
bool Open(const QUrl& url) {
  if (Handler()) return Handler()(url);
  auto* opener = new QProcess;
  opener->setProcessChannelMode(QProcess::SeparateChannels);
  opener->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, url](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    ReportFailure(url, QStringLiteral("no program to open it is installed (xdg-open was not found)"));
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::finished, opener, [opener, url](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) {
      ReportFailure(url, OpenerReason(code, QString::fromLocal8Bit(opener->readAllStandardError())));
    }
    opener->deleteLater();
  });
  opener->start(QStringLiteral("xdg-open"),
                {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
  return true;
}

}  // namespace

void SetDesktopHandler(std::function<bool(const QUrl&)> handler) {
  Handler() = std::move(handler);
}

bool OpenFileWithDesktop(const QString& path) {
  if (path.isEmpty()) return false;
  return Open(QUrl::fromLocalFile(path));
}

bool ExploreFolder(const QString& path) {
  if (path.isEmpty()) return false;
  return Open(QUrl::fromLocalFile(path));
}

bool IsWebAddress(const QUrl& address) {
  const QString scheme = address.scheme().toLower();
  return address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !address.host().isEmpty();
}

bool OpenWebAddress(const QUrl& address) {
  if (!IsWebAddress(address)) return false;
  return Open(address);
}

}  // namespace quorvel::ui
