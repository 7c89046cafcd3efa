// The schedule on the backup-set store: storing next due moments, counting scheduled sets, and the
// scheduler's walk over due sets with a stand-in for the backup run.
#include <gtest/gtest.h>

#include <QDateTime>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "BackupSetSchema.h"
#include "DateTimeValues.h"
#include "EnvGuard.h"
#include "FakeClock.h"
#include "FakeSecretStore.h"
#include "Schedule.h"
#include "ScheduleWalk.h"
#include "TempFolder.h"
#include "TmpfsMount.h"
#include "UdmodMain.h"

namespace {

// What the backup run raises after it has logged a set without files.
struct SilentAbort : std::exception {
  const char* what() const noexcept override { return ""; }
};

class ScheduledSets : public ::testing::Test {
 protected:
  void SetUp() override {
    dm = std::make_unique<TdmodMain>(
        TdmodMain::TConfig{Path("appdata"), Path("Quorvel.conf"), &secrets, &clock});
    ASSERT_TRUE(dm->DataModuleCreate());
    walk = std::make_unique<TScheduleWalk>(*dm, [this](int id) { return Run(id); });
    walk->OnRunError = [this](int id, const QString& message) { reported.emplace_back(id, message); };
  }

  QString Path(const char* name) const { return QString::fromStdString((tmp.Path() / name).string()); }
  TStoreTable& Main() { return dm->tblBackupSetMain; }

  // A set on a schedule of `type`, with its next due moment stored ("" for none).
  int AddSet(const QString& name, const char* due, int type = stEveryHours, bool withFiles = true) {
    Main().Append();
    Main().SetValue("Name", name);
    Main().SetValue("SchdTypeID", type);
    if (withFiles) {
      dm->tblBackupSetDetail.Append();
      dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/user/Documents/*.*");
    }
    dm->PostAll();
    if (*due) dm->StoreNextRun(Moment(due));
    return Main().AsInteger("ID");
  }
  void Edit(int id, const char* field, const QVariant& value) {
    ASSERT_TRUE(Main().Locate("ID", id));
    Main().Edit();
    Main().SetValue(field, value);
    Main().Post();
  }
  // The set's row as stored now.
  TStoreTable& Row(int id) {
    Main().Refresh();
    EXPECT_TRUE(Main().Locate("ID", id));
    return Main();
  }
  std::string NextDue(int id) {
    TDateTime due;
    return FromStoreValue(Row(id).Value("SchdNextBackup"), due) ? Text(due) : "null";
  }
  void SetStatus(int status, const char* text) {
    Main().Edit();
    Main().SetValue("StatusID", status);
    Main().SetValue("Status", text);
    Main().Post();
  }

  // Stands in for the backup run: marks the set in progress and writes its result; a set without
  // files is logged as failed and ends with the silent abort, as the real run does.
  TDueRun Run(int id) {
    ran.push_back(id);
    EXPECT_EQ(Main().AsInteger("ID"), id);
    SetStatus(ssInProgress, "In Progress ...");
    if (onRun) onRun(id);
    if (dm->tblBackupSetDetail.IsEmpty()) {
      SetStatus(ssError, "ERROR : View Log for Details");
      throw SilentAbort();
    }
    SetStatus(ssDone, "Done : Files Backed Up : 1");
    return TDueRun::Ran;
  }

  using TDateTime = plm::TDateTime;
  ScopedTempFolder tmp;
  FakeSecretStore secrets;
  FakeClock clock;
  std::unique_ptr<TdmodMain> dm;
  std::unique_ptr<TScheduleWalk> walk;
  std::vector<int> ran;
  std::vector<std::pair<int, QString>> reported;
  std::function<void(int)> onRun;
};

}  // namespace

TEST_F(ScheduledSets, StoringTheNextRunAndCountingScheduledSets) {
  clock.Set("2026-05-12 09:00");
  const int id = AddSet("Docs", "");
  Edit(id, "SchdInterval", 5);
  Edit(id, "SchdNextBackUpTime", QTime(17, 0));
  AddSet("Mail", "2026-05-13 08:00");
  AddSet("Photos", "");  // not scheduled
  ASSERT_TRUE(Main().Locate("ID", id));

  // The editor closes: every 5 hours from 17:00, stored at 09:00.
  dm->StoreNextRun(dm->NextRunTime(true));
  EXPECT_EQ(NextDue(id), "2026-05-12 17:00:00");
  EXPECT_EQ(Row(id).Value("SchdNextBackUpDate").toDate(), QDate(2026, 5, 12));
  EXPECT_EQ(Row(id).Value("SchdNextBackUpTime").toTime(), QTime(17, 0));
  EXPECT_EQ(dm->CountScheduledSets(), 2);  // read afresh, though the scheduler's cursor was not

  // From the fields after today's start time: nothing; the schedule is switched off and the date
  // and time stay as they were.
  clock.Set("2026-05-12 17:30");
  dm->StoreNextRun(dm->NextRunTime(true));
  EXPECT_EQ(Row(id).AsInteger("SchdTypeID"), 0);
  EXPECT_EQ(NextDue(id), "null");
  EXPECT_EQ(Row(id).Value("SchdNextBackUpDate").toDate(), QDate(2026, 5, 12));
  EXPECT_EQ(Row(id).Value("SchdNextBackUpTime").toTime(), QTime(17, 0));
  EXPECT_EQ(dm->CountScheduledSets(), 1);

  // A once-only set without its date is not scheduled, never due on a day of 1899.
  Edit(id, "SchdTypeID", int(stOnce));
  Edit(id, "SchdNextBackUpDate", QVariant());
  EXPECT_EQ(Text(dm->NextRunTime(true)), "0");
}

TEST_F(ScheduledSets, OneTickRunsEveryDueSetInOrderAndMovesOnPastAFailedOne) {
  clock.Set("2026-05-12 12:00");
  // Added out of order: the walk goes by due moment.
  const int second = AddSet("Second", "2026-05-12 11:15");
  const int fourth = AddSet("Fourth", "2026-05-12 11:45");
  const int first = AddSet("First, no files", "2026-05-12 11:00", stEveryHours, false);
  const int third = AddSet("Third", "2026-05-12 11:30");
  const int later = AddSet("Later", "2026-05-12 12:00:01");

  walk->TimerTimer();

  EXPECT_EQ(ran, (std::vector<int>{first, second, third, fourth}));
  EXPECT_EQ(Row(first).AsInteger("StatusID"), int(ssError));
  for (int id : {second, third, fourth}) EXPECT_EQ(Row(id).AsInteger("StatusID"), int(ssDone));
  // Every 2 hours (the default) from the moment that was run, the failed set too.
  EXPECT_EQ(NextDue(first), "2026-05-12 13:00:00");
  EXPECT_EQ(NextDue(second), "2026-05-12 13:15:00");
  EXPECT_EQ(NextDue(fourth), "2026-05-12 13:45:00");
  EXPECT_EQ(NextDue(later), "2026-05-12 12:00:01");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, first);

  // Nothing is due at the next tick; the failed set does not run again before its next moment.
  ran.clear();
  clock.Set("2026-05-12 12:00:15");
  walk->TimerTimer();
  EXPECT_EQ(ran, std::vector<int>{later});
}

TEST_F(ScheduledSets, OnceOnlySetRunsAtItsMomentThenItsScheduleEnds) {
  clock.Set("2009-05-12 10:00");
  const int once = AddSet("Once", "", stOnce);
  Edit(once, "SchdNextBackUpDate", QDate(2009, 5, 12));
  Edit(once, "SchdNextBackUpTime", QTime(14, 0));
  dm->StoreNextRun(dm->NextRunTime(true));
  const int busy = AddSet("Left in progress", "2009-05-12 09:00");
  Edit(busy, "StatusID", int(ssInProgress));

  clock.Set("2009-05-12 13:59:59");
  walk->TimerTimer();
  EXPECT_TRUE(ran.empty());

  clock.Set("2009-05-12 14:00:10");
  walk->TimerTimer();
  EXPECT_EQ(ran, std::vector<int>{once});
  EXPECT_EQ(Row(once).AsInteger("SchdTypeID"), 0);
  EXPECT_EQ(NextDue(once), "null");
  EXPECT_EQ(NextDue(busy), "2009-05-12 09:00:00");  // never started while "In Progress"
  EXPECT_EQ(dm->CountScheduledSets(), 1);
}

TEST_F(ScheduledSets, ARunThatRaisesIsRecordedAsFailedAndOneThatDidNotRunStaysDue) {
  clock.Set("2026-05-12 12:00");
  const int broken = AddSet("Broken", "2026-05-12 11:00");
  const int notRun = AddSet("Not run", "2026-05-12 11:15");
  const int next = AddSet("Next", "2026-05-12 11:30");
  onRun = [&](int id) {
    if (id == broken) throw std::runtime_error("Disk full");
  };
  walk = std::make_unique<TScheduleWalk>(*dm, [&](int id) {
    if (id != notRun) return Run(id);
    ran.push_back(id);
    return TDueRun::NotRun;
  });
  walk->OnRunError = [this](int id, const QString& message) { reported.emplace_back(id, message); };

  walk->TimerTimer();

  EXPECT_EQ(ran, (std::vector<int>{broken, notRun, next}));
  EXPECT_EQ(NextDue(notRun), "2026-05-12 11:15:00");  // did not run: still due
  // The run raised before it wrote its result: the set is not left "In Progress".
  EXPECT_EQ(Row(broken).AsInteger("StatusID"), int(ssError));
  EXPECT_EQ(Row(broken).AsString("Status"), "ERROR : View Log for Details");
  EXPECT_EQ(NextDue(broken), "2026-05-12 13:00:00");
  EXPECT_EQ(Row(next).AsInteger("StatusID"), int(ssDone));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], std::make_pair(broken, QString("Disk full")));
}

TEST_F(ScheduledSets, TicksDoNothingWhileBlockedOrWhileAWalkRuns) {
  clock.Set("2026-05-12 12:00");
  const int a = AddSet("A", "2026-05-12 11:00");
  const int b = AddSet("B", "2026-05-12 11:30");

  bool blocked = true;
  walk->IsBlocked = [&] { return blocked; };
  walk->TimerTimer();
  EXPECT_TRUE(ran.empty());

  // A run lets the message queue turn, so ticks arrive in the middle of it.
  blocked = false;
  onRun = [&](int) { walk->TimerTimer(); };
  walk->TimerTimer();
  EXPECT_EQ(ran, (std::vector<int>{a, b}));
  EXPECT_FALSE(walk->Walking());
}

namespace {

// Puts the process into a time zone for one test.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    env_.emplace().Set("TZ", zone);
    ::tzset();
  }
  ~TimeZoneGuard() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<EnvGuard> env_;
};

}  // namespace

TEST_F(ScheduledSets, DaylightSavingChangesKeepTheWallClock) {
  TimeZoneGuard zone("Europe/Berlin");
  ASSERT_FALSE(QDateTime(QDate(2026, 3, 29), QTime(2, 30)).isValid()) << "no daylight-saving time zone data";

  // Every 4 hours from 22:30: the run after 22:30 falls into the hour the clock skips.
  clock.Set("2026-03-28 22:30");
  const int spring = AddSet("Spring", "2026-03-28 22:30");
  Edit(spring, "SchdInterval", 4);
  walk->TimerTimer();
  EXPECT_EQ(NextDue(spring), "2026-03-29 02:30:00");  // stored and read back, not lost
  EXPECT_EQ(dm->CountScheduledSets(), 1);
  clock.Set("2026-03-29 01:59:59");
  walk->TimerTimer();
  clock.Set("2026-03-29 03:00:05");  // the tick after 01:59:59 on the clock
  walk->TimerTimer();
  EXPECT_EQ(ran, (std::vector<int>{spring, spring}));
  EXPECT_EQ(NextDue(spring), "2026-03-29 06:30:00");

  // Every hour through the hour the clock repeats: one run at 02:30, none when 02:45 comes again.
  ASSERT_TRUE(Main().Locate("ID", spring));
  dm->StoreNextRun(TDateTime{});
  ran.clear();
  clock.Set("2026-10-25 02:30");
  const int autumn = AddSet("Autumn", "2026-10-25 02:30");
  Edit(autumn, "SchdInterval", 1);
  walk->TimerTimer();
  clock.Set("2026-10-25 02:45");
  walk->TimerTimer();
  EXPECT_EQ(ran, std::vector<int>{autumn});
  EXPECT_EQ(NextDue(autumn), "2026-10-25 03:30:00");
}

// The database takes no writes when a run ends (the disk is full, as when another program holds the
// database past the wait): neither the run's result nor its failure can be written, and the set
// stays "In Progress" in the database. Once the database takes writes again, a tick records the run
// as interrupted and the set, still due, runs again instead of being passed over for good.
TEST_F(ScheduledSets, ARunWhoseEndCouldNotBeWrittenIsRecordedAndRunsAgainOnceTheDatabaseTakesWrites) {
  quorvel::test::TmpfsMount disk(tmp.Path() / "small", "1m");
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
  walk.reset();
  dm = std::make_unique<TdmodMain>(TdmodMain::TConfig{Path("small"), Path("Quorvel.conf"), &secrets, &clock});
  ASSERT_TRUE(dm->DataModuleCreate());
  walk = std::make_unique<TScheduleWalk>(*dm, [this](int id) { return Run(id); });
  walk->OnRunError = [this](int id, const QString& message) { reported.emplace_back(id, message); };
  clock.Set("2026-05-12 12:00");
  const int id = AddSet("Docs", "2026-05-12 11:00");
  const std::filesystem::path filler = tmp.Path() / "small" / "filler";
  onRun = [&](int) {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), std::streamsize(block.size()))) {
    }
  };
  walk->TimerTimer();
  onRun = nullptr;
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported[0].second.contains("database or disk is full")) << reported[0].second.toStdString();
  EXPECT_EQ(Row(id).AsInteger("StatusID"), int(ssInProgress));

  // Still full: nothing runs, nothing more is said.
  clock.Set("2026-05-12 12:15");
  ran.clear();
  walk->TimerTimer();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(reported.size(), 1u);

  std::filesystem::remove(filler);
  clock.Set("2026-05-12 12:30");
  walk->TimerTimer();
  EXPECT_EQ(ran, std::vector<int>{id});
  EXPECT_EQ(Row(id).AsString("Status"), "Done : Files Backed Up : 1");
  EXPECT_EQ(NextDue(id), "2026-05-12 13:00:00");
  EXPECT_EQ(reported.size(), 1u);
}
