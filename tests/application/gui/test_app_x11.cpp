// The built program under a real X server (Xvfb through xvfb-run): it starts and shows its window,
// goes to the notification area (minimized, since Xvfb has none), comes back, and ends cleanly
// through Exit Completely. Under a window manager that frames its windows, the window opens where it
// was closed, start after start, and Exit Anyway ends the program after one question.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "FakeSecretStore.h"
#include "ProgramProcess.h"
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

TEST(ProgramOnX11, UnderAWindowManagerTheWindowStaysInPlaceAndExitAnywayAsksOnce) {
  const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
  const QString openbox = QStandardPaths::findExecutable("openbox");
  if (xvfbRun.isEmpty() || openbox.isEmpty())
    GTEST_SKIP() << "xvfb-run or openbox is not installed (scripts/install-deps.sh installs them)";
  ScopedTempFolder tmp;
  const QString root = QString::fromStdString(tmp.Str());
  ASSERT_TRUE(QDir().mkpath(root + "/run"));
  ASSERT_EQ(chmod((root + "/run").toUtf8().constData(), 0700), 0);
  const QString settings = root + "/config/Morlaine/Quorvel.ini";
  {
    // One scheduled set, so that Exit Completely asks first.
    FakeSecretStore secrets;
    TdmodMain data(TdmodMain::TConfig{root + "/data", settings, &secrets, nullptr});
    ASSERT_TRUE(data.DataModuleCreate());
    data.tblBackupSetMain.Append();
    data.tblBackupSetMain.SetValue("Name", "Docs");
    data.PostAll();
    data.StoreNextRun(plm::TDateTime::FromValue(60000.5));  // in 2064
  }

  QProcessEnvironment env = quorvel::test::ProgramEnvironment(root, root + "/run", root + "/data", "xcb");
  env.insert("LSAN_OPTIONS",
             "suppressions=" + qEnvironmentVariable("QUORVEL_TEST_DATA") + "/lsan-desktop-libraries.supp");
  // The window manager runs first; the program starts once it has taken the screen.
  const QString script = QStringLiteral(
      "openbox & until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do sleep "
      "0.05; "
      "done; exec \"$0\"");
  QList<int> tops;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(xvfbRun, {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script, QUORVEL_PROGRAM});
    ASSERT_TRUE(program.waitForStarted(kWaitMs));
    QByteArray log;
    ASSERT_TRUE(WaitForOutput(program, log, "main window shown")) << log.constData();
    ASSERT_TRUE(WaitForOutput(program, log, "start-up complete")) << log.constData();
    program.write("alExit\n");
    ASSERT_TRUE(WaitForOutput(program, log, "exiting")) << log.constData();
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(kWaitMs));
    log += program.readAllStandardError();
    EXPECT_EQ(program.exitCode(), 0) << log.constData();
    EXPECT_EQ(log.count("Quorvel dialog: There is 1 scheduled backup."), 1) << log.constData();
    QSettings stored(settings, QSettings::IniFormat);
    tops << stored.value("Screen/ScreenTop", -1).toInt();
  }
  EXPECT_EQ(tops[1], tops[0]);
  EXPECT_EQ(tops[2], tops[0]);
}

}  // namespace
