// The main window keeps answering while a long log is shown and while a large backup ends and saves
// its log: a timer on the window's thread never waits much longer than its interval.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "GuiApp.h"
#include "SetsFixture.h"
#include "UfrmMain.h"
#include "uiDesktop.h"
#include "ui_UfrmMain.h"

namespace {

// The longest wait between two ticks of a 10 ms timer on the window's thread, counting the waits
// that begin while `counts` holds (every wait, when it is not given).
class GapMeter {
 public:
  explicit GapMeter(std::function<bool()> counts = nullptr) : counts_(std::move(counts)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.restart();
      if (counting_) longest_ = std::max(longest_, gap);
      counting_ = !counts_ || counts_();
    });
    counting_ = !counts_ || counts_();
    clock_.start();
    timer_.start();
  }
  qint64 LongestMs() const { return std::max(longest_, counting_ ? clock_.elapsed() : 0); }

 private:
  std::function<bool()> counts_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  bool counting_ = true;
};

// What the user notices is above 100 ms; the bound leaves room for a busy machine, which holds the
// thread up now and then. The sanitizers make every step several times slower, the writer's last
// steps on 10,000 entries among them (some 0.5 s on a busy machine), so their bound only tells a
// window that waits on the whole log, seconds there as in the plain build, from one that does not.
#ifdef QUORVEL_SANITIZED
constexpr qint64 kLongestGapMs = 1500;
#else
constexpr qint64 kLongestGapMs = 250;
#endif

constexpr int kLines = 10000;

class ResponsiveWindow : public ::testing::Test, public WithGuiApp, public SetsFixture {
 protected:
  void SetUp() override {
    TTrayIcon::SetAvailableForTest(true);
    quorvel::ui::SetDesktopHandler([](const QUrl&) { return true; });
    dm->Registry().WriteBool("Tips", "SupressTips", true);
  }
  void TearDown() override {
    window.reset();
    TTrayIcon::SetAvailableForTest(std::nullopt);
    quorvel::ui::SetDesktopHandler(nullptr);
  }
  int LogBlocks() { return window->Form().memoRLog->document()->blockCount(); }

  std::unique_ptr<TfrmMain> window;
};

TEST_F(ResponsiveWindow, ALongLogIsShownAndSavedWithoutAStall) {
  // A backup of 10,000 files logs a line for each.
  ASSERT_TRUE(QDir().mkpath(Path("source")));
  for (int i = 0; i < kLines; ++i) {
    QFile file(Path("source") + QStringLiteral("/f%1").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a few bytes");
  }
  const int large = AddSet("Large", Path("dest") + "/");
  TRunLog stored;
  for (int i = 0; i < kLines; ++i)
    stored.AddLogLine(QStringLiteral("Adding : /home/user/Documents/file number %1.txt").arg(i), clLogGray);
  const int logged = AddSet("Logged", Path("dest") + "/");
  Edit(logged, "Log", QString::fromLatin1(stored.ToRtf()));

  ASSERT_TRUE(Main().Locate("ID", large));
  window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
  window->show();
  window->ShowLogPanel(true);
  QApplication::processEvents();

  // The set with the long log is chosen in the grid and its log fills the pane.
  {
    GapMeter meter;
    ASSERT_TRUE(Main().Locate("ID", logged));
    window->Form().MainGrid->selectRow(Main().RecNo() - 1);
    ASSERT_TRUE(WaitUntil([&] { return LogBlocks() >= kLines; }, 60000)) << LogBlocks();
    QApplication::processEvents();
    std::printf("[ measured ] longest stall while a %d-line log is shown: %lld ms\n", kLines,
                static_cast<long long>(meter.LongestMs()));
    EXPECT_LE(meter.LongestMs(), kLongestGapMs);
  }

  // A backup of 10,000 files ends, saves its log of as many lines, and the pane shows it. The waits
  // are counted from its last files on, when the log is as long.
  {
    ASSERT_TRUE(Main().Locate("ID", large));
    window->Form().MainGrid->selectRow(Main().RecNo() - 1);
    QApplication::processEvents();
    GapMeter meter([&] { return window->RunLog().Lines().size() > kLines; });
    window->Form().alBackup->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy() && LogBlocks() > kLines; }, 60000));
    QApplication::processEvents();
    std::printf("[ measured ] longest stall while a backup of %d files ends and saves its log: %lld ms\n",
                kLines, static_cast<long long>(meter.LongestMs()));
    EXPECT_LE(meter.LongestMs(), kLongestGapMs);
  }
  ASSERT_TRUE(Main().Locate("ID", large));
  EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
  TRunLog saved;
  saved.Load(Main().AsString("Log").toLatin1());
  EXPECT_GT(saved.Lines().size(), kLines);
  EXPECT_EQ(saved.Lines(), window->RunLog().Lines());
}

}  // namespace
