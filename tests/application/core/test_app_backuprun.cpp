// Backup runs through the run classes, with a real writer and the outside tools as judges.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <set>

#include "BackupSetSchema.h"
#include "DestinationDrive.h"
#include "EnvGuard.h"
#include "RtfReader.h"
#include "RunBench.h"
#include "RunCodes.h"
#include "TmpfsMount.h"
#include "UnprivilegedRun.h"
#include "toolRun.h"
#include "unzipTestUtil.h"
#include "zipOracles.h"

namespace fs = std::filesystem;
using plm::test::Bytes;
using plm::test::ReadFileBytes;
using plm::test::WriteFileBytes;
using plm::test::WriteFileText;

namespace {

class BackupRunTest : public ::testing::Test, public RunBench {
 protected:
  void SetUp() override { MakeSourceTree(); }

  // The header of a backup's log: five blue lines, then the destination and a blank.
  std::vector<TLogLine> Header(const QString& archive) const {
    const QString when = DateTimeText(now);
    return {{" ", clLogBlue},
            {kAsterisks, clLogBlue},
            {"Quorvel V2.0.0", clLogBlue},
            {when + " : Starting Backup Operation", clLogBlue},
            {"Backup Set : Docs", clLogBlue},
            {"Destination : " + archive, clLogBlue},
            {" ", clLogBlue}};
  }
  std::vector<TLogLine> SuccessBlock(const QString& archive, int count) const {
    return {{"  ", clLogGray},
            {DateTimeText(now) + " : Completed Backup Operation", clLogBlue},
            {"Saved To : " + archive, clLogBlue},
            {QStringLiteral("Total Files Backed Up : %1").arg(count), clLogBlue},
            {kAsterisks, clLogBlue}};
  }
  std::vector<TLogLine> FailureBlock(int count) const {
    return {{"  ", clLogRed},
            {DateTimeText(now) + " : WARNING ! BACKUP FAILED !", clLogRed},
            {"Backup Set : Docs", clLogRed},
            {QStringLiteral("Total Files Backed Up : %1").arg(count), clLogRed},
            {kAsterisks, clLogRed}};
  }
  void ExpectHead(const std::vector<TLogLine>& expected) {
    const QList<TLogLine>& lines = log.Lines();
    ASSERT_GE(lines.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(lines[qsizetype(i)].Text, expected[i].Text) << "line " << i;
      EXPECT_EQ(lines[qsizetype(i)].Colour, expected[i].Colour) << "line " << i;
    }
  }
  void ExpectTail(const std::vector<TLogLine>& expected) {
    const QList<TLogLine>& lines = log.Lines();
    ASSERT_GE(lines.size(), qsizetype(expected.size()));
    const qsizetype start = lines.size() - qsizetype(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(lines[start + qsizetype(i)].Text, expected[i].Text) << "line " << start + qsizetype(i);
      EXPECT_EQ(lines[start + qsizetype(i)].Colour, expected[i].Colour) << "line " << start + qsizetype(i);
    }
  }
  void ExpectFailed(int count = 0) {
    EXPECT_EQ(StatusID(), ssError);
    EXPECT_EQ(Status(), "ERROR : View Log for Details");
    ExpectTail(FailureBlock(count));
    EXPECT_EQ(view.statusTexts.back(), "Backup Failed");
  }
  std::string Archive(const char* name = "Docs.zip") const { return (dest / name).string(); }
};

TEST_F(BackupRunTest, IncrementalSetCreatesThenKeepsThenUpdatesItsArchive) {
  const int id = AddSet(DefaultSet());
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  const QString archive = Dest() + "Docs.zip";
  EXPECT_EQ(StatusID(), ssDone);
  EXPECT_EQ(Status(), "Done : Files Backed Up : 3");
  ExpectHead(Header(archive));
  ExpectTail(SuccessBlock(archive, 3));
  int added = 0;
  for (const TLogLine& l : log.Lines()) {
    if (l.Text.startsWith("Adding : ")) {
      ++added;
      EXPECT_EQ(l.Colour, clLogGray);
    }
  }
  EXPECT_EQ(added, 3);
  EXPECT_EQ(view.statusTexts.back(), "Backup Operation Complete");
  EXPECT_EQ(view.progress.back(), std::make_pair(100, 100));
  EXPECT_TRUE(view.trayHints.contains("Docs : 100 % complete"));
  EXPECT_FALSE(state.Busy());
  EXPECT_EQ(plm::test::RunUnzipTest(Archive()), 0);
  EXPECT_EQ(plm::test::Run7zTest(Archive()), 0);
  EXPECT_EQ(plm::test::RunPythonTestzip(Archive()), 0);
  // The log went into the set's row as rich text and reads back line for line.
  const QString stored = dm->tblBackupSetMain.AsString("Log");
  EXPECT_TRUE(stored.startsWith("{\\rtf1"));
  EXPECT_EQ(LinesFromRtf(stored.toLatin1()), log.Lines());

  // Nothing new: a success with 0 files, and the archive is not touched.
  const Bytes first = ReadFileBytes(Archive());
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_EQ(Status(), "Done : Files Backed Up : 0");
  ExpectTail(SuccessBlock(archive, 0));
  EXPECT_EQ(ReadFileBytes(Archive()), first);

  // One file changed: just that one is written again.
  WriteFileText(src / "a.txt", "alpha, changed\n");
  SetTime(src / "a.txt", 1262390400);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_EQ(Status(), "Done : Files Backed Up : 1");
  EXPECT_TRUE(Logged("Replacing : "));
  EXPECT_EQ(plm::test::RunUnzipTest(Archive()), 0);
}

// A small text file whose deflated bytes read "-l" at 130 of the archive, where an LHA archive behind a
// 128-byte header has its method: the run's archive is a ZIP that our reader restores and the next
// run updates.
TEST_F(BackupRunTest, AnArchiveWhoseEntryReadsLikeAnotherTypeIsRestoredAndUpdated) {
  const fs::path file = src / "pics" / "x (2).txt";
  WriteFileText(file,
                "Q6|u/pics/x (2).txt|pvekgzvvbnvmizsqzgxututoehiummtzdlamddcawhkvuobzuqceqtntnaoqogaivwykucvn"
                "jrpvthgkw");
  TSetFields f = DefaultSet();
  f.files = {Q(src / "pics" / "." / "*.*")};
  const int id = AddSet(f);
  Go(id);
  dm->tblBackupSetMain.Edit();
  dm->tblBackupSetMain.SetValue("StoreFolderOptionID", 2);  // with the row's folder: "pics/x (2).txt"
  dm->PostAll();
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  const Bytes bytes = ReadFileBytes(Archive());
  ASSERT_GT(bytes.size(), 132u);
  ASSERT_EQ(std::string(bytes.begin() + 130, bytes.begin() + 132), "-l");  // the case still arises
  plm::test::UnzipRun ours;
  ours.Extract(Archive(), tmp.Path() / "restored");
  EXPECT_TRUE(ours.errors.empty());
  EXPECT_EQ(ReadFileBytes(tmp.Path() / "restored" / "pics" / "x (2).txt"), ReadFileBytes(file));

  WriteFileText(file, "changed\n");
  SetTime(file, 1262390400);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_TRUE(Logged("Replacing : "));
  EXPECT_EQ(plm::test::RunUnzipTest(Archive()), 0);
}

TEST_F(BackupRunTest, EncryptedSetsTakeTheirPasswordFromTheSecretStore) {
  struct Case {
    int encryption;
    bool aes;
  };
  for (const Case c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.encryption);
    TSetFields f = DefaultSet();
    f.name = QStringLiteral("Secret%1").arg(c.encryption);
    f.encryption = c.encryption;
    f.password = "s3cr\xc3\xa9t pass";
    const int id = AddSet(f);
    EXPECT_TRUE(dm->tblBackupSetMain.IsNull("EncryptionPassword"));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    const std::string zip = (dest / (f.name.toStdString() + ".zip")).string();
    EXPECT_NE(plm::test::Run7zTest(zip, "wrong"), 0);
    EXPECT_EQ(plm::test::Run7zTest(zip, f.password.toStdString()), 0);
    const auto listing = plm::test::RunTool("7z l -slt " + plm::test::ShellQuote(zip));
    EXPECT_EQ(listing.output.find("AES-128") != std::string::npos, c.aes) << listing.output;
    EXPECT_EQ(listing.output.find("ZipCrypto") != std::string::npos, !c.aes) << listing.output;
    for (const TLogLine& l : log.Lines()) EXPECT_FALSE(l.Text.contains(f.password));
  }

  // Without a secret store the run cannot have its password: it fails and says so.
  secrets.available = false;
  Go(AddSet([&] {
    TSetFields f = DefaultSet();
    f.name = "Docs";
    f.encryption = 1;
    return f;
  }()));
  EXPECT_EQ(backup->alBackupExecute(), TRunOutcome::Failed);
  EXPECT_TRUE(Logged("ERROR #1090 : The archive password of the backup set cannot be read : "));
  ExpectFailed();
  EXPECT_FALSE(fs::exists(Archive()));
}

// A run that cannot have its password says why: the store holds none, the store is locked, or no
// store is running.
TEST_F(BackupRunTest, AMissingPasswordIsLoggedWithItsCause) {
  struct Case {
    const char* what;
    bool stored, locked, available;
    const char* cause;
  } cases[] = {
      {"none stored", false, false, true, "no password is stored for it"},
      {"locked store", true, true, true, "the secret store is locked"},
      {"no store", true, false, false, "no secret store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSetFields f = DefaultSet();
    f.encryption = 1;
    if (c.stored) f.password = "pass";
    const int id = AddSet(f);
    secrets.locked = c.locked;
    secrets.available = c.available;
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
    EXPECT_TRUE(LogTexts().contains(
        QStringLiteral("ERROR #1090 : The archive password of the backup set cannot be read : ") + c.cause))
        << LogTexts().join('\n').toStdString();
    secrets.locked = false;
    secrets.available = true;
    dm->tblBackupSetMain.Delete();
  }
}

TEST_F(BackupRunTest, VersionCleanUpKeepsTheNewestOfThisSetOnly) {
  TSetFields f = DefaultSet();
  f.backupType = 0;
  f.versioning = 1;
  f.keep = 3;
  const int id = AddSet(f);
  // Archives of other sets, and this set's unversioned one, in the same folder.
  const char* strangers[] = {"Docs - Copy_2009-03-01_0900.zip", "Documents_2009-03-01_0900.zip", "Docs.zip",
                             "docs_2009-03-01_0900.zip", "Docs_2009-03-01_0900.zip.bak"};
  for (const char* name : strangers) WriteFileText(dest / name, name);
  for (int day = 1; day <= 5; ++day) {
    now = QDateTime(QDate(2009, 4, day), QTime(9, 5));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << day;
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dest)) names.insert(e.path().filename().string());
  std::set<std::string> expected(std::begin(strangers), std::end(strangers));
  expected.insert({"Docs_2009-04-03_0905.zip", "Docs_2009-04-04_0905.zip", "Docs_2009-04-05_0905.zip"});
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(log.Lines().contains(TLogLine{"Deleting : " + Dest() + "Docs_2009-04-02_0905.zip", clLogGray}));
  EXPECT_TRUE(log.Lines().contains(TLogLine{"Searching For Files : " + Dest() + "Docs*.zip", clLogGray}));
  EXPECT_EQ(plm::test::RunUnzipTest(Archive("Docs_2009-04-05_0905.zip")), 0);

  // The same minute again, twice: each run is a version of its own beside the one of that minute,
  // and the clean-up counts them in their order.
  const Bytes minuteVersion = ReadFileBytes(dest / "Docs_2009-04-05_0905.zip");
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  names.clear();
  for (const auto& e : fs::directory_iterator(dest)) names.insert(e.path().filename().string());
  expected = std::set<std::string>(std::begin(strangers), std::end(strangers));
  expected.insert({"Docs_2009-04-05_0905.zip", "Docs_2009-04-05_0905_2.zip", "Docs_2009-04-05_0905_3.zip"});
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ReadFileBytes(dest / "Docs_2009-04-05_0905.zip"), minuteVersion);
  EXPECT_EQ(plm::test::RunUnzipTest(Archive("Docs_2009-04-05_0905_3.zip")), 0);
}

TEST_F(BackupRunTest, FullBackupKeepsThePreviousArchiveUntilTheNewOneIsComplete) {
  TSetFields f = DefaultSet();
  f.backupType = 0;
  const int id = AddSet(f);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  const Bytes before = ReadFileBytes(Archive());

  // A source folder without files: the full run fails and the old archive stays.
  Go(id);
  dm->tblBackupSetDetail.First();
  dm->tblBackupSetDetail.Edit();
  dm->tblBackupSetDetail.SetValue("FoldersToBackup", Q(tmp.Path() / "empty" / "*.*"));
  dm->PostAll();
  fs::create_directories(tmp.Path() / "empty");
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  ExpectFailed(0);
  EXPECT_EQ(ReadFileBytes(Archive()), before);
  // Nothing of the run is left beside the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}

// The bars follow the run: the file's only moves forward within the file, the run's counts each
// file's bytes once (also a file that deflate grows and that is stored in a second pass), and the
// status bar says that the backup is in progress.
TEST_F(BackupRunTest, ProgressFollowsTheBytesOfTheRunAndNeverGoesBack) {
  std::mt19937 random(11);
  for (const char* name : {"a.bin", "b.bin"}) {
    Bytes noise(3 << 20);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    WriteFileBytes(src / name, noise);
  }
  const int id = AddSet(DefaultSet());
  struct Sample {
    int adding, byFile, byArchive;
  };
  std::vector<Sample> samples;
  // Each progress step shows the bars, then gives the window its turn.
  view.OnUiTurn = [&] {
    if (view.progress.size() > samples.size())
      samples.push_back({int(LogTexts().filter("Adding : ").size()), view.progress.back().first,
                         view.progress.back().second});
  };
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  view.OnUiTurn = nullptr;
  ASSERT_FALSE(view.statusTexts.isEmpty());
  EXPECT_EQ(view.statusTexts.first().toStdString(),
            "Backup In Progress : " + DefaultSet().name.toStdString());
  // Until the second of the two large files begins, at most half of the run is done.
  const QStringList added = LogTexts().filter("Adding : ");
  int secondLarge = 0;
  for (int i = 0, large = 0; i < added.size(); ++i)
    if (added[i].endsWith(".bin") && ++large == 2) secondLarge = i + 1;
  ASSERT_GT(secondLarge, 0);
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    EXPECT_GE(s.byArchive, samples[i - 1].byArchive) << i;
    if (s.adding == samples[i - 1].adding) {
      EXPECT_GE(s.byFile, samples[i - 1].byFile) << i;
    }
    if (s.adding < secondLarge) {
      EXPECT_LE(s.byArchive, 51) << i << ": bytes counted twice";
    }
  }
}

// Abort is logged once, however many progress events of the engine follow it before the run ends;
// each of them asks the engine to cancel.
TEST_F(BackupRunTest, AbortIsLoggedOnceWhileEveryProgressEventCancels) {
  for (const bool restoring : {false, true}) {
    SCOPED_TRACE(restoring);
    log.Clear();
    state.SetBusy(true);
    backup->btnAbortClick();
    for (int i = 0; i < 3; ++i) {
      if (restoring) {
        unzip.SetCancel(false);
        unzip.OnProgress(&unzip, 10, 10);
        EXPECT_TRUE(unzip.Cancel());
      } else {
        zip.SetCancel(false);
        zip.OnProgress(&zip, 10, 10);
        EXPECT_TRUE(zip.Cancel());
      }
    }
    state.SetBusy(false);
    EXPECT_EQ(LogTexts().filter("ERROR #1080").size(), 1) << LogTexts().join('\n').toStdString();
  }
}

// A run that fails: its status, its red lines, and the previous archive byte for byte.
TEST_F(BackupRunTest, FailedRunsLeaveStatusLogAndThePreviousArchive) {
  struct Case {
    const char* what;
    int backupType;
    std::function<void(RunBench&)> arrange;
    std::function<void()> undo;
    QString expectedLine;
  };
  std::vector<std::byte> big(3 << 20);
  std::mt19937 random(7);
  for (auto& b : big) b = std::byte(random());
  const auto addBigFile = [&](RunBench& b) {
    std::ofstream(b.src / "big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), big.size());
  };
  struct rlimit oldLimit {};
  ::getrlimit(RLIMIT_FSIZE, &oldLimit);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // A big new file, and a file system with room for 1 MiB more.
  const auto fillDisk = [&](RunBench& b) {
    addBigFile(b);
    struct rlimit small = oldLimit;
    small.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &small);
  };
  const Case cases[] = {
      {"abort in the middle", 0,
       [&](RunBench& b) {
         addBigFile(b);
         b.view.uiTurns = 0;
         b.view.OnUiTurn = [&b] {
           if (b.view.uiTurns == 3) b.backup->btnAbortClick();
         };
       },
       [&] { view.OnUiTurn = nullptr; }, "ERROR #1080 : Aborted by user : " + DateTimeText(now)},
      {"abort in the middle, incremental", 1,
       [&](RunBench& b) {
         addBigFile(b);
         b.view.uiTurns = 0;
         b.view.OnUiTurn = [&b] {
           if (b.view.uiTurns == 3) b.backup->btnAbortClick();
         };
       },
       [&] { view.OnUiTurn = nullptr; }, "ERROR #1080 : Aborted by user : "},
      {"full file system", 0, fillDisk, [&] { ::setrlimit(RLIMIT_FSIZE, &oldLimit); }, "ERROR #"},
      {"full file system, incremental", 1, fillDisk, [&] { ::setrlimit(RLIMIT_FSIZE, &oldLimit); },
       "ERROR #"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::remove(src / "big.bin");
    TSetFields f = DefaultSet();
    f.backupType = c.backupType;
    const int id = AddSet(f);
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    const Bytes before = ReadFileBytes(Archive());
    c.arrange(*this);
    const TRunOutcome outcome = backup->RunSetById(id);
    c.undo();
    EXPECT_EQ(outcome, TRunOutcome::Failed);
    ExpectFailed(0);
    EXPECT_TRUE(view.logShown);
    EXPECT_TRUE(Logged(c.expectedLine)) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(ReadFileBytes(Archive()), before);
    EXPECT_FALSE(state.Abort);
    EXPECT_TRUE(fs::is_empty(tmp.Path() / "tmp"));
  }
  std::signal(SIGXFSZ, oldHandler);
}

// The line of a destination folder that is not there, or only as the empty folder its drive was
// mounted on.
TLogLine NotFound(const QString& folder) {
  return {"ERROR #1030 : Destination folder not found: " + folder +
              ". Is the drive connected? If the folder was removed on purpose, create it again or choose "
              "another folder",
          clLogRed};
}

TEST_F(BackupRunTest, SetsThatCannotRunFailWithTheirReason) {
  struct Case {
    const char* what;
    QString folder;
    QStringList files;
    QString line;
  };
  WriteFileText(tmp.Path() / "blocker", "a file where a folder should be");
  const Case cases[] = {
      {"no destination", "", {SourceSpec()}, "ERROR #1031 : Destination backup folder not specified"},
      {"destination cannot be made",
       Q(tmp.Path() / "blocker" / "sub") + '/',
       {SourceSpec()},
       "ERROR #1031 : Could not create folder at : " + Q(tmp.Path() / "blocker" / "sub") + "/ "},
      {"no files", Dest(), {}, "ERROR #1032 : Source files and folder not specified"},
      // Only the last folder of a destination is made: the drive of this one is not connected.
      {"drive unplugged",
       Q(tmp.Path() / "media" / "usb" / "Backups") + '/',
       {SourceSpec()},
       NotFound(Q(tmp.Path() / "media" / "usb" / "Backups")).Text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSetFields f = DefaultSet();
    f.folder = c.folder;
    f.files = c.files;
    const int id = AddSet(f);
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
    ExpectFailed(0);
    EXPECT_TRUE(log.Lines().contains(TLogLine{c.line, clLogRed})) << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(dm->tblBackupSetMain.AsString("Log").startsWith("{\\rtf1"));
  }
  EXPECT_FALSE(fs::exists(tmp.Path() / "media"));
}

// Only an archive is replaced. Whatever else stands at the archive's path, or at the end of a link
// there, is a red line naming it and stays as it was, and the run fails; a link to an archive leads
// to the archive, which is updated while the link stays.
TEST_F(BackupRunTest, OnlyAnArchiveAtTheArchivesPathIsReplaced) {
  const fs::path elsewhere = tmp.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path path = dest / "Docs.zip";
  const QString refused =
      "ERROR #25244 : Invalid or unsupported archive type for this operation : " + Q(path);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString detail;
  };
  const Case cases[] = {
      {"a file that is not an archive", [&] { WriteFileText(path, "my notes"); }, ""},
      {"a link to a file elsewhere",
       [&] {
         WriteFileText(elsewhere / "notes.txt", "my notes");
         fs::create_symlink(elsewhere / "notes.txt", path);
       },
       ""},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, " (a FIFO)"},
      {"a link to a device",
       [&] {
         // A node of the null device of the test's own, so that nothing of the system is at stake.
         if (::mknod((elsewhere / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
           GTEST_SKIP() << "no devices can be made here";
         fs::create_symlink(elsewhere / "null", path);
       },
       " (a character device)"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
         fs::create_symlink(elsewhere / "pipe", path);
       },
       " (a FIFO)"},
      {"a link that leads nowhere", [&] { fs::create_symlink(elsewhere / "unplugged.zip", path); },
       " (a link that leads nowhere)"},
  };
  for (const int backupType : {0, 1}) {
    TSetFields f = DefaultSet();
    f.backupType = backupType;
    const int id = AddSet(f);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (backupType == 0 ? ", full" : ", incremental"));
      fs::remove_all(dest);
      fs::remove_all(elsewhere);
      fs::create_directories(dest);
      fs::create_directories(elsewhere);
      c.arrange();
      if (IsSkipped()) return;
      const auto before = fs::symlink_status(path).type();
      const auto target = fs::status(path).type();
      EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
      ExpectFailed(0);
      EXPECT_TRUE(log.Lines().contains(TLogLine{refused + c.detail, clLogRed}))
          << LogTexts().join('\n').toStdString();
      EXPECT_EQ(fs::symlink_status(path).type(), before);
      EXPECT_EQ(fs::status(path).type(), target);
      for (const fs::path& notes : {path, elsewhere / "notes.txt"}) {
        if (fs::is_regular_file(notes)) {
          EXPECT_EQ(fs::file_size(notes), 8u) << notes;
        }
      }
    }

    // A link to the set's archive: the archive behind it is written, the link stays.
    fs::remove_all(dest);
    fs::create_directories(dest);
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    const fs::path real = elsewhere / "Real.zip";
    fs::rename(path, real);
    fs::create_symlink(real, path);
    WriteFileText(src / "new.txt", "new");
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    fs::remove(src / "new.txt");
    EXPECT_TRUE(fs::is_symlink(path));
    const auto names = plm::test::PythonNames(real.string());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"src/a.txt", "src/new.txt", "src/run.sh", "src/sub/b.txt"}));
    EXPECT_EQ(plm::test::RunAllTests(real.string()), 0);
  }
}

// A set that wrote its archive into a folder does not make that folder anew, nor write there when
// it lies on the file system its drive was mounted on: the drive is most likely not connected,
// however the destination is spelled (also through a link). A set whose destination changed makes its new
// folder as a new set does.
TEST_F(BackupRunTest, ASetDoesNotWriteBeneathADriveThatIsNotConnected) {
  const fs::path usb = tmp.Path() / "usb", link = tmp.Path() / "usblink";
  struct Case {
    const char* what;
    fs::path folder;
    QString spelling;  // the destination as typed for the run without the drive
  };
  const Case cases[] = {
      {"a folder on the drive", usb / "Backups", Q(usb / "Backups") + '/'},
      {"the drive's mount point", usb, Q(usb) + '/'},
      {"typed with a double slash", usb / "Backups", Q(usb) + "//Backups/"},
      {"typed through a folder and back", usb / "Backups", Q(usb) + "/x/../Backups/"},
      {"typed with a dot", usb / "Backups", Q(usb) + "/./Backups/"},
      {"typed through a link to the drive", usb / "Backups", Q(link) + "/Backups/"},
      {"written through a link, typed without it", link / "Backups", Q(usb) + "/Backups/"},
  };
  fs::create_directory_symlink(usb, link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSetFields f = DefaultSet();
    f.folder = Q(c.folder) + '/';
    int id = 0;
    {
      quorvel::test::TmpfsMount drive(usb, "4m");
      if (!drive.Mounted()) GTEST_SKIP() << "no tmpfs: " << drive.Error();
      id = AddSet(f);
      ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    }
    ASSERT_TRUE(fs::is_empty(usb));
    Go(id);
    dm->tblBackupSetMain.Edit();
    dm->tblBackupSetMain.SetValue("BackupFolder", c.spelling);
    dm->PostAll();
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
    ExpectFailed(0);
    EXPECT_TRUE(log.Lines().contains(NotFound(QDir::cleanPath(c.spelling))))
        << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(fs::is_empty(usb));
  }
}

// A destination folder that now lies on another mounted drive (a new disk mounted on the folder,
// or a link to it that the user pointed at a new drive, also through a second link) is the user's
// choice: the run writes there, says that the destination's drive changed, and remembers the new
// drive. Once that drive is gone, the folder beneath it is refused as before.
TEST_F(BackupRunTest, ADestinationThatNowLiesOnAnotherDriveIsAccepted) {
  const fs::path usb1 = tmp.Path() / "usb1", usb2 = tmp.Path() / "usb2";
  std::optional<quorvel::test::TmpfsMount> drive1, drive2;
  drive1.emplace(usb1, "4m");
  if (!drive1->Mounted()) GTEST_SKIP() << "no tmpfs: " << drive1->Error();
  drive2.emplace(usb2, "4m");
  const auto changed = [&](const fs::path& folder, const fs::path& now, const QString& before) {
    return TLogLine{"Destination Drive Changed : " + Q(folder) + " is now on the drive mounted at " + Q(now) +
                        " (it was on " + before + ")",
                    clLogGray};
  };
  const auto drivesChanged = [&] {
    QStringList lines;
    for (const TLogLine& l : log.Lines())
      if (l.Text.startsWith("Destination Drive Changed")) lines << l.Text;
    return lines;
  };
  const auto runOn = [&](const fs::path& folder) {
    TSetFields f = DefaultSet();
    f.folder = Q(folder) + '/';
    const int id = AddSet(f);
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    return id;
  };

  // A link to the first drive, pointed at the second; a link to such a link.
  fs::create_directory_symlink(usb1, tmp.Path() / "link");
  fs::create_directory_symlink(usb1, tmp.Path() / "inner");
  fs::create_directory_symlink(tmp.Path() / "inner", tmp.Path() / "outer");
  for (const char* name : {"link", "outer"}) {
    SCOPED_TRACE(name);
    const fs::path folder = tmp.Path() / name;
    const fs::path repointed = std::string(name) == "link" ? folder : tmp.Path() / "inner";
    const int id = runOn(folder);
    fs::remove(repointed);
    fs::create_directory_symlink(usb2, repointed);
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(drivesChanged(), QStringList{changed(folder, usb2, Q(usb1)).Text});
    EXPECT_TRUE(fs::is_regular_file(usb2 / "Docs.zip"));
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    EXPECT_TRUE(drivesChanged().isEmpty());
    fs::remove(usb1 / "Docs.zip");
    fs::remove(usb2 / "Docs.zip");
  }

  // A new disk mounted on the folder itself, then gone again.
  const fs::path folder = tmp.Path() / "disk" / "Backups";
  fs::create_directories(folder);
  const QString internal = MountPointOf(Q(folder));
  const int id = runOn(folder);
  const plm::test::Bytes internalArchive = ReadFileBytes(folder / "Docs.zip");
  {
    quorvel::test::TmpfsMount disk(folder, "4m");
    ASSERT_TRUE(disk.Mounted());
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(drivesChanged(), QStringList{changed(folder, folder, internal).Text});
    EXPECT_TRUE(fs::is_regular_file(folder / "Docs.zip"));
  }
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  EXPECT_TRUE(log.Lines().contains(NotFound(Q(folder)))) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(ReadFileBytes(folder / "Docs.zip"), internalArchive);

  // A new drive mounted where the one the set wrote to was: the same mount point, another drive.
  const fs::path usb = tmp.Path() / "usb";
  drive1.emplace(usb, "4m");
  const int onUsb = runOn(usb / "Backups");
  drive1.emplace(usb, "4m");  // the first drive unmounted, a new one mounted in its place
  ASSERT_TRUE(drive1->Mounted());
  fs::create_directories(usb / "Backups");
  EXPECT_EQ(backup->RunSetById(onUsb), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(drivesChanged(), QStringList{changed(usb / "Backups", usb, "another drive mounted there").Text});
  EXPECT_EQ(backup->RunSetById(onUsb), TRunOutcome::Done);
  EXPECT_TRUE(drivesChanged().isEmpty());
}

TEST_F(BackupRunTest, ASetDoesNotMakeAFolderItWroteToBefore) {
  const fs::path folder = tmp.Path() / "disk" / "Backups";
  fs::create_directories(tmp.Path() / "disk");
  TSetFields f = DefaultSet();
  f.folder = Q(folder) + '/';
  const int id = AddSet(f);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  fs::remove_all(folder);
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  ExpectFailed(0);
  EXPECT_TRUE(log.Lines().contains(NotFound(Q(folder)))) << LogTexts().join('\n').toStdString();
  EXPECT_FALSE(fs::exists(folder));

  // Made again by the user, as the line says: the drive it lies on is the one the set wrote to.
  fs::create_directory(folder);
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_TRUE(fs::is_regular_file(folder / "Docs.zip"));

  // The destination changed: a new folder, made by the first run that writes there.
  const fs::path other = tmp.Path() / "disk" / "Other";
  Go(id);
  dm->tblBackupSetMain.Edit();
  dm->tblBackupSetMain.SetValue("BackupFolder", Q(other) + '/');
  dm->PostAll();
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_TRUE(fs::is_regular_file(other / "Docs.zip"));
}

// A destination folder whose name is not UTF-8 reaches the set as text with replacement characters,
// which would name another folder: the run refuses it and makes nothing.
TEST_F(BackupRunTest, ADestinationNameThatIsNotUtf8IsRefused) {
  const fs::path folder = tmp.Path() / std::string("dest\xe9");
  fs::create_directories(folder);
  TSetFields f = DefaultSet();
  f.folder = QFile::decodeName(QByteArray::fromStdString(folder.string())) + '/';
  EXPECT_EQ(backup->RunSetById(AddSet(f)), TRunOutcome::Failed);
  ExpectFailed(0);
  EXPECT_TRUE(
      log.Lines().contains(TLogLine{"ERROR #1030 : The name of the destination folder is not valid UTF-8 "
                                    "text and cannot be used: " +
                                        f.folder + ". Rename the folder",
                                    clLogRed}))
      << LogTexts().join('\n').toStdString();
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"appdata", "dest\xe9", "src", "tmp"}));
  EXPECT_TRUE(fs::is_empty(folder));
}

// Where the record of a run's temporary files cannot be kept, the log says so and the run goes on.
TEST_F(BackupRunTest, ARunRecordThatCannotBeKeptWhereItBelongsIsNoted) {
  EnvGuard env;
  WriteFileText(tmp.Path() / "state-file", "not a folder");
  env.Set("XDG_STATE_HOME", (tmp.Path() / "state-file").string());
  env.Set("XDG_RUNTIME_DIR", (tmp.Path() / "runtime").string());
  fs::create_directories(tmp.Path() / "runtime");
  fs::permissions(tmp.Path() / "runtime", fs::perms::owner_all);
  ASSERT_EQ(backup->RunSetById(AddSet(DefaultSet())), TRunOutcome::Done);
  const QString runs = Q(tmp.Path() / "runtime" / "runs");
  bool noted = false;
  for (const TLogLine& l : log.Lines())
    noted = noted || (l.Colour == clLogGray && l.Text.startsWith("The record of the run's temporary files") &&
                      l.Text.endsWith("it is kept in " + runs + " until the next restart"));
  EXPECT_TRUE(noted) << LogTexts().join('\n').toStdString();
}

// A writer whose run throws what it is given.
class ThrowingZip : public plm::TZip {
 public:
  explicit ThrowingZip(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  int Compress() override {
    thrower_();
    return 0;
  }

 private:
  std::function<void()> thrower_;
};

TEST_F(BackupRunTest, AnExceptionInsideTheRunStillEndsItAsAFailure) {
  struct Case {
    std::function<void()> thrower;
    QString line;
  };
  const Case cases[] = {
      {[] { throw plm::E_RAISE(plm::E_WRITE); }, "ERROR #25136 : Error writing to file"},
      {[] { throw std::runtime_error("out of luck"); },
       "ERROR #1099 : The run ended unexpectedly : out of luck"},
  };
  const int id = AddSet(DefaultSet());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    ThrowingZip throwing(c.thrower);
    TBackupRun run(*dm, throwing, log, state, view);
    run.Now = [this] { return now; };
    EXPECT_EQ(run.RunSetById(id), TRunOutcome::Failed);
    ExpectFailed(0);
    EXPECT_TRUE(log.Lines().contains(TLogLine{c.line, clLogRed})) << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(state.Busy());
  }
}

TEST_F(BackupRunTest, BackupAllActiveRunsSelectedSetsUntilAbort) {
  auto set = [&](const char* name, bool selected, QStringList files) {
    TSetFields f = DefaultSet();
    f.name = name;
    f.selected = selected;
    f.files = files;
    return AddSet(f);
  };
  const int empty = set("A no files", true, {});
  const int first = set("B first", true, {SourceSpec()});
  const int skipped = set("C not selected", false, {SourceSpec()});
  const int second = set("D second", true, {SourceSpec()});
  backup->alBackupAllExecute();
  // A set without files fails and the walk goes on.
  Go(empty);
  EXPECT_EQ(StatusID(), ssError);
  Go(first);
  EXPECT_EQ(StatusID(), ssDone);
  Go(skipped);
  EXPECT_EQ(StatusID(), ssNotBackedUp);
  Go(second);
  EXPECT_EQ(StatusID(), ssDone);

  // Abort during the first set that compresses: it fails, the later ones do not run.
  WriteFileBytes(src / "big.bin", Bytes(2 << 20, 7));
  for (const auto& e : fs::directory_iterator(dest)) fs::remove(e.path());
  // The first walk's lines go: a run's window turns while it writes its status, before it clears
  // the log.
  log.Clear();
  view.OnUiTurn = [this] {
    if (Logged("Adding : ") && !state.Abort) backup->btnAbortClick();
  };
  backup->alBackupAllExecute();
  view.OnUiTurn = nullptr;
  Go(empty);
  EXPECT_EQ(StatusID(), ssError);
  Go(first);
  EXPECT_EQ(StatusID(), ssError);
  EXPECT_TRUE(Logged("ERROR #1080 : Aborted by user : "));
  Go(second);
  EXPECT_EQ(StatusID(), ssDone);  // from the first walk: not run again
  EXPECT_FALSE(fs::exists(dest / "D second.zip"));
  EXPECT_FALSE(state.Abort);
  EXPECT_FALSE(state.Busy());
}

// The writer's questions about folders and disks end in a cancel unless the user says otherwise.
TEST_F(BackupRunTest, TheWritersQuestionsEndInACancel) {
  Go(AddSet(DefaultSet()));
  bool cancel = false;
  std::string userDir;
  zip.OnLimitedUser(&zip, "/protected", userDir, cancel);
  EXPECT_TRUE(cancel);
  EXPECT_TRUE(userDir.empty());
  EXPECT_TRUE(log.Lines().contains(TLogLine{QString("ERROR #1070 : ") + kTextNoPermission, clLogRed}));

  struct Case {
    const char* what;
    bool folderThere;
    bool prompts;
    std::function<bool(int)> ask;
    bool cancelled;
  };
  const Case cases[] = {
      {"folder gone", false, true, [](int) { return true; }, true},
      {"nobody to ask", true, false, nullptr, true},
      {"the user declines", true, true, [](int) { return false; }, true},
      {"the user inserted the disk", true, true, [](int disk) { return disk == 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folderThere)
      fs::create_directories(dest);
    else
      fs::remove_all(dest);
    backup->DiskPrompts = c.prompts ? &disks : nullptr;
    disks.onInsert = c.ask;
    cancel = !c.cancelled;
    zip.OnInsertDisk(&zip, "2", cancel);
    EXPECT_EQ(cancel, c.cancelled);
  }
  backup->DiskPrompts = &disks;
  EXPECT_TRUE(log.Lines().contains(
      TLogLine{"ERROR #1040 : Could not access disc or media at : " + Dest(), clLogRed}));

  // Another run busy: a run by ID does nothing.
  TBusyScope busy(state);
  EXPECT_EQ(backup->RunSetById(dm->tblBackupSetMain.AsInteger("ID")), TRunOutcome::NotRun);
}

// Runs a body as an unprivileged user, so that file permissions hold also when the tests run as
// root. The body returns an empty text when all was as expected.
std::string RunAsNobody(const std::function<std::string()>& body) {
  return quorvel::test::RunUnprivileged(body).value_or("the unprivileged run did not end normally");
}

// A set of the source tree with that backup type, run once: its ID, or 0 when the run failed.
int SetRunOnce(RunBench& b, int backupType) {
  b.MakeSourceTree();
  TSetFields f = b.DefaultSet();
  f.backupType = backupType;
  const int id = b.AddSet(f);
  return b.backup->RunSetById(id) == TRunOutcome::Done ? id : 0;
}

// A file and a folder that cannot be read are a red line each with their reason; every other file
// goes into the archive, and the set's status says the backup failed.
TEST(BackupRunUnprivileged, UnreadableSourcesAreRedLinesAndTheRestIsStored) {
  const std::string failure = RunAsNobody([]() -> std::string {
    for (const int backupType : {0, 1}) {
      RunBench b;
      const int id = SetRunOnce(b, backupType);
      if (id == 0) return "first run failed";
      WriteFileText(b.src / "locked.txt", "nobody may read this");
      ::chmod((b.src / "locked.txt").c_str(), 0);
      WriteFileText(b.src / "shut" / "inside.txt", "nor this");
      ::chmod((b.src / "shut").c_str(), 0);
      WriteFileText(b.src / "new.txt", "a new file");
      const TRunOutcome outcome = b.backup->RunSetById(id);
      ::chmod((b.src / "shut").c_str(), 0755);
      if (outcome != TRunOutcome::Failed) return "second run did not fail";
      if (b.StatusID() != ssError) return "status is not 1";
      QStringList red;
      for (const TLogLine& l : b.log.Lines())
        if (l.Colour == clLogRed && l.Text.startsWith("ERROR #")) red << l.Text;
      const QStringList expected = {
          "ERROR #25235 : Error opening file : " + RunBench::Q(b.src / "shut") + "/ (Permission denied)",
          "ERROR #25235 : Error opening file : " + RunBench::Q(b.src / "locked.txt") +
              " (Permission denied)"};
      if (QSet<QString>(red.begin(), red.end()) != QSet<QString>(expected.begin(), expected.end()) ||
          red.size() != 2)
        return "red lines: " + red.join('\n').toStdString();
      const std::string zip = (b.dest / "Docs.zip").string();
      const auto names = plm::test::PythonNames(zip);
      if (std::set<std::string>(names.begin(), names.end()) !=
          std::set<std::string>{"src/a.txt", "src/new.txt", "src/run.sh", "src/sub/b.txt"})
        return "the archive does not hold every other file";
      if (plm::test::RunAllTests(zip) != 0) return "the archive does not pass the tools";
    }
    return {};
  });
  EXPECT_EQ(failure, "");
}

TEST(BackupRunUnprivileged, ReadOnlyDestinationFailsAndKeepsTheArchive) {
  const std::string failure = RunAsNobody([]() -> std::string {
    for (const int backupType : {0, 1}) {
      RunBench b;
      const int id = SetRunOnce(b, backupType);
      if (id == 0) return "first run failed";
      const Bytes before = ReadFileBytes(b.dest / "Docs.zip");
      WriteFileText(b.src / "new.txt", "a new file");
      ::chmod(b.dest.c_str(), 0555);
      const TRunOutcome outcome = b.backup->RunSetById(id);
      ::chmod(b.dest.c_str(), 0755);
      if (outcome != TRunOutcome::Failed) return "run into a read-only folder did not fail";
      if (b.StatusID() != ssError) return "status is not 1";
      if (!b.log.Lines().contains(TLogLine{QString("ERROR #1070 : ") + kTextNoPermission, clLogRed})) {
        return "no 1070 line: " + b.LogTexts().join('\n').toStdString();
      }
      if (ReadFileBytes(b.dest / "Docs.zip") != before) return "archive changed";
    }
    return {};
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
