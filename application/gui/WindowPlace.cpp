#include "WindowPlace.h"

#include <QWidget>

#include "uiRegistry.h"

namespace {

const QString kScreen = QStringLiteral("Screen");

}  // namespace

bool LoadWindowPlace(QWidget& window, const quorvel::ui::TRegistryIniFile& registry) {
  const QRect client = window.geometry();
  const int top = registry.ReadInteger(kScreen, QStringLiteral("ScreenTop"), client.y());
  const int left = registry.ReadInteger(kScreen, QStringLiteral("ScreenLeft"), client.x());
  const int width = registry.ReadInteger(kScreen, QStringLiteral("ScreenWidth"), client.width());
  const int height = registry.ReadInteger(kScreen, QStringLiteral("ScreenHeight"), client.height());
  window.setGeometry(left, top, width > 100 ? width : client.width(),
                     height > 100 ? height : client.height());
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
