// The main window's place in the preferences, section "Screen": ScreenTop, ScreenLeft, ScreenWidth
// and ScreenHeight are its client area's (the window manager adds its frame around it, so the window
// opens where it was closed, start after start), and ShowLogWindow the log pane's visibility.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace quorvel::ui {
class TRegistryIniFile;
}

// Where a window of that place and size is shown whole on one of the screens' available areas
// (the first is the primary screen): on the screen it overlaps most, else the first; no larger than
// that screen, moved no further than it must be. Any values, however far out or large, give a
// rectangle on a screen; without a screen, an empty rectangle.
QRect OntoScreen(QPoint topLeft, QSize size, const QList<QRect>& screens);

// Puts the window where it was, brought onto the screen; a missing value keeps the window's own,
// and with none stored the window stays as it is.
// Returns ShowLogWindow.
bool LoadWindowPlace(QWidget& window, const quorvel::ui::TRegistryIniFile& registry);
void SaveWindowPlace(const QWidget& window, bool logShown, quorvel::ui::TRegistryIniFile& registry);
