// Run control without a window: the scheduler's tick runs the due sets only while it is armed and no
// run is busy, the timer follows the busy switch, an action asked for during a run starts nothing,
// and a run's wait for the secret store ends at its limit, or at once on Abort.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>

#include "BackupSetSchema.h"
#include "CoreApp.h"
#include "RtfReader.h"
#include "RunBench.h"
#include "RunControl.h"

namespace {

struct RunControlTest : ::testing::Test {
  RunControlTest() { EnsureCoreApplication(); }
  RunBench b;
  TRunControl control{*b.dm, b.view, b.dialogs, b.shell};

  int Status(int id) {
    b.dm->tblBackupSetMain.Locate("ID", id);
    return b.StatusID();
  }
};

}  // namespace

TEST_F(RunControlTest, TheTickRunsDueSetsOnlyWhileArmedAndIdle) {
  b.MakeSourceTree();
  const int due = b.AddSet(b.DefaultSet());
  b.dm->StoreNextRun(plm::TDateTime::FromValue(40000.5));  // in 2009: due long ago
  TSetFields other = b.DefaultSet();
  other.name = "Other";
  const int idle = b.AddSet(other);

  control.Tick();  // not armed: the window is shown
  EXPECT_EQ(Status(due), ssNotBackedUp);
  EXPECT_FALSE(control.Timer().isActive());

  control.SetSchedulerArmed(true);
  EXPECT_TRUE(control.Timer().isActive());
  EXPECT_EQ(control.Timer().interval(), 15000);
  control.IsBlocked = [] { return true; };  // a modal dialog is open
  control.Tick();
  EXPECT_EQ(Status(due), ssNotBackedUp);
  control.IsBlocked = nullptr;

  bool tickedDuringRun = false;
  TRunOutcome asked = TRunOutcome::Done;
  b.view.OnUiTurn = [&] {
    tickedDuringRun = tickedDuringRun || control.Timer().isActive();
    asked = control.RunSetById(idle);
    control.BackupAll();
  };
  control.Tick();
  b.view.OnUiTurn = nullptr;
  EXPECT_EQ(Status(due), ssDone);
  EXPECT_TRUE(b.dm->tblBackupSetMain.IsNull("SchdNextBackup"));  // moved on: nothing further is due
  EXPECT_FALSE(tickedDuringRun);
  EXPECT_EQ(asked, TRunOutcome::NotRun);
  EXPECT_EQ(Status(idle), ssNotBackedUp);
  EXPECT_TRUE(control.Timer().isActive());  // armed and idle again

  control.SetSchedulerArmed(false);
  EXPECT_FALSE(control.Timer().isActive());
}

namespace {

QStringList StoredLog(TdmodMain& dm, int id) {
  dm.tblBackupSetMain.Locate("ID", id);
  QStringList texts;
  for (const TLogLine& line : LinesFromRtf(dm.tblBackupSetMain.AsString("Log").toLatin1()))
    texts << line.Text;
  return texts;
}

}  // namespace

// A locked secret store whose unlock prompt nobody answers: the encrypted set's run gives up at the
// time limit and fails saying why, and the set due after it still runs in the same tick.
TEST_F(RunControlTest, ALockedSecretStoreFailsItsSetInTimeAndTheOtherDueSetsRun) {
  b.MakeSourceTree();
  TSetFields locked = b.DefaultSet();
  locked.name = "Locked";
  locked.encryption = 2;
  locked.password = "pass";
  const int first = b.AddSet(locked);
  b.dm->StoreNextRun(plm::TDateTime::FromValue(40000.5));
  TSetFields plain = b.DefaultSet();
  plain.name = "Plain";
  const int second = b.AddSet(plain);
  b.dm->StoreNextRun(plm::TDateTime::FromValue(40000.75));

  b.secrets.hang = true;
  b.secrets.SetAnswerTime(std::chrono::milliseconds(200));
  control.SetSchedulerArmed(true);
  control.Tick();

  EXPECT_EQ(Status(first), ssError);
  EXPECT_TRUE(
      StoredLog(*b.dm, first)
          .contains("ERROR #1090 : The archive password of the backup set cannot be read : the secret "
                    "store is locked: its unlock prompt was not answered within 1 seconds"))
      << StoredLog(*b.dm, first).join('\n').toStdString();
  EXPECT_EQ(Status(second), ssDone);
  // The prompt answered later changes nothing.
  ASSERT_EQ(b.secrets.unanswered.size(), 1u);
  b.secrets.AnswerHeld();
  EXPECT_EQ(Status(first), ssError);
  control.SetSchedulerArmed(false);
}

// A manual run whose secret store does not answer: the status line and the notification area say
// that the run waits for the store, and Abort ends the wait at once; the run fails as aborted.
TEST_F(RunControlTest, AbortEndsARunsWaitForTheSecretStore) {
  b.MakeSourceTree();
  TSetFields set = b.DefaultSet();
  set.name = "Locked";
  set.encryption = 1;
  set.password = "pass";
  const int id = b.AddSet(set);
  b.secrets.hang = true;
  b.secrets.SetAnswerTime(std::chrono::seconds(20));
  QStringList shown;
  b.secrets.OnHeld = [&] {
    b.secrets.OnHeld = nullptr;
    QTimer::singleShot(0, &control, [&] {
      shown << b.view.statusTexts.value(b.view.statusTexts.size() - 1)
            << b.view.trayHints.value(b.view.trayHints.size() - 1);
      control.Abort();
    });
  };
  QElapsedTimer elapsed;
  elapsed.start();
  ASSERT_TRUE(b.dm->tblBackupSetMain.Locate("ID", id));
  EXPECT_EQ(control.Backup(), TRunOutcome::Failed);
  EXPECT_LT(elapsed.elapsed(), 15000);
  EXPECT_EQ(shown, QStringList({"Backup In Progress : Locked : waiting for the secret store",
                                "Locked : waiting for the secret store"}));
  const QStringList log = StoredLog(*b.dm, id);
  EXPECT_FALSE(log.filter("ERROR #1080 : Aborted by user : ").isEmpty()) << log.join('\n').toStdString();
  EXPECT_TRUE(log.filter("ERROR #1090").isEmpty());
  EXPECT_EQ(Status(id), ssError);
}

// Another program holds the database past the wait just as a run the user started ends: the run
// says so, its set stays "In Progress" in the database, and the scheduler, once armed, writes what
// the run left and runs the set when due instead of passing it over for good.
TEST_F(RunControlTest, ASetWhoseRunEndCouldNotBeWrittenIsNotPassedOverByTheScheduler) {
  b.MakeSourceTree();
  const int id = b.AddSet(b.DefaultSet());
  b.dm->StoreNextRun(plm::TDateTime::FromValue(40000.5));  // in 2009: due long ago
  TStoreDatabase other;
  other.Open(b.dm->DatabaseFile());
  bool held = false;
  b.view.OnUiTurn = [&] {
    if (held || !std::filesystem::exists(b.dest) || std::filesystem::is_empty(b.dest)) return;
    other.ExecuteScript("BEGIN EXCLUSIVE");  // the archive is in place: only the result is left
    held = true;
  };
  QString error;
  try {
    control.Backup();
  } catch (const EDatabaseError& e) {
    error = e.Message();
  }
  b.view.OnUiTurn = nullptr;
  ASSERT_TRUE(held);
  EXPECT_TRUE(error.contains("database is locked")) << error.toStdString();
  other.ExecuteScript("COMMIT");
  EXPECT_EQ(other.QueryValue("SELECT StatusID FROM BackupSetMain").toInt(), int(ssInProgress));

  control.SetSchedulerArmed(true);
  control.Tick();
  EXPECT_EQ(Status(id), ssDone);
  EXPECT_TRUE(b.dm->tblBackupSetMain.IsNull("SchdNextBackup"));  // it ran: nothing further is due
  control.SetSchedulerArmed(false);
}
