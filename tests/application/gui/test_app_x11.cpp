// The built program under a real X server (Xvfb through xvfb-run): it starts and shows its window,
// goes to the notification area (minimized, since Xvfb has none), comes back, and ends cleanly
// through Exit Completely. Under a window manager that frames its windows, the window opens where it
// was closed, start after start, and Exit Anyway ends the program after one question.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "FakeSecretStore.h"
#include "ProgramProcess.h"
#include "StoreDatabase.h"
#include "TempFolder.h"
#include "UdmodMain.h"

namespace {

constexpr int kWaitMs = 30000;

bool WaitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text) {
  return quorvel::test::WaitForOutput(p, seen, text, kWaitMs);
}

TEST(ProgramOnX11, StartsHidesReturnsAndExitsCompletely) {
  const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
  if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
  ScopedTempFolder tmp;
  const QString root = QString::fromStdString(tmp.Str());
  ASSERT_TRUE(QDir().mkpath(root + "/run"));
  ASSERT_EQ(chmod((root + "/run").toUtf8().constData(), 0700), 0);

  QProcessEnvironment env = quorvel::test::ProgramEnvironment(root, root + "/run", root + "/data", "xcb");
  // Under the leak checker, the desktop libraries that Qt loads on X11 keep a few blocks for good.
  env.insert("LSAN_OPTIONS",
             "suppressions=" + qEnvironmentVariable("QUORVEL_TEST_DATA") + "/lsan-desktop-libraries.supp");
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(xvfbRun, {"-a", "-s", "-screen 0 1280x800x24", QUORVEL_PROGRAM});
  ASSERT_TRUE(program.waitForStarted(kWaitMs));

  QByteArray log;
  ASSERT_TRUE(WaitForOutput(program, log, "start-up complete")) << log.constData();
  EXPECT_TRUE(log.contains("platform \"xcb\"")) << log.constData();
  EXPECT_TRUE(log.contains("main window shown")) << log.constData();

  program.write("alRunInBackground\n");
  ASSERT_TRUE(WaitForOutput(program, log, "main window minimized: the desktop has no notification area") ||
              log.contains("main window hidden in the notification area"))
      << log.constData();

  program.write("alOpenApp\n");
  log.clear();
  ASSERT_TRUE(WaitForOutput(program, log, "main window shown")) << log.constData();

  program.write("alExit\n");
  ASSERT_TRUE(WaitForOutput(program, log, "exiting")) << log.constData();
  // The program may have ended while its output was read: waitForFinished is false then.
  ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(kWaitMs));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << log.constData();
  // The visible window's state was saved on the way out.
  EXPECT_TRUE(QFile::exists(root + "/config/Morlaine/Quorvel.ini"));
}

// What the program says of its state ("state busy 1 modal Print Log"), asked for through its control.
QString StateOf(QProcess& program, QByteArray& log) {
  const qsizetype from = log.size();
  program.write("state\n");
  program.waitForBytesWritten(kWaitMs);
  QByteArray said;
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < kWaitMs;) {
    if (!t.isValid()) t.start();
    const qsizetype at = log.indexOf("state busy", from);
    const qsizetype end = at < 0 ? -1 : log.indexOf('\n', at);
    if (end >= 0) return QString::fromLatin1(log.mid(at, end - at)).trimmed();
    if (program.state() == QProcess::NotRunning) break;
    program.waitForReadyRead(100);
    log += program.readAllStandardError();
  }
  return {};
}

// The program under Xvfb with openbox, which frames its windows and keeps the stacking and the active
// window in the root window's properties; the data hold one scheduled set.
class ProgramUnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (xvfbRun.isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty())
      GTEST_SKIP() << "xvfb-run or openbox is not installed (scripts/install-deps.sh installs them)";
    ASSERT_TRUE(QDir().mkpath(root + "/run"));
    ASSERT_EQ(chmod((root + "/run").toUtf8().constData(), 0700), 0);
    FakeSecretStore secrets;
    TdmodMain data(TdmodMain::TConfig{root + "/data", settings, &secrets, nullptr});
    ASSERT_TRUE(data.DataModuleCreate());
    data.tblBackupSetMain.Append();
    data.tblBackupSetMain.SetValue("Name", "Docs");
    data.PostAll();
    data.StoreNextRun(plm::TDateTime::FromValue(60000.5));  // in 2064
  }

  // A program still running at the end (a test that failed, or one that leaves a modal dialog open)
  // is ended itself, so that xvfb-run ends its server and window manager too.
  void TearDown() override { Stop(); }
  void Stop() {
    if (!program || program->state() == QProcess::NotRunning) return;
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    program->waitForFinished(kWaitMs);
  }

  // Starts the program once the window manager has taken the screen; waits for its start-up.
  void Start(QByteArray& log) {
    Stop();
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = quorvel::test::ProgramEnvironment(root, root + "/run", root + "/data", "xcb");
    env.insert("LSAN_OPTIONS",
               "suppressions=" + qEnvironmentVariable("QUORVEL_TEST_DATA") + "/lsan-desktop-libraries.supp");
    program->setProcessEnvironment(env);
    const QString script = QStringLiteral(
        "echo \"display $DISPLAY $XAUTHORITY $$\" >&2; openbox & "
        "until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do sleep 0.05; done; "
        "exec \"$0\"");
    program->start(xvfbRun, {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script, QUORVEL_PROGRAM});
    ASSERT_TRUE(program->waitForStarted(kWaitMs));
    ASSERT_TRUE(WaitForOutput(*program, log, "display ")) << log.constData();
    const int at = log.indexOf("display ");
    ASSERT_TRUE(WaitForOutput(*program, log, "\n")) << log.constData();
    const QStringList words = QString::fromLatin1(log.mid(at, log.indexOf('\n', at) - at)).split(' ');
    display = words.value(1);
    authority = words.value(2);
    pid = words.value(3).toLongLong();  // the shell's, which becomes the program's
    ASSERT_TRUE(WaitForOutput(*program, log, "main window shown")) << log.constData();
    ASSERT_TRUE(WaitForOutput(*program, log, "start-up complete")) << log.constData();
  }

  // What an X tool prints on this display.
  QString X(const QString& tool, const QStringList& arguments) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("XAUTHORITY", authority);
    p.setProcessEnvironment(env);
    p.start(tool, arguments);
    p.waitForFinished(kWaitMs);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
  }
  // The id of the top-level window with that title; 0 while there is none.
  qulonglong WindowNamed(const QString& title) const {
    const QString info = X("xwininfo", {"-name", title});
    const int at = info.indexOf("Window id: ");
    return at < 0 ? 0 : info.mid(at + 11).section(' ', 0, 0).toULongLong(nullptr, 16);
  }
  // The window ids of a root property (a list of windows), in its order.
  QList<qulonglong> RootWindows(const char* property) const {
    QList<qulonglong> ids;
    const QString text = X("xprop", {"-root", property}).section('#', 1);
    for (const QString& id : text.split(',', Qt::SkipEmptyParts))
      ids << id.trimmed().toULongLong(nullptr, 16);
    return ids;
  }
  qulonglong WaitForWindow(const QString& title) const {
    qulonglong id = 0;
    for (QElapsedTimer t; !t.isValid() || (t.elapsed() < kWaitMs && id == 0);) {
      if (!t.isValid()) t.start();
      id = WindowNamed(title);
    }
    return id;
  }

  ScopedTempFolder tmp;
  const QString root = QString::fromStdString(tmp.Str());
  const QString settings = root + "/config/Morlaine/Quorvel.ini";
  QString xvfbRun, display, authority;
  std::unique_ptr<QProcess> program;
  qint64 pid = 0;
};

TEST_F(ProgramUnderWindowManager, TheWindowStaysInPlaceAndExitAnywayAsksOnce) {
  QList<int> tops;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    QByteArray log;
    Start(log);
    program->write("alExit\n");
    ASSERT_TRUE(WaitForOutput(*program, log, "exiting")) << log.constData();
    ASSERT_TRUE(program->state() == QProcess::NotRunning || program->waitForFinished(kWaitMs));
    log += program->readAllStandardError();
    EXPECT_EQ(program->exitCode(), 0) << log.constData();
    EXPECT_EQ(log.count("Quorvel dialog: There is 1 scheduled backup."), 1) << log.constData();
    QSettings stored(settings, QSettings::IniFormat);
    tops << stored.value("Screen/ScreenTop", -1).toInt();
  }
  EXPECT_EQ(tops[1], tops[0]);
  EXPECT_EQ(tops[2], tops[0]);
}

// F1 in the modal backup-set editor opens the manual above the editor, as the active window, on the
// screen.
TEST_F(ProgramUnderWindowManager, HelpFromTheEditorOpensAboveItAndTakesTheInput) {
  QByteArray log;
  Start(log);
  program->write("alEdit\n");
  ASSERT_TRUE(program->waitForBytesWritten(kWaitMs));
  const qulonglong editor = WaitForWindow("Backup Set Properties");
  ASSERT_NE(editor, 0u) << (log + program->readAllStandardError()).constData()
                        << X("xwininfo", {"-root", "-tree"}).toStdString();
  program->write("TdlgBackUpSetHelpKey\n");
  ASSERT_TRUE(program->waitForBytesWritten(kWaitMs));
  const qulonglong help = WaitForWindow("Quorvel Help");
  ASSERT_NE(help, 0u) << (log + program->readAllStandardError()).constData();
  // The window manager settles the active window and the stacking one after the other.
  QList<qulonglong> stacking;
  QList<qulonglong> active;
  const auto settled = [&] {
    return active == QList<qulonglong>{help} && stacking.indexOf(help) > stacking.indexOf(editor);
  };
  for (QElapsedTimer t; !t.isValid() || (t.elapsed() < kWaitMs && !settled());) {
    if (!t.isValid()) t.start();
    active = RootWindows("_NET_ACTIVE_WINDOW");
    stacking = RootWindows("_NET_CLIENT_LIST_STACKING");
  }
  EXPECT_EQ(active, QList<qulonglong>{help});
  ASSERT_TRUE(stacking.contains(editor) && stacking.contains(help));
  EXPECT_GT(stacking.indexOf(help), stacking.indexOf(editor)) << "the manual is behind the editor";
  // The window manager knows that the manual belongs to the editor, and keeps it above.
  const QString owner = X("xprop", {"-id", QString::number(help), "WM_TRANSIENT_FOR"});
  EXPECT_EQ(owner.section('#', 1).trimmed().toULongLong(nullptr, 16), editor) << owner.toStdString();
  // Its frame, title bar included, lies on the screen.
  const QString where = X("xwininfo", {"-id", QString::number(help)});
  const int top = where.section("Absolute upper-left Y:", 1).section('\n', 0, 0).trimmed().toInt();
  const QStringList extents =
      X("xprop", {"-id", QString::number(help), "_NET_FRAME_EXTENTS"}).section('=', 1).split(',');
  ASSERT_EQ(extents.size(), 4) << where.toStdString();
  EXPECT_GE(top - extents[2].trimmed().toInt(), 0) << where.toStdString();
}

// A backup under way while the log's window and its Print dialog are opened and left open: the run
// goes on under the dialog and ends, its archive in place and its status written, before the dialog
// is closed.
TEST_F(ProgramUnderWindowManager, ARunGoesOnAndEndsWhileThePrintDialogIsOpen) {
  ASSERT_TRUE(QDir().mkpath(root + "/source"));
  for (int i = 0; i < 1000; ++i) {
    QFile file(root + QStringLiteral("/source/file%1.txt").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8000, char('a' + i % 26)));
  }
  {
    FakeSecretStore secrets;
    TdmodMain data(TdmodMain::TConfig{root + "/data", settings, &secrets, nullptr});
    ASSERT_TRUE(data.DataModuleCreate());
    data.tblBackupSetMain.Append();
    data.tblBackupSetMain.SetValue("Name", "Afiles");  // first by name: the current set at start-up
    data.tblBackupSetMain.SetValue("BackupFolder", root + "/dest/");
    data.tblBackupSetMain.SetValue("BackupTypeID", 0);
    data.tblBackupSetMain.SetValue("VersioningType", 0);
    data.tblBackupSetDetail.Append();
    data.tblBackupSetDetail.SetValue("FoldersToBackup", root + "/source/*.*");
    data.PostAll();
  }
  QByteArray log;
  Start(log);
  // The log's window and its Print dialog open as soon as the run has begun, and the program says its
  // state right after.
  program->write("alBackup\nSpeedButton1\nbtnPrintLog\n");
  QString state = StateOf(*program, log);
  ASSERT_TRUE(state.contains("busy 1 modal Print Log")) << state.toStdString() << log.constData();
  // The dialog stays open until the run has ended (or a minute passed).
  for (QElapsedTimer t; !t.isValid() || (t.elapsed() < 60000 && state.contains("busy 1"));) {
    if (!t.isValid()) t.start();
    state = StateOf(*program, log);
  }
  EXPECT_TRUE(state.contains("busy 0 modal Print Log")) << state.toStdString();
  program->write("closemodal\n");
  EXPECT_TRUE(QFile::exists(root + "/dest/Afiles.zip"));
  TStoreDatabase db;
  db.Open(root + "/data/Morlaine/Quorvel/Data/Quorvel.db");
  EXPECT_EQ(db.QueryValue("SELECT StatusID FROM BackupSetMain WHERE Name = 'Afiles'").toInt(), 3);
}

}  // namespace
