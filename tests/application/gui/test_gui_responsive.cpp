// The main window keeps answering, whatever the number of sets, files or log lines: while a long log
// is shown, while the pane is shown and the window resized with a long log in it, while a large
// backup starts, ends and saves its log, in a grid of thousands of sets (a row selected, the grid
// sorted, its end reached, a box ticked, a backup's updates), while a long log is printed, and while
// a run goes on under a modal dialog. Each step is bounded by the processor time the window's thread
// spends between two ticks of a 10 ms timer on it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "BackupSetTableModel.h"
#include "GuiApp.h"
#include "LogView.h"
#include "ManySets.h"
#include "SetsFixture.h"
#include "UfrmMain.h"
#include "uiDesktop.h"
#include "ui_UfrmMain.h"

namespace {

// Milliseconds of processor time the calling thread has used so far.
double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Nanoseconds the calling thread has waited for a processor so far (the system's scheduler
// statistics: time on a processor, time runnable but waiting, slices); 0 where they are not kept.
long long RunQueueWaitNs() {
  QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = stat.readAll().split(' ');
  return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// The longest wait between two ticks of a 10 ms timer on the window's thread, counting the waits
// that begin while `counts` holds (every wait, when it is not given). A wait is measured three times:
// as it is on the clock; less the time the thread was ready to run but the machine's processors
// were taken by others; and as the processor time the window's thread itself spent in it, which is
// what the program holds the window up for whatever else the machine does, and what is bounded.
class GapMeter {
 public:
  explicit GapMeter(std::function<bool()> counts = nullptr) : counts_(std::move(counts)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.restart();
      const long long waited = RunQueueWaitNs();
      const double cpu = ThreadCpuMs();
      if (counting_) {
        longest_ = std::max(longest_, gap);
        longestOwn_ = std::max(longestOwn_, gap - (waited - waited_) / 1000000);
        longestCpu_ = std::max(longestCpu_, cpu - cpu_);
      }
      waited_ = waited;
      cpu_ = cpu;
      counting_ = !counts_ || counts_();
    });
    counting_ = !counts_ || counts_();
    waited_ = RunQueueWaitNs();
    cpu_ = ThreadCpuMs();
    clock_.start();
    timer_.start();
  }
  // On the clock.
  qint64 LongestMs() const { return std::max(longest_, counting_ ? clock_.elapsed() : 0); }
  // Less the waits for a processor.
  qint64 LongestOwnMs() const {
    return std::max(longestOwn_, counting_ ? clock_.elapsed() - (RunQueueWaitNs() - waited_) / 1000000 : 0);
  }
  // The window's thread's own processor time.
  double LongestCpuMs() const { return std::max(longestCpu_, counting_ ? ThreadCpuMs() - cpu_ : 0.0); }

 private:
  std::function<bool()> counts_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
  qint64 longestOwn_ = 0;
  double longestCpu_ = 0;
  double cpu_ = 0;
  long long waited_ = 0;
  bool counting_ = true;
};

// What the user notices is above 100 ms of the window thread's own time; processor time does not
// grow on a busy machine. The sanitizers make every step up to 25 times slower (a sort of 5,000 sets:
// 15-24 ms plain, up to 605 ms there on a loaded machine), so their bound only tells a window that
// works on the whole log or every set, several seconds there, from one that does not.
// The sanitizer build, which make test runs, works on 3,000 files and lines to stay
// quick (its backups take most of its time); the plain build measures the sizes a user meets at worst.
#ifdef QUORVEL_SANITIZED
constexpr double kWindowCpuMs = 1000;
constexpr int kLines = 3000;
constexpr int kModalRunFiles = 300;
#else
constexpr double kWindowCpuMs = 100;
constexpr int kLines = 50000;
constexpr int kModalRunFiles = 3000;
#endif
constexpr int kSets = 5000;

// Prints the meter's longest waits and checks the program's own processor time against the bound.
void Report(const char* what, const GapMeter& meter, int size = kLines,
            const char* unit = "files and lines") {
  std::printf(
      "[ measured ] longest stall %s (%d %s): %lld ms, %lld ms less waits for a processor, "
      "%.1f ms of the window thread's own time\n",
      what, size, unit, static_cast<long long>(meter.LongestMs()),
      static_cast<long long>(meter.LongestOwnMs()), meter.LongestCpuMs());
  EXPECT_LE(meter.LongestCpuMs(), kWindowCpuMs) << what;
}

// The window thread's own time for one action and the events it leaves queued.
double ActionCpuMs(const std::function<void()>& action) {
  const double before = ThreadCpuMs();
  action();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  return ThreadCpuMs() - before;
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

// A grid of thousands of sets: every action touches the rows in sight and those it changes, not
// every set.
TEST_F(ResponsiveWindow, AGridOfThousandsOfSetsAnswersEveryAction) {
  ASSERT_TRUE(QDir().mkpath(Path("source")));
  for (int i = 0; i < 5; ++i) {
    QFile file(Path("source") + QStringLiteral("/f%1").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a few bytes");
  }
  const int first = AddSet("A first set", Path("dest") + "/");
  Edit(first, "Status", "Done : Files Backed Up : 5");
  Edit(first, "StatusID", 3);
  AddCopies(*this, first, kSets - 1);
  window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
  window->resize(1280, 760);
  window->show();
  QApplication::processEvents();
  QTableView& grid = *window->Form().MainGrid;
  ASSERT_EQ(grid.model()->rowCount(), kSets);
  const auto column = [](const char* field) { return TBackupSetTableModel::ColumnOf(field); };
  const auto tick = [&](int row) {
    TBackupSetTableModel& model = window->GridModel();
    const QModelIndex box = model.index(row, TBackupSetTableModel::colSelected);
    const bool on = model.data(box, Qt::CheckStateRole).toInt() == Qt::Checked;
    model.setData(box, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  };
  const struct Action {
    const char* what;
    std::function<void()> act;
  } actions[] = {
      {"a row selected", [&] { grid.selectRow(10); }},
      {"another row selected", [&] { grid.selectRow(20); }},
      {"sorted by the last backup", [&] { grid.horizontalHeader()->sectionClicked(column("LastBackUp")); }},
      {"sorted by name", [&] { grid.horizontalHeader()->sectionClicked(column("Name")); }},
      {"Ctrl+End", [&] { QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier); }},
      {"Page Up", [&] { QTest::keyClick(&grid, Qt::Key_PageUp); }},
      {"Ctrl+Home", [&] { QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier); }},
      {"an Active box ticked", [&] { tick(3); }},
      {"the box ticked again", [&] { tick(3); }},
      {"the log pane shown", [&] { window->Form().alLogShow->trigger(); }},
  };
  for (const Action& action : actions) {
    const double cpu = ActionCpuMs(action.act);
    std::printf("[ measured ] %s (%d sets): %.1f ms of the window thread's own time\n", action.what, kSets,
                cpu);
    EXPECT_LE(cpu, kWindowCpuMs) << action.what;
  }

  // A backup of the first set: its status, written at the start and the end, and its log lines.
  ASSERT_TRUE(Main().Locate("ID", first));
  GapMeter meter([&] { return window->Busy(); });
  window->Form().alBackup->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }, 60000));
  Settle(50);
  Report("while a backup updates the grid", meter, kSets, "sets");
  ASSERT_TRUE(Main().Locate("ID", first));
  EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
  const QModelIndex status =
      window->GridModel().index(grid.currentIndex().row(), TBackupSetTableModel::colStatus);
  EXPECT_EQ(window->GridModel().data(status, Qt::DisplayRole).toString(), Main().AsString("Status"));
}

// A long log printed to a PDF: the pages are laid out and printed beside the window's thread, with a
// window of progress whose Cancel stops the print and leaves no file.
TEST_F(ResponsiveWindow, ALongLogPrintsBesideTheWindow) {
  const int id = AddSet("Large", Path("dest") + "/");
  TRunLog stored;
  for (int i = 0; i < kLines; ++i)
    stored.AddLogLine(QStringLiteral("Adding : /home/user/Documents/file number %1.txt").arg(i), clLogGray);
  stored.AddLogLine(
      QStringLiteral("A line long enough to be wrapped on the page: ") + QString(300, QLatin1Char('x')),
      clLogRed);
  Edit(id, "Log", QString::fromLatin1(stored.ToRtf()));
  ASSERT_TRUE(Main().Locate("ID", id));
  window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
  window->show();
  window->ShowLogPanel(true);
  ASSERT_TRUE(WaitUntil([&] { return LogBlocks() == kLines + 1; }, 60000));

  const auto printer = [&](const char* name) {
    auto made = std::make_unique<QPrinter>(QPrinter::HighResolution);
    made->setOutputFormat(QPrinter::PdfFormat);
    made->setOutputFileName(Path(name));
    return made;
  };
  {
    GapMeter meter([&] { return window->Printing(); });
    window->PrintLog(printer("Log.pdf"));
    ASSERT_TRUE(window->Printing());
    ASSERT_TRUE(WaitUntil([&] { return !window->Printing(); }, 300000));
    Report("while a long log is printed to a PDF", meter);
  }
  QFile pdf(Path("Log.pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  // Some 60 lines to a page.
  const qsizetype pages =
      bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page ");
  EXPECT_GT(pages, kLines / 100) << pages;

  // Cancel in the window of progress.
  window->PrintLog(printer("Cancelled.pdf"));
  QProgressDialog* progress = window->findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return progress->isVisible(); }));
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  ASSERT_TRUE(WaitUntil([&] { return !window->Printing(); }, 60000));
  EXPECT_FALSE(QFile::exists(Path("Cancelled.pdf")));
}

// A modal dialog (the close box's question) opened early in a backup and left open: the run goes on
// under it and ends, its archive in place and its status written, while the question is still open.
TEST_F(ResponsiveWindow, ARunEndsUnderAModalDialog) {
  ASSERT_TRUE(QDir().mkpath(Path("source")));
  for (int i = 0; i < kModalRunFiles; ++i) {
    QFile file(Path("source") + QStringLiteral("/f%1").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2000, char('a' + i % 26)));
  }
  const int id = AddSet("Docs", Path("dest") + "/");
  window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
  window->show();
  bool asked = false;
  bool endedWhileAsked = false;
  QTimer closeBox;
  QObject::connect(&closeBox, &QTimer::timeout, [&] {
    if (asked || !window->Busy() || window->RunLog().Lines().size() < 10) return;
    asked = true;
    closeBox.stop();
    window->close();  // "Cannot close. ..." waits for an answer
  });
  QTimer answer;
  QElapsedTimer open;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (!open.isValid()) open.start();
    // A run that stands still under the question is given 30 s.
    if (window->Busy() && open.elapsed() < 30000) return;
    endedWhileAsked = QFile::exists(Path("dest") + "/Docs.zip");
    box->button(QMessageBox::No)->click();
  });
  closeBox.start(1);
  answer.start(20);
  GapMeter meter([&] { return window->Busy(); });
  window->Form().alBackup->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !window->Busy() && !QApplication::activeModalWidget(); }, 120000));
  Report("while a run goes on under a modal dialog", meter, kModalRunFiles, "files");
  EXPECT_TRUE(asked);
  EXPECT_TRUE(endedWhileAsked);
  ASSERT_TRUE(Main().Locate("ID", id));
  EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
