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
#include "DestinationDrive.h"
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
  // A backup's end could not be written (another program held the database) and is kept; the
  // database takes writes again, and the user runs the same set again before the retry comes.
  int id = 0;
  bool held = false;
  void KeepABackupsEnd() {
    b.MakeSourceTree();
    id = b.AddSet(b.DefaultSet());
    b.dm->SetStoreFaults([this](const QString& statement) {
      return held && !statement.startsWith("SELECT") && !statement.startsWith("PRAGMA") ? SQLITE_BUSY
                                                                                        : SQLITE_OK;
    });
    b.view.OnUiTurn = [this] {
      for (const TLogLine& line : control.Log().Lines())
        held = held || line.Text.startsWith("Destination : ");
    };
    try {
      control.Backup();
    } catch (const EDatabaseError&) {
    }
    b.view.OnUiTurn = nullptr;
    ASSERT_TRUE(held);
    ASSERT_TRUE(StoredFolder().isEmpty());
    held = false;  // the other program lets go
    ASSERT_TRUE(b.dm->tblBackupSetMain.Locate("ID", id));
  }
  QVariant Stored(const char* column) {
    TStoreDatabase db;
    db.Open(b.dm->DatabaseFile());
    return db.QueryValue(QString("SELECT \"%1\" FROM BackupSetMain WHERE ID = ?1").arg(column), {id});
  }
  QString StoredFolder() { return ReadDestinationRecord(Stored("Config").toString()).Folder; }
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

// Another program holds the database as a run the user started ends (the window shown, so the
// scheduler does not tick): once the database takes writes again, the run's own end and its log are
// written, within seconds or at Exit at the latest, rather than "In Progress" for good or "Last Run
// Was Interrupted" at the next start. So for a run that failed.
struct UnwrittenEnd {
  const char* name;
  bool failedRun;
  bool atExit;  // the program ends before the retry: Exit writes it
};

void PrintTo(const UnwrittenEnd& c, std::ostream* os) {
  *os << c.name;
}

struct RunEndTest : RunControlTest, ::testing::WithParamInterface<UnwrittenEnd> {};

TEST_P(RunEndTest, IsWrittenOnceTheDatabaseTakesWrites) {
  const UnwrittenEnd& c = GetParam();
  b.MakeSourceTree();
  TSetFields set = b.DefaultSet();
  set.name = "Docs";
  if (c.failedRun) {
    set.backupType = 0;  // a full backup that finds no file fails
    set.files = {b.Q(b.tmp.Path() / "empty") + "/*.*"};
    std::filesystem::create_directories(b.tmp.Path() / "empty");
  }
  const int id = b.AddSet(set);
  bool held = false;
  b.dm->SetStoreFaults([&](const QString& statement) {
    return held && !statement.startsWith("SELECT") && !statement.startsWith("PRAGMA") ? SQLITE_BUSY
                                                                                      : SQLITE_OK;
  });
  b.view.OnUiTurn = [&] {
    for (const TLogLine& line : control.Log().Lines()) held = held || line.Text.startsWith("Destination : ");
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
  const auto stored = [&](const char* column) {
    TStoreDatabase db;
    db.Open(b.dm->DatabaseFile());
    return db.QueryValue(QString("SELECT \"%1\" FROM BackupSetMain WHERE ID = ?1").arg(column), {id});
  };
  EXPECT_EQ(stored("StatusID").toInt(), int(ssInProgress));

  held = false;  // the other program lets go
  if (c.atExit) {
    EXPECT_EQ(b.dm->SaveBeforeExit(), "");
  } else {
    QElapsedTimer waited;
    waited.start();
    while (stored("StatusID").toInt() == ssInProgress && waited.elapsed() < 8000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(stored("StatusID").toInt(), c.failedRun ? int(ssError) : int(ssDone));
  EXPECT_EQ(stored("Status").toString(),
            c.failedRun ? "ERROR : View Log for Details" : "Done : Files Backed Up : 3");
  QStringList logged;
  for (const TLogLine& line : LinesFromRtf(stored("Log").toString().toLatin1())) logged << line.Text;
  EXPECT_TRUE(logged.contains("Backup Set : Docs")) << logged.join('\n').toStdString();
  if (!c.failedRun) {
    EXPECT_TRUE(logged.contains("Total Files Backed Up : 3")) << logged.join('\n').toStdString();
  }
  // The window's log pane shows the run's log, not the one stored before it, meanwhile too.
  b.dm->tblBackupSetMain.Locate("ID", id);
  EXPECT_TRUE(b.dm->CurrentSetLog().contains("Backup Set : Docs"));
}

INSTANTIATE_TEST_SUITE_P(RunControl, RunEndTest,
                         ::testing::Values(UnwrittenEnd{"DoneInTheWindow", false, false},
                                           UnwrittenEnd{"FailedInTheWindow", true, false},
                                           UnwrittenEnd{"DoneAtExit", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The backup's own end (the record of the folder and drive its archive went to, which keeps the next
// run from writing on the disk beneath a drive that is not connected) is still written after a
// restore: the restore's end does not stand for it, but its status, which came last, stands.
TEST_F(RunControlTest, ARestoreBeforeTheRetryKeepsTheUnwrittenEndOfTheBackup) {
  ASSERT_NO_FATAL_FAILURE(KeepABackupsEnd());
  b.dialogs.archiveAnswer = b.Dest() + "Docs.zip";
  b.dialogs.folderAnswer = RunBench::Q(b.tmp.Path() / "restored");
  b.dialogs.openAfterAnswer = false;
  EXPECT_EQ(control.Restore(), TRunOutcome::Done);
  QElapsedTimer waited;
  waited.start();
  while (StoredFolder().isEmpty() && waited.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(StoredFolder(), b.Dest());
  EXPECT_TRUE(Stored("Status").toString().startsWith("Done : Files Restored"))
      << Stored("Status").toString().toStdString();
}

// A later backup, to another folder, stores its own end: the kept one no longer stands for anything.
TEST_F(RunControlTest, ALaterBackupsEndStandsOverTheKeptOne) {
  ASSERT_NO_FATAL_FAILURE(KeepABackupsEnd());
  const QString other = RunBench::Q(b.tmp.Path() / "other") + '/';
  std::filesystem::create_directories(b.tmp.Path() / "other");
  b.dm->tblBackupSetMain.Edit();
  b.dm->tblBackupSetMain.SetValue("BackupFolder", other);
  b.dm->tblBackupSetMain.Post();
  EXPECT_EQ(control.Backup(), TRunOutcome::Done);
  const QString date = Stored("LastBackUp").toString();
  EXPECT_EQ(b.dm->WriteRunEnds(), "");
  EXPECT_EQ(StoredFolder(), other);
  EXPECT_EQ(Stored("LastBackUp").toString(), date);
  EXPECT_TRUE(Stored("Status").toString().startsWith("Done : Files Backed Up"))
      << Stored("Status").toString().toStdString();
}
