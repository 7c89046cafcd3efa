// The main window's place in the preferences, section "Screen": ScreenTop, ScreenLeft, ScreenWidth
// and ScreenHeight are its client area's (the window manager adds its frame around it, so the window
// opens where it was closed, start after start), and ShowLogWindow the log pane's visibility.
#pragma once

class QWidget;

namespace quorvel::ui {
class TRegistryIniFile;
}

// Puts the window where it was; a missing value keeps the window's own. Returns ShowLogWindow.
bool LoadWindowPlace(QWidget& window, const quorvel::ui::TRegistryIniFile& registry);
void SaveWindowPlace(const QWidget& window, bool logShown, quorvel::ui::TRegistryIniFile& registry);
