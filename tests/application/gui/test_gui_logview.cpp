// The log view: each line in its colour, a line too long for the view scrolled to sideways, the
// log's end followed while lines come, lines selected and copied, and a log emptied or replaced
// shown from its end with nothing selected.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QtTest/QTest>
#include <functional>

#include "GuiApp.h"
#include "LogView.h"
#include "RunLog.h"

namespace {

class LogViewTest : public ::testing::Test, public WithGuiApp {
 protected:
  void SetUp() override {
    view.setFont(QFont(QStringLiteral("Tahoma"), 8));
    view.SetLog(&log);
    log.OnLineAdded = [this](const TLogLine&) { view.LineAdded(); };
    log.OnReset = [this] { view.Reset(); };
    view.resize(400, 200);
    view.show();
    QApplication::processEvents();
  }
  int LineHeight() const { return view.fontMetrics().lineSpacing(); }
  // Whether a pixel of the line's band on screen is of that kind.
  bool BandHas(const QImage& image, int line, const std::function<bool(QColor)>& kind) const {
    for (int y = line * LineHeight(); y < (line + 1) * LineHeight() && y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (kind(image.pixelColor(x, y))) return true;
    return false;
  }
  void Press(const QKeySequence& keys) { QTest::keyClick(&view, keys[0].key(), keys[0].keyboardModifiers()); }

  TRunLog log;
  TLogView view;
};

TEST_F(LogViewTest, EachLineIsPaintedInItsColourAndALongLineScrollsSideways) {
  log.AddLogLine(QStringLiteral("Adding : a gray line"), clLogGray);
  log.AddLogLine(QStringLiteral("Backup Set : a blue line"), clLogBlue);
  log.AddLogLine(QStringLiteral("ERROR #1032 : a red line"), clLogRed);
  EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
  QApplication::processEvents();
  const QImage image = view.viewport()->grab().toImage();
  const auto gray = [](QColor c) { return c.red() == c.green() && c.green() == c.blue() && c.red() < 200; };
  const auto blue = [](QColor c) { return c.blue() > c.red() + 80 && c.blue() > c.green() + 80; };
  const auto red = [](QColor c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; };
  EXPECT_TRUE(BandHas(image, 0, gray));
  EXPECT_FALSE(BandHas(image, 0, blue) || BandHas(image, 0, red));
  EXPECT_TRUE(BandHas(image, 1, blue));
  EXPECT_FALSE(BandHas(image, 1, red));
  EXPECT_TRUE(BandHas(image, 2, red));
  EXPECT_FALSE(BandHas(image, 2, blue));

  log.AddLogLine(QStringLiteral("Adding : ") + QString(300, QLatin1Char('x')), clLogGray);
  EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
}

TEST_F(LogViewTest, TheEndIsFollowedAndSelectedLinesAreCopied) {
  for (int i = 0; i < 1000; ++i) log.AddLogLine(QStringLiteral("line %1").arg(i), clLogGray);
  ASSERT_EQ(view.LineCount(), 1000);
  EXPECT_EQ(view.FirstShownLine(), 1000 - view.ShownLines());
  // Scrolled up to read, the view stays where it is while lines come; back at the end, it follows.
  view.verticalScrollBar()->setValue(10);
  log.AddLogLine(QStringLiteral("line 1000"), clLogGray);
  EXPECT_EQ(view.FirstShownLine(), 10);
  Press(QKeySequence(Qt::CTRL | Qt::Key_End));
  log.AddLogLine(QStringLiteral("line 1001"), clLogGray);
  EXPECT_EQ(view.FirstShownLine(), 1002 - view.ShownLines());

  // A click selects the line under it, a click with Shift the lines up to it.
  view.verticalScrollBar()->setValue(10);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, LineHeight() + 2));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 3 * LineHeight() + 2));
  Press(QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "line 11\nline 12\nline 13");
  Press(QKeySequence::SelectAll);
  EXPECT_EQ(view.SelectedText().count(QLatin1Char('\n')), 1001);

  log.Clear();
  EXPECT_EQ(view.LineCount(), 0);
  EXPECT_TRUE(view.SelectedText().isEmpty());
  log.AddLogLine(QStringLiteral("a new run"), clLogBlue);
  EXPECT_EQ(view.FirstShownLine(), 0);
}

}  // namespace
