// The built program under a real X server (Xvfb through xvfb-run): it starts and shows its window,
// goes to the notification area (minimized, since Xvfb has none), comes back, and ends cleanly
// through Exit Completely.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "ProgramProcess.h"
#include "TempFolder.h"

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

}  // namespace
