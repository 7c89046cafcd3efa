// The main window in process (offscreen), with the dialogs and the desktop answered by the test:
// which actions are enabled with 0, 1 and several sets, idle and busy; one run at a time; Abort;
// the exit and close rules with their texts; the hidden start; the notification-area menu and
// icon; the saved window and grid layout; the log pane's buttons; the update check's notice.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "BackupSetTableModel.h"
#include "GuiApp.h"
#include "HelpContexts.h"
#include "LocalHttpServer.h"
#include "LogView.h"
#include "SetsFixture.h"
#include "TmpfsMount.h"
#include "UfrmMain.h"
#include "uiDesktop.h"
#include "uiFileDialogs.h"
#include "uiHelpViewer.h"
#include "uiMessageBox.h"
#include "uiUpdateCheck.h"
#include "ui_UfrmMain.h"
#include "zipBuilder.h"

using namespace quorvel::ui;

namespace {

class MainWindow : public ::testing::Test, public WithGuiApp, public SetsFixture {
 protected:
  void SetUp() override {
    TTrayIcon::SetAvailableForTest(true);
    ClearShownMessages();
    SetDesktopHandler([this](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    QDir().mkpath(Path("source"));
    for (int i = 0; i < 40; ++i) {
      QFile file(Path("source") + QStringLiteral("/file%1.txt").arg(i));
      file.open(QIODevice::WriteOnly);
      file.write(QByteArray(20000, char('a' + i % 26)));
    }
  }
  void TearDown() override {
    window.reset();
    TTrayIcon::SetAvailableForTest(std::nullopt);
    SetDesktopHandler(nullptr);
  }

  TfrmMain& Make(const QStringList& arguments = {"/opt/quorvel/Quorvel"}) {
    window = std::make_unique<TfrmMain>(*dm, arguments);
    window->Hooks.Quit = [this] { ++quits; };
    window->Hooks.AskScheduledExit = [this](const QString& text) {
      asked.push_back(text);
      return scheduledAnswer;
    };
    return *window;
  }
  Ui::TfrmMain& Form() { return window->Form(); }
  // What the log pane shows, as Ctrl+A and Ctrl+C there copy it.
  QString PaneText() {
    Form().memoRLog->SelectAll();
    return Form().memoRLog->SelectedText();
  }
  int AddRunnableSet(const QString& name) { return AddSet(name, Path("dest") + "/"); }
  void Schedule(int id, const char* due) {
    ASSERT_TRUE(Main().Locate("ID", id));
    dm->StoreNextRun(Moment(due));
  }

  std::unique_ptr<TfrmMain> window;
  std::vector<QUrl> opened;
  std::vector<QString> asked;
  int scheduledAnswer = 2;
  int quits = 0;
};

// --- Actions ----------------------------------------------------------------------------------------

TEST_F(MainWindow, ActionEnablingWithNoneOneAndSeveralSetsIdleAndBusy) {
  struct Expect {
    const char* name;
    bool idleNoRows, idleRows;  // busy: every one below is disabled
  };
  const Expect table[] = {
      {"alNew", true, true},          {"alEdit", false, true},         {"alDelete", false, true},
      {"alDuplicate", false, true},   {"alBackup", false, true},       {"alBackupAll", false, true},
      {"alExploreDest", false, true}, {"alRestore", true, true},       {"alRestoreDef", true, true},
      {"alExit", true, true},         {"alLiveUdtChkNow", true, true},
  };
  for (int sets : {0, 1, 3}) {
    for (int i = 0; i < sets; ++i) AddRunnableSet(QStringLiteral("Set %1").arg(window ? 10 + i : i));
    Make().show();
    SCOPED_TRACE(sets);
    for (const Expect& e : table) {
      auto* action = window->findChild<QAction*>(e.name);
      ASSERT_NE(action, nullptr) << e.name;
      EXPECT_EQ(action->isEnabled(), sets ? e.idleRows : e.idleNoRows) << e.name << " idle";
    }
    EXPECT_TRUE(Form().MainGrid->isEnabled());
    EXPECT_TRUE(Form().alOptions->isEnabled());
    EXPECT_FALSE(Form().pnlProg->isVisible());

    window->SetBusy(true);
    for (const Expect& e : table) {
      if (QString(e.name) == "alExploreDest") continue;  // follows rows only at the next update
      EXPECT_FALSE(window->findChild<QAction*>(e.name)->isEnabled()) << e.name << " busy";
    }
    EXPECT_TRUE(window->Busy());
    EXPECT_FALSE(Form().MainGrid->isEnabled());
    EXPECT_FALSE(Form().SpeedButton3->isEnabled());  // Clear Log
    EXPECT_TRUE(Form().pnlProg->isVisible());
    EXPECT_EQ(window->ExitButton()->text().toStdString(), "Run In Background");
    EXPECT_TRUE(window->Tray().Animated());
    EXPECT_EQ(window->Tray().Hint().toStdString(), "Quorvel : Performing Backup Now");

    window->SetBusy(false);
    for (const Expect& e : table) {
      EXPECT_EQ(window->findChild<QAction*>(e.name)->isEnabled(), sets ? e.idleRows : e.idleNoRows)
          << e.name << " idle again";
    }
    EXPECT_EQ(window->ExitButton()->text().toStdString(), " Exit ");
    EXPECT_FALSE(Form().pnlProg->isVisible());
    EXPECT_FALSE(window->Tray().Animated());
    window.reset();
  }
}

TEST_F(MainWindow, TwoBackupTriggersStartOneRun) {
  const int id = AddRunnableSet("Docs");
  Make().show();
  int starts = 0;
  auto inner = window->RunState().OnBusyChanged;
  window->RunState().OnBusyChanged = [&](bool busy, bool pending) {
    if (busy) ++starts;
    inner(busy, pending);
  };
  bool busyAtSecond = false;
  // The second click arrives while the first run lets the event queue turn.
  QTimer::singleShot(0, window.get(), [&] {
    busyAtSecond = window->Busy();
    Form().alBackup->trigger();
    window->RunSetById(id);  // a tray click too
  });
  Form().alBackup->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(busyAtSecond);
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(window->Busy());
  ASSERT_TRUE(Main().Locate("ID", id));
  EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
  EXPECT_TRUE(QFile::exists(Path("dest") + "/Docs.zip"));
}

TEST_F(MainWindow, AbortStopsTheRunAndTheFlagIsClearAfterwards) {
  const int id = AddRunnableSet("Docs");
  Make().show();
  QTimer::singleShot(0, window.get(), [this] { Form().btnAbort->click(); });
  Form().alBackup->trigger();
  EXPECT_FALSE(window->Busy());
  EXPECT_FALSE(window->RunState().Abort);
  ASSERT_TRUE(Main().Locate("ID", id));
  EXPECT_EQ(Main().AsInteger("StatusID"), 1);
  EXPECT_FALSE(QFile::exists(Path("dest") + "/Docs.zip"));
  bool aborted = false;
  for (const TLogLine& line : window->RunLog().Lines())
    aborted |= line.Text.startsWith("ERROR #1080 : Aborted by user : ");
  EXPECT_TRUE(aborted);
  // The failure showed the log pane.
  EXPECT_TRUE(Form().pnlLog->isVisible());
}

// --- Exit and close ---------------------------------------------------------------------------------

TEST_F(MainWindow, ExitCompletelyMatrix) {
  const char* one =
      "There is 1 scheduled backup. Exiting the program will mean scheduled backups will not run. Do you "
      "want to "
      "run in the background instead ?";
  const char* three =
      "There are 3 scheduled backups. Exiting the program will mean scheduled backups will not run. Do you "
      "want to "
      "run in the background instead ?";
  const struct Case {
    bool hidden;
    int scheduled;
    int answer;
    const char* question;  // "" when none is asked
    bool quits;
    bool hiddenAfter;
  } cases[] = {
      {false, 0, 2, "", true, false},   {false, 1, 6, one, false, true},    {false, 1, 7, one, true, false},
      {false, 1, 2, one, false, false}, {false, 3, 2, three, false, false}, {false, 3, 7, three, true, false},
      {true, 0, 2, "", true, true},     {true, 3, 2, "", true, true},
  };
  int scheduledSoFar = 0;
  for (const Case& c : cases) {
    while (scheduledSoFar < c.scheduled)
      Schedule(AddRunnableSet(QString("S%1").arg(++scheduledSoFar)), "2030-01-01 10:00");
    SCOPED_TRACE(testing::Message() << c.hidden << " " << c.scheduled << " " << c.answer);
    Make().show();
    if (c.hidden) window->GoToTray();
    asked.clear();
    quits = 0;
    scheduledAnswer = c.answer;
    Form().alExit->trigger();
    if (*c.question) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].toStdString(), c.question);
    } else {
      EXPECT_TRUE(asked.empty());
    }
    EXPECT_EQ(quits, c.quits ? 1 : 0);
    EXPECT_EQ(window->Hidden(), c.hiddenAfter);
    EXPECT_EQ(window->isVisible(), !c.hiddenAfter);
    window.reset();
    // Count 3 needs sets that a count of 1 did not have: start again for the next rows.
    if (c.scheduled == 1 && c.answer == 2) {
      Open();
      scheduledSoFar = 0;
      while (Main().RecordCount() > 0) Main().Delete();
    }
  }
}

// "Exit Anyway" ends the program with that one answer: the application's own quit closes the window
// without asking again.
TEST_F(MainWindow, ExitAnywayEndsTheEventLoopAfterOneQuestion) {
  Schedule(AddRunnableSet("Docs"), "2030-01-01 10:00");
  Make().show();
  window->Hooks.Quit = nullptr;  // the application's quit, as in the program
  scheduledAnswer = 7;
  QTimer::singleShot(0, window.get(), [this] { Form().alExit->trigger(); });
  QTimer guard;  // a program that keeps running ends the loop with 1
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindow, CloseBoxWhileBusyOffersTheBackground) {
  AddRunnableSet("Docs");
  Make().show();
  window->SetBusy(true);
  SetNextAnswer(mrNo);
  window->close();
  EXPECT_TRUE(window->isVisible());
  SetNextAnswer(mrYes);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->Hidden());
  ASSERT_EQ(ShownMessages().size(), 2);
  EXPECT_EQ(ShownMessages()[0].toStdString(),
            "Cannot close. Program is in the middle of a backup/restore operation. Do you want to run "
            "Quorvel in the "
            "background instead ?");
  // The run goes on hidden; its end starts the scheduler's timer.
  EXPECT_FALSE(window->Timer().isActive());
  window->SetBusy(false);
  EXPECT_TRUE(window->Timer().isActive());
  EXPECT_EQ(quits, 0);
  // Closing the idle window with a scheduled set asks the Exit Completely question.
  Schedule(Main().AsInteger("ID"), "2030-01-01 10:00");
  window->OpenApp();
  scheduledAnswer = 2;
  window->close();
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(asked.size(), 1u);
  scheduledAnswer = 7;
  window->close();
  EXPECT_EQ(quits, 1);
}

// Damage that shows only while the program runs: Exit Completely and the close box end the program
// all the same, without the question about scheduled sets, and say what failed and what could not
// be saved (here a run's result still waiting to be written).
TEST_F(MainWindow, ExitEndsTheProgramWhenTheDatabaseFailsAndSaysWhatCouldNotBeSaved) {
  const int id = AddRunnableSet("Docs");
  Schedule(id, "2030-01-01 10:00");
  const std::string file = dm->DatabaseFile().toStdString();
  dm.reset();
  std::ifstream in(file, std::ios::binary);
  const std::string sound((std::istreambuf_iterator<char>(in)), {});
  const int pageSize = (uchar(sound[16]) << 8) | uchar(sound[17]);
  const QString malformed =
      "Database Engine Error # 11 database disk image is malformed (" + QString::fromStdString(file) + ")";
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit Completely");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << sound;
    Open();
    Make().show();
    ASSERT_TRUE(Main().Locate("ID", id));
    Main().Edit();
    Main().SetValue("Status", "Done : Files Backed Up : 4");
    {
      // The page of the sets overwritten, and the file's change counter moved on so that the
      // program reads it again.
      TStoreDatabase db;
      db.Open(QString::fromStdString(file));
      const qint64 page =
          (db.QueryValue("SELECT rootpage FROM sqlite_master WHERE name = 'BackupSetMain'").toLongLong() -
           1) *
          pageSize;
      db.Close();
      std::fstream damage(file, std::ios::binary | std::ios::in | std::ios::out);
      damage.seekp(page);
      damage << std::string(pageSize, '\xff');
      damage.seekp(24);
      damage << std::string(4, '\x7f');
    }
    ClearShownMessages();
    asked.clear();
    quits = 0;
    SetNextAnswer(mrOk);
    if (closeBox) {
      window->close();
    } else {
      Form().alExit->trigger();
    }
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ShownMessages().join("|").toStdString(),
              (malformed + "\n\nThe changes to the backup set Docs could not be saved: " + malformed)
                  .toStdString());
    window.reset();
  }
}

// --- Start, tray, timer -----------------------------------------------------------------------------

TEST_F(MainWindow, SilentStartIsHiddenWithTheTimerRunning) {
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    TTrayIcon::SetAvailableForTest(tray);
    Make({"/opt/quorvel/Quorvel", "SILENT"}).Start();
    EXPECT_TRUE(window->Hidden());
    EXPECT_TRUE(window->Timer().isActive());
    EXPECT_EQ(window->Timer().interval(), 15000);
    EXPECT_EQ(window->Tray().ContextMenu(), window->TrayMenu());
    if (tray) {
      EXPECT_FALSE(window->isVisible());
    } else {
      EXPECT_TRUE(window->isMinimized());
    }
    window->OpenApp();
    EXPECT_FALSE(window->Hidden());
    EXPECT_FALSE(window->Timer().isActive());
    EXPECT_EQ(window->Tray().ContextMenu(), nullptr);
    window.reset();
  }
  // The preference starts hidden as well; without either the window shows.
  dm->Registry().WriteBool("Options", "StartInBackground", true);
  Make().Start();
  EXPECT_TRUE(window->Hidden());
  window.reset();
  dm->Registry().WriteBool("Options", "StartInBackground", false);
  Make().Start();
  EXPECT_FALSE(window->Hidden());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->Timer().isActive());
}

TEST_F(MainWindow, TrayBackupMenuListsElevenSetsInDueOrder) {
  Make().Start();
  window->GoToTray();
  EXPECT_TRUE(window->TrayBackupMenu()->actions().isEmpty());
  window.reset();
  std::vector<int> ids;
  for (int i = 0; i < 12; ++i)
    ids.push_back(AddRunnableSet(QStringLiteral("Set %1").arg(i, 2, 10, QChar('0'))));
  // Due moments in reverse order of the names; two sets without a schedule come first.
  for (int i = 2; i < 12; ++i)
    Schedule(ids[i], QStringLiteral("2030-01-%1 10:00").arg(30 - i).toLatin1().constData());
  Make().Start();
  window->GoToTray();
  const QList<QAction*> items = window->TrayBackupMenu()->actions();
  ASSERT_EQ(items.size(), 11);
  EXPECT_EQ(items[0]->text().toStdString(), "Set 00");
  EXPECT_EQ(items[1]->text().toStdString(), "Set 01");
  EXPECT_EQ(items[2]->text().toStdString(), "Set 11");
  EXPECT_EQ(items[10]->text().toStdString(), "Set 03");
  EXPECT_EQ(window->Tray().BalloonsShown(), 1);
  // A click runs that set.
  items[2]->trigger();
  ASSERT_TRUE(Main().Locate("ID", ids[11]));
  EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
  // A set deleted after the menu was built does nothing.
  ASSERT_TRUE(Main().Locate("ID", ids[0]));
  Main().Delete();
  items[0]->trigger();
  EXPECT_FALSE(window->Busy());
}

TEST_F(MainWindow, FailedRunWhileHiddenShowsTheErrorIconUntilShown) {
  AddSet("NoDestination", "");
  Make().Start();
  window->GoToTray();
  Form().alBackup->trigger();
  EXPECT_EQ(window->Tray().ImageIndex(), 1);
  EXPECT_EQ(window->Tray().Hint().toStdString(),
            "Quorvel : An error occured. Click icon for more information");
  emit window->Tray().Clicked();  // the tray icon opens the window
  EXPECT_FALSE(window->Hidden());
  EXPECT_EQ(window->Tray().ImageIndex(), 0);
  EXPECT_EQ(window->Tray().Hint().toStdString(), "Quorvel : Standby");
}

TEST_F(MainWindow, BalloonAndQuickTipActionsWriteTheirPreferences) {
  Make().show();
  EXPECT_TRUE(Form().alBalloonTipHide->isVisible());
  EXPECT_FALSE(Form().alBalloonTipShow->isVisible());
  Form().alBalloonTipHide->trigger();
  EXPECT_EQ(dm->Registry().ReadString("Options", "ShowBallonTips", "").toStdString(), "0");
  EXPECT_TRUE(Form().alBalloonTipShow->isVisible());
  window->GoToTray();
  EXPECT_EQ(window->Tray().BalloonsShown(), 0);

  Form().alQuickTips->trigger();
  EXPECT_EQ(dm->Registry().ReadString("Tips", "SupressTips", "").toStdString(), "1");
  EXPECT_EQ(Form().alQuickTips->text().toStdString(), "Show Quick Tips");
  Form().alQuickTips->trigger();
  EXPECT_EQ(dm->Registry().ReadString("Tips", "SupressTips", "").toStdString(), "0");
  EXPECT_EQ(Form().alQuickTips->text().toStdString(), "Hide Quick Tips");
}

TEST_F(MainWindow, FirstActivationWithNoSetsOffersANewOne) {
  Make();
  std::vector<QString> tips;
  std::vector<bool> edits;
  window->Hooks.ShowTipOnce = [&](const QString& caption, const QString&, const QString& tipId, bool showOk) {
    tips.push_back(caption + "|" + tipId + (showOk ? "|ok" : ""));
    return 1;
  };
  window->Hooks.EditBackupSet = [&](bool newSet) {
    edits.push_back(newSet);
    EXPECT_EQ(Main().State(), TDataSetState::dsInsert);
    return int(mrCancel);
  };
  SetNextAnswer(mrYes);  // "... plug it in now. Continue ?"
  window->show();
  window->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return !edits.empty(); }, 3000));
  ASSERT_FALSE(tips.empty());
  EXPECT_EQ(tips[0].toStdString(), "Create A New Backup Set|Tip20|ok");
  EXPECT_EQ(
      ShownMessages().value(0).toStdString(),
      "If you intend to backup to an external hard disk or USB memory stick, you should plug it in now. "
      "Continue ?");
  EXPECT_TRUE(edits[0]);
  // The editor gave the new row up: nothing is left behind.
  EXPECT_EQ(Main().RecordCount(), 0);
  EXPECT_EQ(Main().State(), TDataSetState::dsBrowse);
}

// --- Settings ---------------------------------------------------------------------------------------

TEST_F(MainWindow, ScreenAndGridSettingsSurviveARestart) {
  AddRunnableSet("Docs");
  Make().show();
  window->resize(720, 500);  // within the 800 x 600 screen of the tests, where it stays
  window->move(40, 30);
  window->ShowLogPanel(true);
  Form().MainGrid->horizontalHeader()->resizeSection(TBackupSetTableModel::colName, 321);
  const QPoint at = window->pos();
  window->close();
  EXPECT_EQ(quits, 1);
  window.reset();
  Open();

  Make().show();
  EXPECT_EQ(window->size(), QSize(720, 500));
  EXPECT_EQ(window->pos(), at);
  EXPECT_TRUE(Form().pnlLog->isVisible());
  EXPECT_FALSE(Form().alLogShow->isVisible());
  EXPECT_TRUE(Form().alLogHide->isVisible());
  EXPECT_EQ(Form().MainGrid->horizontalHeader()->sectionSize(TBackupSetTableModel::colName), 321);
  for (const char* value : {"ScreenTop", "ScreenLeft", "ScreenWidth", "ScreenHeight", "ShowLogWindow"}) {
    EXPECT_TRUE(dm->Registry().ValueExists("Screen", value)) << value;
  }
  EXPECT_EQ(dm->Registry().ReadString("Screen", "ShowLogWindow", "").toStdString(), "1");

  // Closing while minimized keeps what was stored before.
  window->resize(700, 400);
  window->showMinimized();
  window->close();
  EXPECT_EQ(dm->Registry().ReadInteger("Screen", "ScreenWidth", 0), 720);
}

// A long status gets the width the other columns leave free, and a reset of the grid (rows come and
// go) makes Qt warn about nothing.
TEST_F(MainWindow, LongStatusesTakeTheSpareWidthAndResetsWarnNothing) {
  const int id = AddRunnableSet("Docs");
  Edit(id, "Status", "ERROR : Last Run Was Interrupted, View Log for Details");
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
  Make().resize(1500, 600);
  window->show();
  QTableView& grid = *Form().MainGrid;
  const int status = TBackupSetTableModel::colStatus;
  ASSERT_TRUE(WaitUntil([&] { return grid.viewport()->width() > 1200; }));
  EXPECT_GE(grid.horizontalHeader()->sectionSize(status),
            static_cast<QAbstractItemView&>(grid).sizeHintForColumn(status));
  EXPECT_LE(grid.horizontalHeader()->length(), grid.viewport()->width());
  AddRunnableSet("Photos");
  window->GridModel().Refresh();
  QApplication::processEvents();
  qInstallMessageHandler(previous);
  EXPECT_EQ(window->GridModel().rowCount(), 2);
  EXPECT_TRUE(warnings.filter("unique connections").isEmpty()) << warnings.join('\n').toStdString();
}

// The log pane shows the current set's log, also after Backup All Active found no set ticked; a
// duplicate starts with no log and no attempt.
TEST_F(MainWindow, TheLogPaneShowsTheCurrentSetsLogAndACopyStartsWithoutOne) {
  const int a = AddSet("A", Path("dest") + "/", false);
  const int b = AddSet("B", Path("dest") + "/", false);
  Edit(a, "Log", "the log of A");
  Edit(a, "LastBackUp", QDateTime(QDate(2026, 5, 1), QTime(10, 0)));
  Edit(b, "Log", "the log of B");
  ASSERT_TRUE(Main().Locate("ID", a));
  Make().show();
  window->ShowLogPanel(true);
  ASSERT_TRUE(WaitUntil([&] { return PaneText() == "the log of A"; }));

  Form().alBackupAll->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
  QApplication::processEvents();
  EXPECT_EQ(PaneText(), Main().AsString("Log"));

  ASSERT_TRUE(Main().Locate("ID", a));
  ASSERT_TRUE(WaitUntil([&] { return PaneText() == "the log of A"; }));
  SetNextAnswer(mrYes);
  Form().alDuplicate->trigger();
  QApplication::processEvents();
  ASSERT_EQ(Main().AsString("Name").toStdString(), "A - Copy");
  EXPECT_TRUE(Main().IsNull("LastBackUp"));
  EXPECT_TRUE(Main().AsString("Log").isEmpty());
  EXPECT_EQ(Main().AsString("Status").toStdString(), "Not Backed Up");
  EXPECT_TRUE(WaitUntil([&] { return PaneText().isEmpty(); }));
}

// A machine set up by scripts/install-deps.sh has the desktop's opener, which opens the folder of a
// restore, the destination and the web pages (xdg-utils on Debian).
TEST(DesktopOpener, IsInstalledWithTheProgramsDependencies) {
  EXPECT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty())
      << "xdg-open is missing: scripts/install-deps.sh installs it (xdg-utils)";
}

// Without a file manager or a browser, Explore Destination and Support Helpdesk say what could not be
// opened and why: no opener at all, and an opener that finds no program for it.
TEST_F(MainWindow, WhatTheDesktopCannotOpenIsSaidWithItsReason) {
  const QString bin = Path("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  const QByteArray path = qgetenv("PATH");
  struct TRestorePath {
    QByteArray path;
    ~TRestorePath() { qputenv("PATH", path); }
  } restore{path};
  AddRunnableSet("Docs");
  Make().show();
  SetDesktopHandler(nullptr);
  struct Case {
    const char* opener;  // the script standing in for xdg-open; none: not installed
    QAction* action;
    const char* expected;
  } cases[] = {
      {nullptr, Form().alExploreDest,
       " could not be opened: no program to open it is installed (xdg-open was not found)"},
      {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", Form().alSuppDesk,
       "https://www.morlaine.com/support.htm could not be opened: no program to open it is installed "
       "(xdg-open: no method available for opening 'https://www.morlaine.com/support.htm')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    QFile::remove(bin + "/xdg-open");
    if (c.opener) {
      QFile script(bin + "/xdg-open");
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      script.write(QByteArray("#!/bin/sh\n") + c.opener + "\n");
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", bin.toLocal8Bit());
    ClearShownMessages();
    SetNextAnswer(mrOk);
    c.action->trigger();
    ASSERT_TRUE(WaitUntil([] { return !ShownMessages().isEmpty(); }));
    EXPECT_TRUE(ShownMessages().first().endsWith(c.expected)) << ShownMessages().first().toStdString();
  }
}

TEST_F(MainWindow, TitleClickSortsTheGrid) {
  AddRunnableSet("Beta");
  AddRunnableSet("Alpha");
  Make().show();
  Form().MainGrid->horizontalHeader()->sectionClicked(TBackupSetTableModel::colLastBackUp);
  EXPECT_EQ(dm->SortField().toStdString(), "LastBackUp");
  EXPECT_EQ(Main().IndexFieldNames().toStdString(), "LastBackUp");
}

// --- Log pane ---------------------------------------------------------------------------------------

TEST_F(MainWindow, ClearSaveAndPrintTheLog) {
  // No current set: clearing touches no table.
  Make().show();
  window->ShowLogPanel(true);
  SetNextAnswer(mrYes);
  Form().SpeedButton3->click();
  EXPECT_EQ(ShownMessages().value(0).toStdString(), "Clear Log Content ?");
  window.reset();

  const int id = AddRunnableSet("Docs");
  Make().show();
  window->ShowLogPanel(true);
  Form().alBackup->trigger();
  ASSERT_FALSE(window->RunLog().Lines().isEmpty());
  EXPECT_FALSE(PaneText().isEmpty());

  SetNextFileName(Path("Saved.rtf"));
  Form().SpeedButton2->click();
  QFile saved(Path("Saved.rtf"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().startsWith("{\\rtf1"));

  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(Path("Log.pdf"));
  window->PrintLog(std::move(printer));
  ASSERT_TRUE(WaitUntil([&] { return !window->Printing(); }));
  QFile pdf(Path("Log.pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));

  SetNextAnswer(mrNo);
  Form().SpeedButton3->click();
  EXPECT_FALSE(PaneText().isEmpty());
  SetNextAnswer(mrYes);
  Form().SpeedButton3->click();
  EXPECT_TRUE(PaneText().isEmpty());
  ASSERT_TRUE(Main().Locate("ID", id));
  EXPECT_TRUE(Main().AsString("Log").isEmpty());
}

// Every failed restore leaves its log in view: one that fails before it restores anything (a target
// whose file system has no inode left), whose error line shows the pane, and one that logs no error
// line (an archive that holds folders alone, so that no file is restored), with the pane hidden.
TEST_F(MainWindow, AFailedRestoreShowsItsLog) {
  AddRunnableSet("Docs");
  Make().show();
  Form().alBackup->trigger();
  ASSERT_EQ(Main().AsInteger("StatusID"), 3);
  QString target;
  window->Hooks.AskExtractFolder = [&](QString& folder, bool& openAfter, const QString&) {
    folder = target;
    openAfter = false;
    return true;
  };
  const auto restoreFails = [&](const char* line) {
    window->ShowLogPanel(false);
    Form().alRestore->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
    QApplication::processEvents();
    EXPECT_EQ(Main().AsInteger("StatusID"), 1);
    EXPECT_TRUE(Form().pnlLog->isVisible());
    const QString pane = PaneText();
    EXPECT_TRUE(pane.contains(line)) << pane.toStdString();
    EXPECT_TRUE(pane.contains("WARNING ! RESTORE FAILED !")) << pane.toStdString();
  };
  {
    SCOPED_TRACE("no inode left");
    target = Path("full");
    quorvel::test::TmpfsMount full(target.toStdString(), "1m", 1);
    if (full.Mounted()) {
      restoreFails("ERROR #25160 : Disk full");
    } else {
      std::printf("no tmpfs to be had, the full target is not tried: %s\n", full.Error().c_str());
    }
  }
  SCOPED_TRACE("folders alone");
  QFile archive(Path("dest") + "/Docs.zip");
  ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
  const plm::test::Bytes folders =
      plm::test::BuildZip({plm::test::BuiltEntry("only/", {}, 0, 0x031E, 040755u << 16)});
  archive.write(reinterpret_cast<const char*>(folders.data()), qint64(folders.size()));
  archive.close();
  target = Path("restored");
  restoreFails("Total Files Restored : 0");
}

// The log's window shows the whole log, to its last line, whatever the pane has shown of it yet;
// opened while a backup runs, it does not hold the run up and shows the lines the run adds.
TEST_F(MainWindow, TheLogWindowShowsTheWholeLogAlsoWhileARunAddsToIt) {
  const int id = AddRunnableSet("Docs");
  TRunLog stored;
  for (int i = 0; i < 3000; ++i) stored.AddLogLine(QStringLiteral("Adding : file %1").arg(i), clLogGray);
  stored.AddLogLine("Total Files Backed Up : 3000", clLogBlue);
  Edit(id, "Log", QString::fromLatin1(stored.ToRtf()));
  Make().show();
  window->ShowLogPanel(true);
  // The stored log is read beside the window's thread.
  ASSERT_TRUE(WaitUntil([&] { return window->RunLog().Lines().size() == 3001; }));
  const auto shown = [&] {
    auto* view = window->findChild<QDialog*>()->findChild<TLogView*>();
    view->SelectAll();
    return view->SelectedText().split('\n');
  };
  Form().SpeedButton1->click();
  ASSERT_NE(window->findChild<QDialog*>(), nullptr);
  EXPECT_EQ(window->findChild<QDialog*>()->windowTitle().toStdString(), "Backup/ Restore Log");
  QStringList lines = shown();
  ASSERT_EQ(lines.size(), 3001);
  EXPECT_EQ(lines.back().toStdString(), "Total Files Backed Up : 3000");
  window->findChild<QDialog*>()->close();
  QApplication::processEvents();
  EXPECT_EQ(window->findChild<QDialog*>(), nullptr);

  // Opened as a backup starts: the run ends while the window stays open, which then shows its log.
  bool openedBusy = false;
  QTimer::singleShot(0, Form().SpeedButton1, [&] {
    openedBusy = window->Busy();
    Form().SpeedButton1->click();
  });
  Form().alBackup->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
  EXPECT_TRUE(openedBusy);
  ASSERT_NE(window->findChild<QDialog*>(), nullptr);
  lines = shown();
  EXPECT_EQ(lines.size(), window->RunLog().Lines().size());
  EXPECT_EQ(lines.value(lines.size() - 2).toStdString(), "Total Files Backed Up : 40");
  EXPECT_EQ(Main().AsInteger("StatusID"), 3);
}

// While a backup writes its set's row and log the window keeps its turns: whatever the user does in
// them (the close box and the tray, the window brought back, the log's window opened and closed, Exit,
// another set asked to run, the log pane shown and hidden) neither starts a second run, nor ends the
// program, nor puts the run's result or log on the other set.
TEST_F(MainWindow, WhatTheUserDoesWhileARunWritesItsSetLandsNowhereElse) {
  const int other = AddRunnableSet("Other");
  Edit(other, "Log", "the log of Other");
  const int id = AddRunnableSet("Docs");
  TRunLog stored;
  for (int i = 0; i < 3000; ++i) stored.AddLogLine(QStringLiteral("Adding : file %1").arg(i), clLogGray);
  Edit(id, "Log", QString::fromLatin1(stored.ToRtf()));
  ASSERT_TRUE(Main().Locate("ID", id));
  Make().show();
  // The run's status moves its row in a grid sorted by it.
  Form().MainGrid->horizontalHeader()->sectionClicked(TBackupSetTableModel::colStatus);
  window->ShowLogPanel(true);
  const std::vector<std::function<void()>> actions = {
      [&] {
        SetNextAnswer(mrYes);
        window->close();
      },
      [&] { window->OpenApp(); },
      [&] { Form().SpeedButton1->click(); },
      [&] {
        if (auto* log = window->findChild<QDialog*>()) log->close();
      },
      [&] { Form().alExit->trigger(); },
      [&] { Form().alRestore->trigger(); },
      [&] { window->RunSetById(other); },
      [&] { Form().alLogHide->trigger(); },
      [&] { Form().alLogShow->trigger(); },
  };
  window->Hooks.AskExtractFolder = [&](QString& folder, bool& openAfter, const QString&) {
    folder = Path("restored");
    openAfter = false;
    return true;
  };
  const auto inner = window->RunState().OnBusyChanged;
  for (QAction* run : {Form().alBackup, Form().alRestore}) {
    SCOPED_TRACE(run->text().toStdString());
    size_t next = 0;
    int starts = 0;
    window->RunState().OnBusyChanged = [&](bool busy, bool pending) {
      if (busy) ++starts;
      inner(busy, pending);
    };
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
      if (window->Busy()) actions[next++ % actions.size()]();
    });
    ASSERT_TRUE(Main().Locate("ID", id));
    turns.start();
    run->trigger();
    turns.stop();
    window->RunState().OnBusyChanged = inner;
    QApplication::processEvents();
    EXPECT_GE(next, actions.size());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(window->Busy());
    ASSERT_TRUE(Main().Locate("ID", id));
    EXPECT_EQ(Main().AsInteger("StatusID"), 3) << Main().AsString("Status").toStdString();
    TRunLog saved;
    saved.Load(Main().AsString("Log").toLatin1());
    EXPECT_EQ(saved.Lines(), window->RunLog().Lines());
    ASSERT_TRUE(Main().Locate("ID", other));
    EXPECT_EQ(Main().AsString("Log").toStdString(), "the log of Other");
    EXPECT_NE(Main().AsInteger("StatusID"), 3);
  }
  EXPECT_TRUE(QFile::exists(Path("restored")));
}

// --- Update check -----------------------------------------------------------------------------------

class MainWindowUpdate : public MainWindow {
 protected:
  void Check(const QByteArray& body) {
    server.bodies["/quorvel.inf"] = body;
    window->UpdateInfoAddress = server.Url("/quorvel.inf");
    Form().alLiveUdtChkNow->trigger();
    ASSERT_TRUE(WaitUntil([this] { return !window->UpdateCheck().Pending(); }));
    QApplication::processEvents();
  }
  LocalHttpServer server;
};

TEST_F(MainWindowUpdate, NewerVersionOpensOnlyItsWebAddressAndEnds) {
  Make().show();
  QString shown;
  window->Hooks.ShowUpdateNotice = [&](const QString& message) {
    shown = message;
    return 1;  // Download Now
  };
  Check("#date=01/05/2011\n#url=https://example.org/quorvel.htm\n#message=<i>Quorvel 2</i> & more\n");
  EXPECT_EQ(shown.toStdString(), "<i>Quorvel 2</i> & more");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString().toStdString(), "https://example.org/quorvel.htm");
  EXPECT_EQ(quits, 1);
}

TEST_F(MainWindowUpdate, OlderVersionAndForeignAddressesAreAnswered) {
  Make().show();
  int notices = 0;
  window->Hooks.ShowUpdateNotice = [&](const QString&) { return ++notices, 1; };
  SetNextAnswer(mrOk);
  Check("#date=01/05/2001\n#url=https://example.org/\n#message=old\n");
  ASSERT_EQ(ShownMessages().size(), 1);
  EXPECT_TRUE(ShownMessages()[0].startsWith("There is no update available"));
  SetNextAnswer(mrOk);
  Check("#date=01/05/2031\n#url=file:///usr/bin/xterm\n#message=new\n");
  ASSERT_EQ(ShownMessages().size(), 2);
  EXPECT_TRUE(ShownMessages()[1].contains("not a web address"));
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(quits, 0);
}

TEST_F(MainWindowUpdate, NoticeDuringARunWaitsUntilIdle) {
  Make().show();
  int notices = 0;
  window->Hooks.ShowUpdateNotice = [&](const QString&) { return ++notices, 2; };
  window->SetBusy(true);
  TUpdateInfo info{QDate(2031, 1, 1), "https://example.org/", "new"};
  emit window->UpdateCheck().UpdateAvailable(info);
  QApplication::processEvents();
  EXPECT_EQ(notices, 0);
  window->SetBusy(false);
  ASSERT_TRUE(WaitUntil([&] { return notices == 1; }, 3000));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(opened.empty());
  // A second check while one is pending is ignored: no second request reaches the server.
  server.bodies["/quorvel.inf"] = "#date=01/01/2001\n";
  window->UpdateInfoAddress = server.Url("/quorvel.inf");
  SetNextAnswer(mrOk);  // "There is no update available"
  Form().alLiveUdtChkNow->trigger();
  Form().alLiveUdtChkNow->trigger();
  ASSERT_TRUE(WaitUntil([this] { return !window->UpdateCheck().Pending(); }));
  QApplication::processEvents();
  EXPECT_EQ(server.requests, 1);
}

// --- Help -------------------------------------------------------------------------------------------

TEST_F(MainWindow, HelpPagesBesideTheProgram) {
  const QString folder = QFileInfo(QStringLiteral(QUORVEL_PROGRAM)).absolutePath() + "/help";
  for (const char* page :
       {"index.html", "main-window.html", "backup-sets.html", "running-backups.html", "updates.html"}) {
    EXPECT_TRUE(QFile::exists(folder + '/' + page)) << page;
  }
  EXPECT_TRUE(HelpPageOf(TfrmMain::kHelpContext).endsWith("/help/main-window.html"));
  EXPECT_TRUE(HelpPageOf(9999).endsWith("/help/index.html"));
  ASSERT_TRUE(THelpViewer::ShowPage(folder + "/main-window.html"));
  EXPECT_TRUE(THelpViewer::Instance()->CurrentFile().endsWith("main-window.html"));
  THelpViewer::Instance()->close();
  SetNextAnswer(mrOk);
  EXPECT_FALSE(THelpViewer::ShowPage(Path("missing.html")));
  EXPECT_TRUE(ShownMessages().last().startsWith("The help file cannot be found"));
}

// The manual asked for from a modal dialog (F1 in the backup-set editor) opens above that dialog and
// takes input while the dialog stays open.
TEST_F(MainWindow, HelpAskedForInAModalDialogOpensAboveItAndIsUsable) {
  const QString page = QFileInfo(QStringLiteral(QUORVEL_PROGRAM)).absolutePath() + "/help/backup-sets.html";
  Make().show();
  QDialog editor(window.get());
  bool shown = false, owned = false, active = false;
  QTimer::singleShot(0, &editor, [&] {
    shown = THelpViewer::ShowPage(page, &editor);
    THelpViewer* viewer = THelpViewer::Instance();
    active = WaitUntil([&] { return QApplication::activeWindow() == viewer; }, 3000);
    owned = viewer->parentWidget() == &editor && viewer->isWindow();
    viewer->close();
    editor.reject();
  });
  editor.exec();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(owned);
  EXPECT_TRUE(active);
}

// The help window opens on the screen, its frame included, over the window that asked; Escape
// closes it and the input goes back to the field it came from.
TEST_F(MainWindow, EscapeClosesTheHelpWindowAndTheDialogTakesTheInputAgain) {
  const QString page = QFileInfo(QStringLiteral(QUORVEL_PROGRAM)).absolutePath() + "/help/backup-sets.html";
  Make().show();
  QDialog editor(window.get());
  editor.resize(500, 400);
  auto* field = new QLineEdit(&editor);
  QRect frame, screen;
  bool active = false, closed = false, back = false;
  QTimer::singleShot(0, &editor, [&] {
    field->setFocus();
    ASSERT_TRUE(THelpViewer::ShowPage(page, &editor));
    THelpViewer* viewer = THelpViewer::Instance();
    active = WaitUntil([&] { return QApplication::activeWindow() == viewer; }, 3000);
    frame = viewer->frameGeometry();
    screen = viewer->screen()->availableGeometry();
    QTest::keyClick(viewer, Qt::Key_Escape);
    closed =
        WaitUntil([&] { return !THelpViewer::Instance() || !THelpViewer::Instance()->isVisible(); }, 3000);
    back = WaitUntil([&] { return QApplication::activeWindow() == &editor; }, 3000);
    editor.reject();
  });
  editor.exec();
  EXPECT_TRUE(active);
  EXPECT_TRUE(screen.contains(frame)) << frame.top() << " " << frame.left();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(back);
  EXPECT_EQ(QApplication::focusWidget(), nullptr);  // the editor has closed by now
  EXPECT_EQ(editor.focusWidget(), field);
}

// The help window belongs to the window that asked for it, for the window manager too, so that it
// stays above that window when the user clicks there: its transient parent is that window, and it is
// a window of the dialog kind (on X11 only those name the window they belong to).
TEST_F(MainWindow, TheHelpWindowStaysAboveTheWindowThatAskedForIt) {
  const QString page = QFileInfo(QStringLiteral(QUORVEL_PROGRAM)).absolutePath() + "/help/backup-sets.html";
  Make().show();
  ASSERT_TRUE(THelpViewer::ShowPage(page, window.get()));
  THelpViewer* viewer = THelpViewer::Instance();
  ASSERT_TRUE(viewer->windowHandle());
  EXPECT_EQ(viewer->windowType(), Qt::Dialog);
  EXPECT_EQ(viewer->windowHandle()->transientParent(), window->windowHandle());
  QDialog editor(window.get());
  QWindow* editorWindow = nullptr;
  QWindow* parentWhileEditing = nullptr;
  QTimer::singleShot(0, &editor, [&] {
    THelpViewer::ShowPage(page, &editor);
    editorWindow = editor.windowHandle();
    parentWhileEditing = THelpViewer::Instance()->windowHandle()->transientParent();
    editor.reject();
  });
  editor.exec();
  EXPECT_EQ(parentWhileEditing, editorWindow);
  ASSERT_TRUE(THelpViewer::ShowPage(page, window.get()));
  EXPECT_EQ(THelpViewer::Instance()->windowHandle()->transientParent(), window->windowHandle());
  THelpViewer::Instance()->close();
}

}  // namespace
