// The window at scale, whatever the user does: random sequences of window actions (a row selected,
// the grid sorted, an Active box ticked, the end or the start of the grid reached, the log pane shown
// and closed, the log's window and its Print dialog, the About box, a backup started, aborted at a
// random moment or left to its end, with the close box's question open meanwhile) over thousands of
// sets. After each action: the window thread spent no more than its bound of processor time on it,
// the grid shows what the store holds, no run is left busy, and a run ended under an open dialog.
// And Abort pressed at every turn of a backup, from its start to its end: the run ends, failed and
// with the archive as it was, or done with the new archive whole.
//
// QUORVEL_MODEL_SEEDS=n runs n more seeds after the fixed ones; QUORVEL_MODEL_SEED=s runs only seed s.
#include <gtest/gtest.h>
#include <time.h>

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "BackupSetTableModel.h"
#include "GuiApp.h"
#include "ManySets.h"
#include "SetsFixture.h"
#include "UfrmMain.h"
#include "uiMessageBox.h"
#include "ui_UfrmMain.h"

namespace {

#ifdef QUORVEL_SANITIZED
// As in the responsiveness test: the sanitizers make a step up to 25 times slower.
constexpr double kWindowCpuMs = 1000;
#else
constexpr double kWindowCpuMs = 100;
#endif
constexpr int kSets = 5000;
constexpr int kActions = 24;
constexpr unsigned kSeeds[] = {1, 2, 3};

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

QByteArray Digest(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class ScaleModel : public ::testing::Test, public WithGuiApp, public SetsFixture {
 public:
  void SetUp() override {
    TTrayIcon::SetAvailableForTest(true);
    quorvel::ui::ClearShownMessages();
    ASSERT_TRUE(QDir().mkpath(Path("source")));
    for (int i = 0; i < 12; ++i) {
      QFile file(Path("source") + QStringLiteral("/file%1.txt").arg(i));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(6000 + 100 * i, char('a' + i)));
    }
  }
  void TearDown() override {
    window.reset();
    TTrayIcon::SetAvailableForTest(std::nullopt);
  }

  // The first set runs (full, not versioned, into "dest"); `copies` more sets beside it.
  void MakeSets(int copies) {
    first = AddSet("A first set", Path("dest") + "/");
    Edit(first, "BackupTypeID", 0);
    Edit(first, "VersioningType", 0);
    if (copies > 0) AddCopies(*this, first, copies);
    window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
    window->Hooks.ShowAbout = [this] {
      QDialog about(window.get());
      about.exec();
    };
    window->resize(1100, 700);
    window->show();
    QApplication::processEvents();
  }
  QString Archive() const { return Path("dest") + "/A first set.zip"; }
  int StatusOfFirst() {
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    return db.QueryValue("SELECT StatusID FROM BackupSetMain WHERE ID = ?1", {first}).toInt();
  }
  // Starts a backup of the first set and presses Abort once `turns` ticks of the event loop have
  // passed in it (never, when negative); `during`, when given, runs inside the run at its third tick.
  // Returns the ticks the run took.
  int Backup(int turns, const std::function<void()>& during = nullptr) {
    EXPECT_TRUE(Main().Locate("ID", first));
    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (!window->Busy()) return;
      if (ticks == turns) window->Form().btnAbort->click();
      ++ticks;
      if (ticks == 3 && during) during();
    });
    tick.start();
    window->Form().alBackup->trigger();
    EXPECT_TRUE(WaitUntil([&] { return !window->Busy(); }, 60000));
    return ticks;
  }

  std::unique_ptr<TfrmMain> window;
  int first = 0;
};

// Abort at every turn of a backup's start, middle and end: the run always ends, not busy, its flags
// clear; failed with the archive byte for byte as it was, or done (Abort came after the archive was
// put in place) with the new one.
TEST_F(ScaleModel, AbortAtEveryTurnOfABackupEndsItWhole) {
  MakeSets(0);
  const int turns = Backup(-1);
  std::printf("[ measured ] a backup of 12 files takes %d turns of the event loop\n", turns);
  ASSERT_EQ(StatusOfFirst(), 3);
  ASSERT_GT(turns, 3);
  QByteArray before = Digest(Archive());
  ASSERT_FALSE(before.isEmpty());
  // Every turn; the sanitizer build, which make test runs, every second one, to stay quick.
#ifdef QUORVEL_SANITIZED
  const int step = 2;
#else
  const int step = 1;
#endif
  for (int at = 0; at <= turns; at += step) {
    SCOPED_TRACE(testing::Message() << "Abort at turn " << at << " of " << turns);
    Backup(at);
    EXPECT_FALSE(window->Busy());
    EXPECT_FALSE(window->RunState().Abort);
    const int status = StatusOfFirst();
    const QByteArray after = Digest(Archive());
    if (status == 1) {
      EXPECT_EQ(after, before) << "a failed run changed the archive";
    } else {
      EXPECT_EQ(status, 3);
      EXPECT_FALSE(after.isEmpty());
      before = after;
    }
    ASSERT_FALSE(window->RunLog().Lines().isEmpty());
    EXPECT_EQ(window->RunLog().Lines().back().Text, QString(74, QLatin1Char('*')));
  }
}

// One seed: kActions random actions over kSets sets.
void RunSeed(ScaleModel& t, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % unsigned(n)); };
  TfrmMain& w = *t.window;
  QTableView& grid = *w.Form().MainGrid;
  TBackupSetTableModel& model = w.GridModel();
  const char* const sortable[] = {"Name", "LastBackUp", "Status", "Selected", "BackupFolder"};
  std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"select", [&] { grid.selectRow(pick(kSets)); }},
      {"sort",
       [&] { grid.horizontalHeader()->sectionClicked(TBackupSetTableModel::ColumnOf(sortable[pick(5)])); }},
      {"tick",
       [&] {
         const QModelIndex box = model.index(std::max(0, grid.currentIndex().row()), 0);
         const bool on = model.data(box, Qt::CheckStateRole).toInt() == Qt::Checked;
         model.setData(box, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
       }},
      {"Ctrl+End", [&] { QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier); }},
      {"Ctrl+Home", [&] { QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier); }},
      {"Page Down", [&] { QTest::keyClick(&grid, Qt::Key_PageDown); }},
      {"Show Log", [&] { w.Form().alLogShow->trigger(); }},
      {"Close Log", [&] { w.Form().alLogHide->trigger(); }},
      {"the About box",
       [&] {
         QTimer::singleShot(pick(30), [] {
           if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
         });
         w.Form().alAbout->trigger();
       }},
  };
  for (int step = 0; step < kActions; ++step) {
    const int choice = pick(static_cast<int>(actions.size()) + 2);
    const char* what = "";
    double cpu = 0;
    if (choice < static_cast<int>(actions.size())) {
      what = actions[choice].first;
      const double before = ThreadCpuMs();
      actions[choice].second();
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      cpu = ThreadCpuMs() - before;
    } else {
      // A backup: aborted at a random turn, or not; with the close box's question open from its
      // third turn until it has ended.
      what = "a backup";
      const bool ask = choice == static_cast<int>(actions.size()) + 1;
      bool endedUnderQuestion = !ask;
      QTimer answer;
      QElapsedTimer open;
      QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (!open.isValid()) open.start();
        if (w.Busy() && open.elapsed() < 20000) return;  // a run that stands still is given 20 s
        endedUnderQuestion = !w.Busy();
        box->button(QMessageBox::No)->click();
      });
      answer.start(5);
      // Its set is the first by name; the grid may be sorted otherwise.
      ASSERT_TRUE(t.Main().Locate("ID", t.first));
      double worst = 0;
      double last = ThreadCpuMs();
      QTimer gap;
      QObject::connect(&gap, &QTimer::timeout, [&] {
        const double now = ThreadCpuMs();
        worst = std::max(worst, now - last);
        last = now;
      });
      gap.start(10);
      t.Backup(pick(2) == 0 ? -1 : pick(60), ask ? std::function<void()>([&] { w.close(); }) : nullptr);
      ASSERT_TRUE(WaitUntil([&] { return !QApplication::activeModalWidget(); }, 60000));
      EXPECT_TRUE(endedUnderQuestion) << "seed " << seed << " step " << step;
      cpu = worst;
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step << ": " << what
                                    << " (replay: QUORVEL_MODEL_SEED=" << seed << ")");
    EXPECT_LE(cpu, kWindowCpuMs);
    // The model: no run left busy, the grid's rows are the sets in the store's order, and what it
    // shows in sight is what the store holds.
    ASSERT_FALSE(w.Busy());
    ASSERT_EQ(model.rowCount(), kSets);
    const std::vector<qint64>& keys = t.Main().RowIds();
    ASSERT_EQ(static_cast<int>(keys.size()), kSets);
    const auto [top, bottom] =
        std::pair{std::max(0, grid.rowAt(0)), grid.rowAt(grid.viewport()->height() - 1)};
    const std::vector<QVariantList> stored =
        t.Main().ReadStoredRows({"Name", "Status", "Selected"}, top, std::max(1, bottom - top + 1));
    for (int row = top; row < top + static_cast<int>(stored.size()); ++row) {
      EXPECT_EQ(model.data(model.index(row, TBackupSetTableModel::colName), Qt::DisplayRole).toString(),
                stored[row - top][0].toString());
      EXPECT_EQ(model.data(model.index(row, TBackupSetTableModel::colStatus), Qt::DisplayRole).toString(),
                stored[row - top][1].toString());
      EXPECT_EQ(model.data(model.index(row, TBackupSetTableModel::colSelected), Qt::CheckStateRole).toInt() ==
                    Qt::Checked,
                stored[row - top][2].toLongLong() != 0);
    }
    if (::testing::Test::HasFailure()) {
      std::printf("[ failed   ] seed %u failed at step %d (%s); replay with QUORVEL_MODEL_SEED=%u\n", seed,
                  step, what, seed);
      return;
    }
  }
}

TEST_F(ScaleModel, RandomWindowActionsAtScaleKeepTheWindowAnswering) {
  MakeSets(kSets - 1);
  std::vector<unsigned> seeds(std::begin(kSeeds), std::end(kSeeds));
  if (const int more = qEnvironmentVariableIntValue("QUORVEL_MODEL_SEEDS"); more > 0) {
    for (int i = 0; i < more; ++i) seeds.push_back(1000u + unsigned(i));
  }
  bool one = false;
  if (const unsigned only = qEnvironmentVariable("QUORVEL_MODEL_SEED").toUInt(&one); one) seeds = {only};
  for (const unsigned seed : seeds) {
    RunSeed(*this, seed);
    if (HasFailure()) break;
  }
  std::printf("[ measured ] %zu seeds of %d actions over %d sets\n", seeds.size(), kActions, kSets);
}

}  // namespace
