/*
 * Keeps the main window's place in the preferences and brings a stored place back onto a screen.
 * LoadWindowPlace reads the four values, using the window's current geometry for any that are
 * missing. Only when at least one value was stored does it pass them through OntoScreen, which
 * picks the available screen the rectangle overlaps most and fits the size and position to it.
 * SaveWindowPlace writes the geometry and the log pane flag back. Overlap and Within compute in 64
 * bits, so sums of stored values cannot overflow an int.
 */
#include "WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdint>

#include "uiRegistry.h"

namespace {

const QString kScreen = QStringLiteral("Screen");

// The length of [start, start + length) that lies within [from, from + span); 64-bit, so that no
// stored value overflows.
int64_t Overlap(int64_t start, int64_t length, int64_t from, int64_t span) {
  // For example, Overlap(-50, 200, 0, 100) is min(150, 100) - max(-50, 0) = 100; ranges that do
  // not meet give a negative difference, which becomes 0.
  return std::max<int64_t>(0, std::min(start + length, from + span) - std::max(start, from));
}

// The start that keeps [start, start + length) within [from, from + span), length <= span.
int Within(int start, int length, int from, int span) {
  // For example, start 1900, length 400 on span 0..1920 gives clamp(1900, 0, 1520) = 1520. The
  // outer max keeps the upper bound at no less than from, so clamp always gets lo <= hi.
  return static_cast<int>(
      std::clamp<int64_t>(start, from, std::max<int64_t>(from, int64_t{from} + span - length)));
}

QList<QRect> AvailableScreens() {
  QList<QRect> screens;
  // The primary screen goes first, so it is the fallback screen in OntoScreen; the loop below
  // skips it so it is not listed twice.
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != QGuiApplication::primaryScreen()) screens << screen->availableGeometry();
  }
  return screens;
}

}  // namespace

QRect OntoScreen(QPoint topLeft, QSize size, const QList<QRect>& screens) {
  if (screens.isEmpty()) return QRect();
  QRect screen = screens.front();
  // Starting at 0 means a rectangle that touches no screen keeps the front entry, the primary
  // screen.
  int64_t most = 0;
  for (const QRect& candidate : screens) {
    const int64_t area = Overlap(topLeft.x(), size.width(), candidate.x(), candidate.width()) *
                         Overlap(topLeft.y(), size.height(), candidate.y(), candidate.height());
    // The strict comparison lets a tie keep the earlier screen.
    if (area > most) {
      most = area;
      screen = candidate;
    }
  }
  // Each size is clamped to between 1 and the screen's size; the inner max keeps the upper bound
  // at least 1 on an empty screen. For example, width 3000 on a 1920-wide screen becomes 1920, and
  // Within then puts x at the screen's left edge.
  const int width = std::clamp(size.width(), 1, std::max(screen.width(), 1));
  const int height = std::clamp(size.height(), 1, std::max(screen.height(), 1));
  return QRect(Within(topLeft.x(), width, screen.x(), screen.width()),
               Within(topLeft.y(), height, screen.y(), screen.height()), width, height);
}

bool LoadWindowPlace(QWidget& window, const quorvel::ui::TRegistryIniFile& registry) {
  const QRect client = window.geometry();
  const int top = registry.ReadInteger(kScreen, QStringLiteral("ScreenTop"), client.y());
  const int left = registry.ReadInteger(kScreen, QStringLiteral("ScreenLeft"), client.x());
  const int width = registry.ReadInteger(kScreen, QStringLiteral("ScreenWidth"), client.width());
  const int height = registry.ReadInteger(kScreen, QStringLiteral("ScreenHeight"), client.height());
  // A stored size of 100 or less falls back to the window's current size.
  const QSize size(width > 100 ? width : client.width(), height > 100 ? height : client.height());
  bool stored = false;
  for (const char* value : {"ScreenTop", "ScreenLeft", "ScreenWidth", "ScreenHeight"})
    stored = stored || registry.ValueExists(kScreen, QLatin1String(value));
  // Nothing stored: the window keeps its own place, as the desktop gives it.
  const QList<QRect> screens = AvailableScreens();
  // With no screen, the current geometry is kept, since OntoScreen would give an empty rectangle.
  window.setGeometry(stored && !screens.isEmpty() ? OntoScreen(QPoint(left, top), size, screens) : client);
  return registry.ReadBool(kScreen, QStringLiteral("ShowLogWindow"), false);
}

void SaveWindowPlace(const QWidget& window, bool logShown, quorvel::ui::TRegistryIniFile& registry) {
  const QRect client = window.geometry();
  registry.WriteInteger(kScreen, QStringLiteral("ScreenTop"), client.y());
  registry.WriteInteger(kScreen, QStringLiteral("ScreenLeft"), client.x());
  registry.WriteInteger(kScreen, QStringLiteral("ScreenWidth"), client.width());
  registry.WriteInteger(kScreen, QStringLiteral("ScreenHeight"), client.height());
  registry.WriteBool(kScreen, QStringLiteral("ShowLogWindow"), logShown);
}
