/*
 * Hands each path to QDesktopServices as a local-file URL, so files and folders alike open with
 * the desktop's default handler.
 */
#include "DesktopShell.h"

#include <QDesktopServices>
#include <QUrl>

void TDesktopShell::OpenFile(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TDesktopShell::ExploreFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
