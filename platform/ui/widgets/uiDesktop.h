// Hands files, folders and web addresses to the desktop's own handlers (xdg-open, never through a
// shell command line). What cannot be opened, because no program for it is installed or the program
// failed, is said in a message box with the reason.
//
// In-process test hook: SetDesktopHandler replaces the desktop; every address then goes to the
// handler instead.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace quorvel::ui {

// Opens a file with the program the desktop associates with its type.
bool OpenFileWithDesktop(const QString& path);
// Shows a folder in the desktop's file manager.
bool ExploreFolder(const QString& path);
// Opens a web address in the browser; False, without opening anything, for an address that is not
// http or https.
bool OpenWebAddress(const QUrl& address);
// True for an absolute http or https address with a host.
bool IsWebAddress(const QUrl& address);

void SetDesktopHandler(std::function<bool(const QUrl&)> handler);

}  // namespace quorvel::ui
