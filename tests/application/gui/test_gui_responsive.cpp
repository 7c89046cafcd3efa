// The main window keeps answering while a long log is shown, while the pane is shown and the window
// resized with a long log in it, and while a large backup starts, ends and saves its log: a timer on
// the window's thread never waits much longer than its interval.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "GuiApp.h"
#include "LogView.h"
#include "SetsFixture.h"
#include "UfrmMain.h"
#include "uiDesktop.h"
#include "ui_UfrmMain.h"

namespace {

// Nanoseconds the calling thread has waited for a processor so far (the system's scheduler
// statistics: time on a processor, time runnable but waiting, slices); 0 where they are not kept.
long long RunQueueWaitNs() {
  QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = stat.readAll().split(' ');
  return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// The longest wait between two ticks of a 10 ms timer on the window's thread, counting the waits
// that begin while `counts` holds (every wait, when it is not given). A wait is measured twice: as
// it is on the clock, and less the time the thread was ready to run but the machine's processors
// were taken by others, which is what the program itself holds the window up for whatever else the
// machine does (the measure of a quiet machine, on a busy one).
class GapMeter {
 public:
  explicit GapMeter(std::function<bool()> counts = nullptr) : counts_(std::move(counts)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.restart();
      const long long waited = RunQueueWaitNs();
      if (counting_) {
        longest_ = std::max(longest_, gap);
        longestOwn_ = std::max(longestOwn_, gap - (waited - waited_) / 1000000);
      }
      waited_ = waited;
      counting_ = !counts_ || counts_();
    });
    counting_ = !counts_ || counts_();
    waited_ = RunQueueWaitNs();
    clock_.start();
    timer_.start();
  }
  // On the clock.
  qint64 LongestMs() const { return std::max(longest_, counting_ ? clock_.elapsed() : 0); }
  // Less the waits for a processor.
  qint64 LongestOwnMs() const {
    return std::max(longestOwn_, counting_ ? clock_.elapsed() - (RunQueueWaitNs() - waited_) / 1000000 : 0);
  }

 private:
  std::function<bool()> counts_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  qint64 longestOwn_ = 0;
  long long waited_ = 0;
  bool counting_ = true;
};

// What the user notices is above 100 ms; the bound leaves room for a busy machine, which holds the
// thread up now and then. The sanitizers make every step several times slower, the writer's last
// steps among them, so their bound only tells a window that waits on the whole log or the whole
// set, seconds there as in the plain build, from one that does not. The sanitizer build, which make
// test runs, works on 3,000 files and lines to stay quick (its two backups take most of its time);
// the plain build measures the sizes a user meets at worst.
#ifdef QUORVEL_SANITIZED
constexpr qint64 kLongestGapMs = 1500;
constexpr int kLines = 3000;
#else
constexpr qint64 kLongestGapMs = 250;
constexpr int kLines = 50000;
#endif

// Prints the meter's longest waits and checks the program's own against the bound.
void Report(const char* what, const GapMeter& meter) {
  std::printf("[ measured ] longest stall %s (%d files and lines): %lld ms, %lld ms of it the program's\n",
              what, kLines, static_cast<long long>(meter.LongestMs()),
              static_cast<long long>(meter.LongestOwnMs()));
  EXPECT_LE(meter.LongestOwnMs(), kLongestGapMs) << what;
}

// Lets the event loop run for a while, so that the work an action left queued is done and timed.
void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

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
  int LogBlocks() { return window->Form().memoRLog->LineCount(); }

  std::unique_ptr<TfrmMain> window;
};

TEST_F(ResponsiveWindow, ALongLogAndALargeSetNeverHoldTheWindowUp) {
  // A set of many files, whose last backup logged a line for each.
  ASSERT_TRUE(QDir().mkpath(Path("source")));
  for (int i = 0; i < kLines; ++i) {
    QFile file(Path("source") + QStringLiteral("/f%1").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a few bytes");
  }
  // A full backup: each run writes every file again.
  const int large = AddSet("Large", Path("dest") + "/");
  Edit(large, "BackupTypeID", 0);
  TRunLog stored;
  for (int i = 0; i < kLines; ++i)
    stored.AddLogLine(QStringLiteral("Adding : /home/user/Documents/file number %1.txt").arg(i), clLogGray);
  Edit(large, "Log", QString::fromLatin1(stored.ToRtf()));
  const int other = AddSet("Other", Path("dest") + "/");

  ASSERT_TRUE(Main().Locate("ID", other));
  window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
  window->resize(900, 600);
  window->show();
  window->ShowLogPanel(true);
  QApplication::processEvents();

  // The set with the long log is chosen in the grid and its log fills the pane.
  {
    GapMeter meter;
    ASSERT_TRUE(Main().Locate("ID", large));
    window->Form().MainGrid->selectRow(Main().RecNo() - 1);
    ASSERT_TRUE(WaitUntil([&] { return LogBlocks() >= kLines; }, 60000)) << LogBlocks();
    QApplication::processEvents();
    Report("while a long log is shown", meter);
  }

  // The pane is closed and shown again.
  {
    bool showing = false;
    GapMeter meter([&] { return showing; });
    for (int i = 0; i < 3; ++i) {
      window->Form().alLogHide->trigger();
      Settle(50);
      showing = true;
      window->Form().alLogShow->trigger();
      Settle(100);
      showing = false;
      Settle(20);
    }
    Report("when the log pane is shown", meter);
  }

  // The window is made wider and narrower again, as a maximize or a drag of its edge does.
  {
    GapMeter meter;
    for (int i = 0; i < 3; ++i) {
      window->resize(1300, 600);
      Settle(100);
      window->resize(900, 600);
      Settle(100);
    }
    Report("when the window's width changes", meter);
  }

  // A backup of the set starts (until its first file is written) and ends (from its last file's line
  // until its log is saved and shown): the first, and a second over the archive the first wrote.
  // The window turns while the run writes the set's status, before the old log (as long) leaves the
  // pane: the run's own lines are those of a log shorter than the old one.
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    const auto writing = [&] {
      const QList<TLogLine>& lines = window->RunLog().Lines();
      return window->Busy() && !lines.isEmpty() && lines.size() < kLines &&
             lines.back().Text.startsWith(QStringLiteral("Adding : "));
    };
    bool started = false;
    GapMeter start([&] { return !(started = started || writing()); });
    bool ending = false;
    GapMeter end([&] {
      return ending = ending || (started && window->Busy() && window->RunLog().Lines().size() > kLines);
    });
    window->Form().alBackup->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy() && LogBlocks() > kLines; }, 120000));
    Settle(100);
    Report(std::strcmp(run, "first") == 0 ? "when a first backup starts"
                                          : "when a backup over its archive starts",
           start);
    Report(std::strcmp(run, "first") == 0 ? "when a first backup ends and saves its log"
                                          : "when a backup over its archive ends and saves its log",
           end);
  }
  ASSERT_TRUE(Main().Locate("ID", large));
  EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
  TRunLog saved;
  saved.Load(Main().AsString("Log").toLatin1());
  EXPECT_GT(saved.Lines().size(), kLines);
  EXPECT_EQ(saved.Lines(), window->RunLog().Lines());
}

}  // namespace
