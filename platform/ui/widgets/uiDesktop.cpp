#include "uiDesktop.h"

#include <QDesktopServices>

namespace quorvel::ui {

namespace {

std::function<bool(const QUrl&)>& Handler() {
  static std::function<bool(const QUrl&)> handler;
  return handler;
}

bool Open(const QUrl& url) {
  if (Handler()) return Handler()(url);
  return QDesktopServices::openUrl(url);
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
