// A run writes its set's status and log beside the window's thread: while another program holds
// the database (a sync tool, an sqlite3 session) or the disk is slow to flush it, the window keeps
// its turns, and the run goes on once the database is free.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "BackupSetSchema.h"
#include "RunBench.h"
#include "StoreDatabase.h"

namespace {

class RunStoreTest : public ::testing::Test, public RunBench {
 protected:
  void SetUp() override { MakeSourceTree(); }

  // Runs `run` while a second connection holds the database for writing at the run's start and
  // again from the log line that begins with `endLine`; the window's first turn meanwhile lets it
  // go. Returns the turns the window had while the database was held.
  int TurnsWhileHeld(const QString& endLine, const std::function<TRunOutcome()>& run, TRunOutcome& outcome) {
    TStoreDatabase other;
    other.Open(dm->DatabaseFile());
    bool held = false;
    int turns = 0;
    const auto hold = [&] {
      other.ExecuteScript("BEGIN IMMEDIATE");
      held = true;
    };
    state.OnBusyChanged = [&](bool busy, bool) {
      if (busy) hold();
    };
    log.OnLineAdded = [&](const TLogLine& line) {
      if (line.Text.startsWith(endLine)) hold();
    };
    view.OnUiTurn = [&] {
      if (!held) return;
      ++turns;
      other.ExecuteScript("COMMIT");
      held = false;
    };
    outcome = run();
    state.OnBusyChanged = nullptr;
    log.OnLineAdded = nullptr;
    view.OnUiTurn = nullptr;
    EXPECT_FALSE(held);
    return turns;
  }
};

TEST_F(RunStoreTest, TheWindowTurnsWhileARunWaitsToWriteItsSet) {
  const int id = AddSet(DefaultSet());
  struct Case {
    const char* what;
    QString endLine;
    std::function<TRunOutcome()> run;
    int status;
    QString statusText;
  };
  const Case cases[] = {
      {"backup", "Total Files Backed Up : ", [&] { return backup->RunSetById(id); }, ssDone,
       "Done : Files Backed Up : 3"},
      {"restore", "Total Files Restored : ",
       [&] {
         dialogs.folderAnswer = Q(tmp.Path() / "restored");
         dialogs.openAfterAnswer = false;
         return restore->alRestoreExecute();
       },
       ssDone, "Done : Files Restored : 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRunOutcome outcome = TRunOutcome::NotRun;
    // Held at the start (the status "in progress") and at the end (the result and the log).
    EXPECT_GE(TurnsWhileHeld(c.endLine, c.run, outcome), 2);
    EXPECT_EQ(outcome, TRunOutcome::Done);
    Go(id);
    EXPECT_EQ(StatusID(), c.status);
    EXPECT_EQ(Status(), c.statusText);
    TRunLog stored;
    stored.Load(dm->tblBackupSetMain.AsString("Log").toLatin1());
    EXPECT_EQ(stored.Lines(), log.Lines());
  }
}

// A write of the set that fails while the window turns (here a disk found full as the result is
// written; the window reads the sets meanwhile) ends the run with that failure, as it does without
// the turns, and the store's statements run on the window's thread again afterwards.
TEST_F(RunStoreTest, AStatementThatFailsWhileTheWindowTurnsEndsTheRunWithItsError) {
  const int id = AddSet(DefaultSet());
  dm->tblBackupSetMain2.Open();
  int turns = 0;
  view.OnUiTurn = [&] {
    ++turns;
    dm->tblBackupSetMain2.Refresh();
  };
  TStoreDatabase other;
  other.Open(dm->DatabaseFile());
  other.ExecuteScript(
      "CREATE TRIGGER Full BEFORE UPDATE ON BackupSetMain WHEN NEW.StatusID = 3 "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  try {
    backup->RunSetById(id);
    ADD_FAILURE() << "the failed write was not reported";
  } catch (const EStoreError& e) {
    EXPECT_TRUE(e.Message().contains("database or disk is full")) << e.Message().toStdString();
  }
  EXPECT_GT(turns, 0);
  EXPECT_FALSE(state.Busy());
  other.ExecuteScript("DROP TRIGGER Full");
  turns = 0;
  Go(id);
  dm->tblBackupSetMain.Edit();
  dm->tblBackupSetMain.SetValue("Status", "edited");
  dm->tblBackupSetMain.Post();
  EXPECT_EQ(turns, 0);
  view.OnUiTurn = nullptr;
}

// Abort pressed in the window's first turn, while a run writes its status "in progress", stops it.
TEST_F(RunStoreTest, AbortPressedWhileARunWritesItsStartStopsIt) {
  const int id = AddSet(DefaultSet());
  const auto abortedAtFirstTurn = [&](const std::function<TRunOutcome()>& run) {
    bool pressed = false;
    view.OnUiTurn = [&] {
      if (!std::exchange(pressed, true)) backup->btnAbortClick();
    };
    EXPECT_EQ(run(), TRunOutcome::Failed);
    view.OnUiTurn = nullptr;
    EXPECT_TRUE(pressed);
    bool aborted = false;
    for (const TLogLine& line : log.Lines()) aborted |= line.Text.startsWith("ERROR #1080 : ");
    EXPECT_TRUE(aborted);
  };
  {
    SCOPED_TRACE("backup");
    abortedAtFirstTurn([&] { return backup->RunSetById(id); });
  }
  SCOPED_TRACE("restore");
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  dialogs.folderAnswer = Q(tmp.Path() / "restored");
  dialogs.openAfterAnswer = false;
  abortedAtFirstTurn([&] { return restore->alRestoreExecute(); });
}

}  // namespace
