// The main window's stored place: whatever the preferences hold, the window opens whole on a screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <climits>

#include "GuiApp.h"
#include "TempFolder.h"
#include "WindowPlace.h"
#include "uiRegistry.h"

namespace {

// Two screens side by side: a primary one of 1920 x 1040 available (a panel below) and one to its
// right of 1280 x 1024.
const QList<QRect> kScreens = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};

// Example for the third case: x from 2900 to 3700 overlaps only the second screen (1920 to 3200),
// so the rectangle is moved left until its right edge meets 3200, giving x = 2400; a bottom edge
// of 900 + 634 past 1040 gives y = 406.
TEST(WindowPlace, ARectangleIsBroughtOntoTheScreenItOverlapsMost) {
  struct Case {
    const char* what;
    QPoint topLeft;
    QSize size;
    // The rectangle OntoScreen must return for topLeft and size.
    QRect expected;
  } cases[] = {
      {"on the primary screen: kept", {100, 80}, {970, 634}, {100, 80, 970, 634}},
      {"on the second screen: kept", {2000, 100}, {800, 600}, {2000, 100, 800, 600}},
      {"mostly on the second screen: moved left onto it", {2900, 100}, {800, 600}, {2400, 100, 800, 600}},
      {"far right", {50000, 300}, {970, 634}, {950, 300, 970, 634}},
      {"far left and above", {-40000, -30000}, {970, 634}, {0, 0, 970, 634}},
      {"hanging over the bottom", {100, 900}, {970, 634}, {100, 406, 970, 634}},
      {"larger than any screen", {10, 10}, {5000, 3000}, {0, 0, 1920, 1040}},
      {"the largest sizes", {0, 0}, {INT_MAX, INT_MAX}, {0, 0, 1920, 1040}},
      {"the largest place and size", {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, {0, 0, 1920, 1040}},
      {"the smallest place", {INT_MIN, INT_MIN}, {970, 634}, {0, 0, 970, 634}},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test's output.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OntoScreen(c.topLeft, c.size, kScreens), c.expected);
  }
}

TEST(WindowPlace, AStoredPlaceOffTheScreenOpensOnIt) {
  GuiApp();
  ScopedTempFolder tmp;
  quorvel::ui::TRegistryIniFile registry(QString::fromStdString((tmp.Path() / "Quorvel.conf").string()));
  // Near the int limits: left plus width, 2147483000 + 2147483647, is past INT_MAX, and top is far
  // above any screen.
  registry.WriteInteger("Screen", "ScreenLeft", 2147483000);
  registry.WriteInteger("Screen", "ScreenTop", -2147483000);
  registry.WriteInteger("Screen", "ScreenWidth", 2147483647);
  registry.WriteInteger("Screen", "ScreenHeight", 2147483647);
  QWidget window;
  // The preferences are read from the file in the temporary folder, so the user's own preferences
  // are not touched.
  LoadWindowPlace(window, registry);
  // Compared with the primary screen the application really has, not with kScreens.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(available.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y()
                                                     << " " << window.width() << "x" << window.height();
}

}  // namespace
