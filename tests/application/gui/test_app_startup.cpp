// Starting the built program: one running copy per program file and per database, a crashed copy
// never blocks the next start, and start-up ends with an error when the data folder cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <filesystem>

#include "ProgramProcess.h"
#include "TempFolder.h"

namespace {

using quorvel::test::ProgramEnvironment;

// The limit for each wait on a started process, whether it is starting, printing or finishing:
// 20000 ms, or 20 seconds per step.
constexpr int kWaitMs = 20000;
// The message that a second start shows. The tests look for it on standard error, after the
// "Quorvel dialog: " prefix.
const QString kAlreadyRunning = "Quorvel is already running. Click its Icon in the system tray";

class ProgramStart : public ::testing::Test {
 protected:
  // Every start shares this runtime folder unless a test gives its own. It is made with mode 0700,
  // and the chmod result is checked so that the test stops before any start if the mode cannot be
  // set.
  void SetUp() override {
    runtime = Path("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(chmod(runtime.toUtf8().constData(), 0700), 0);
  }
  // Kills every process that is still running and waits for it, so that none outlives the
  // temporary folder. The members are destroyed after TearDown, and tmp is destroyed last.
  void TearDown() override {
    for (auto& p : started) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(kWaitMs);
      }
    }
  }

  // Builds a path under the test's temporary folder. For example, Path("run") gives "<tmp>/run".
  QString Path(const QString& name) const { return QString::fromStdString(tmp.Str()) + '/' + name; }

  QProcessEnvironment Environment(const QString& dataHome, const QString& runtimeFolder) const {
    // The "offscreen" platform lets the program start and show its windows with no display.
    return ProgramEnvironment(QString::fromStdString(tmp.Str()), runtimeFolder, dataHome, "offscreen");
  }

  // With the defaults, two launches share both the data home (Path("data")) and the runtime
  // folder, which is what makes the second one a second instance. The reference stays valid after
  // later launches, because each QProcess lives in its own unique_ptr.
  QProcess& Launch(const QString& program = QUORVEL_PROGRAM, const QString& dataHome = {},
                   const QString& runtimeFolder = {}) {
    started.push_back(std::make_unique<QProcess>());
    QProcess& p = *started.back();
    p.setProcessEnvironment(Environment(dataHome.isEmpty() ? Path("data") : dataHome,
                                        runtimeFolder.isEmpty() ? runtime : runtimeFolder));
    // Separate channels keep standard error apart, where the program writes both its log and its
    // dialog texts.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, {});
    // An EXPECT rather than an ASSERT, because this function returns a reference: a failed start
    // is reported and the test goes on.
    EXPECT_TRUE(p.waitForStarted(kWaitMs)) << program.toStdString();
    return p;
  }

  static bool WaitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text) {
    return quorvel::test::WaitForOutput(p, seen, text, kWaitMs);
  }

  // A second start: shows the message, ends with 0.
  void ExpectSecondStartEnds() {
    // Started with the default folders, so it meets the running instance.
    QProcess& second = Launch();
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains(("Quorvel dialog: " + kAlreadyRunning).toUtf8()));
  }

  ScopedTempFolder tmp;
  QString runtime;
  // Owns every process a test starts, so that TearDown can end them.
  std::vector<std::unique_ptr<QProcess>> started;
};

}  // namespace

TEST_F(ProgramStart, SecondStartEndsAndAsksTheFirstForItsWindow) {
  QProcess& first = Launch();
  QByteArray firstLog;
  // The data folder is made after the single-instance check: wait for the whole start-up.
  ASSERT_TRUE(WaitForOutput(first, firstLog, "start-up complete")) << firstLog.constData();

  // The data folder lies below the data home given to Launch.
  const QString folder = Path("data/Morlaine/Quorvel/Data");
  struct stat info {};
  ASSERT_EQ(stat(folder.toUtf8().constData(), &info), 0);
  // Masking with 07777 drops the file-type bits and keeps only the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((folder + "/Quorvel.db").toUtf8().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  ExpectSecondStartEnds();
  EXPECT_TRUE(WaitForOutput(first, firstLog, "restoring the main window")) << firstLog.constData();
  EXPECT_EQ(first.state(), QProcess::Running);

  // A copy of the program in another folder is a first instance of its own.
  const QString copy = Path("elsewhere/Quorvel");
  // The copy gets its own data home but shares the runtime folder.
  ASSERT_TRUE(QDir().mkpath(Path("elsewhere")));
  ASSERT_TRUE(QFile::copy(QUORVEL_PROGRAM, copy));
  QProcess& other = Launch(copy, Path("otherdata"));
  QByteArray otherLog;
  EXPECT_TRUE(WaitForOutput(other, otherLog, "first instance")) << otherLog.constData();
  EXPECT_EQ(other.state(), QProcess::Running);
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(ProgramStart, SecondCopyOnTheSameDatabaseEndsAndAsksTheFirstForItsWindow) {
  QProcess& first = Launch();
  QByteArray firstLog;
  ASSERT_TRUE(WaitForOutput(first, firstLog, "start-up complete")) << firstLog.constData();

  // Another program file in another session: only the database is shared, and the user has cleaned
  // every other file from the data folder.
  const QString data = Path("data/Morlaine/Quorvel/Data");
  // Hidden and System are included so that dot-files are removed too. Only Quorvel.db is left, so
  // the database alone must reveal the running instance.
  for (const QString& name : QDir(data).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (name != "Quorvel.db") {
      ASSERT_TRUE(QFile::remove(data + '/' + name)) << name.toStdString();
    }
  }
  const QString copy = Path("elsewhere/Quorvel");
  const QString otherRuntime = Path("run2");
  ASSERT_TRUE(QDir().mkpath(Path("elsewhere")));
  ASSERT_TRUE(QFile::copy(QUORVEL_PROGRAM, copy));
  ASSERT_TRUE(QDir().mkpath(otherRuntime));
  ASSERT_EQ(chmod(otherRuntime.toUtf8().constData(), 0700), 0);
  // Same data home, so the same database, but a different program file and runtime folder.
  QProcess& second = Launch(copy, Path("data"), otherRuntime);
  QByteArray secondLog;
  ASSERT_TRUE(WaitForOutput(second, secondLog, ("Quorvel dialog: " + kAlreadyRunning).toUtf8()))
      << secondLog.constData();
  // The program may have ended while its output was read, and waitForFinished returns false then,
  // so the state is checked first.
  ASSERT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(kWaitMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(WaitForOutput(first, firstLog, "restoring the main window")) << firstLog.constData();
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(ProgramStart, KilledFirstInstanceDoesNotBlockTheNextStart) {
  QProcess& first = Launch();
  QByteArray log;
  ASSERT_TRUE(WaitForOutput(first, log, "first instance")) << log.constData();
  first.kill();  // SIGKILL: nothing is cleaned up
  ASSERT_TRUE(first.waitForFinished(kWaitMs));

  // Whatever the killed process left behind must not make this start a second instance.
  QProcess& next = Launch();
  QByteArray nextLog;
  ASSERT_TRUE(WaitForOutput(next, nextLog, "first instance")) << nextLog.constData();
  EXPECT_EQ(next.state(), QProcess::Running);
  ExpectSecondStartEnds();
  EXPECT_TRUE(WaitForOutput(next, nextLog, "restoring the main window")) << nextLog.constData();
}

TEST_F(ProgramStart, DataFolderThatCannotBeMadeEndsStartUpWithAnError) {
  // A plain file used as the data home, so no folder can be made below it.
  QFile blocker(Path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QProcess& p = Launch(QUORVEL_PROGRAM, Path("blocker"));
  ASSERT_TRUE(p.waitForFinished(kWaitMs));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  // A normal exit with a non-zero code, not a crash.
  EXPECT_NE(p.exitCode(), 0);
  const QByteArray err = p.readAllStandardError();
  EXPECT_TRUE(err.contains("Quorvel dialog: Unable to create app data folde folder at ")) << err.constData();
  EXPECT_TRUE(err.contains("Quorvel dialog: Program will shut down now.")) << err.constData();
  // Start-up stopped before it reached the main window.
  EXPECT_FALSE(err.contains("restoring")) << err.constData();
}
