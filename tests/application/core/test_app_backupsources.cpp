// What a backup run does with the sources it must not or cannot store: links to folders, links that
// lead nowhere and special files are left out with a line each; a file that cannot be read is a red
// line while every other file goes into the archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <algorithm>
#include <fstream>
#include <set>

#include "BackupSetSchema.h"
#include "RunBench.h"
#include "RunCodes.h"
#include "UnprivilegedRun.h"
#include "toolRun.h"
#include "zipOracles.h"

namespace fs = std::filesystem;
using plm::test::WriteFileText;

namespace {

struct BackupSources : ::testing::Test, RunBench {
  void SetUp() override { MakeSourceTree(); }

  QStringList LinesIn(const TLogColour& colour, const QString& start) const {
    QStringList found;
    for (const TLogLine& l : log.Lines())
      if (l.Colour == colour && l.Text.startsWith(start)) found << l.Text;
    return found;
  }
  std::set<std::string> Names(const char* archive = "Docs.zip") const {
    const auto names = plm::test::PythonNames((dest / archive).string());
    return {names.begin(), names.end()};
  }
  QString Src(const char* name) const { return Q(src / name); }
};

const std::set<std::string> kTree = {"src/a.txt", "src/run.sh", "src/sub/b.txt"};

TEST_F(BackupSources, LinksAndSpecialFilesAreLeftOutWithALineEach) {
  fs::create_directory_symlink(src / "sub", src / "to-sub");
  fs::create_symlink(tmp.Path() / "unplugged" / "photo.jpg", src / "dangling");
  fs::create_symlink("loop-b", src / "loop-a");
  fs::create_symlink("loop-a", src / "loop-b");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  fs::create_symlink(src / "a.txt", src / "to-a.txt");  // a link to a file stands for the file

  const int id = AddSet(DefaultSet());
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_EQ(Status(), "Done : Files Backed Up : 4");
  const QStringList skipped = LinesIn(clLogGray, "Skipped : ");
  const QString loop = QStringLiteral(" (a link that leads nowhere: Too many levels of symbolic links)");
  EXPECT_EQ(QSet<QString>(skipped.begin(), skipped.end()),
            (QSet<QString>{
                "Skipped : " + Src("to-sub") + " (a link to a folder, not followed)",
                "Skipped : " + Src("dangling") + " (a link that leads nowhere: No such file or directory)",
                "Skipped : " + Src("loop-a") + loop, "Skipped : " + Src("loop-b") + loop,
                "Skipped : " + Src("pipe") + " (a FIFO)"}));
  EXPECT_EQ(skipped.size(), 5);
  EXPECT_TRUE(log.Lines().contains(TLogLine{"Items Skipped : 5", clLogGray}));
  EXPECT_TRUE(LinesIn(clLogRed, "").isEmpty());
  std::set<std::string> expected = kTree;
  expected.insert("src/to-a.txt");
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(plm::test::RunAllTests((dest / "Docs.zip").string()), 0);
}

// A log that is written to all the time: its every read sees it change. The other files are stored,
// the log is one red line, and the set's status says the backup failed.
TEST_F(BackupSources, AFileThatChangesAtEveryReadIsARedLineAndTheOthersAreStored) {
  zip.Threads = 1;  // the appends below come from the run's own turns, between the reads
  for (const int backupType : {0, 1}) {
    SCOPED_TRACE(backupType);
    fs::remove_all(dest);
    const fs::path grow = src / "grow.log";
    WriteFileText(grow, "first line\n");
    view.OnUiTurn = [&] { std::ofstream(grow, std::ios::app) << "one more line\n"; };
    TSetFields f = DefaultSet();
    f.backupType = backupType;
    const int id = AddSet(f);
    const TRunOutcome outcome = backup->RunSetById(id);
    view.OnUiTurn = nullptr;
    EXPECT_EQ(outcome, TRunOutcome::Failed);
    EXPECT_EQ(StatusID(), ssError);
    EXPECT_EQ(LinesIn(clLogRed, "ERROR #"),
              QStringList{"ERROR #25236 : Error reading file or unexpected end of file : " + Q(grow) +
                          " (it changed each time it was read)"});
    EXPECT_TRUE(Logged("Total Files Backed Up : 3"));
    EXPECT_EQ(Names(), kTree);
    EXPECT_EQ(plm::test::RunAllTests((dest / "Docs.zip").string()), 0);
    fs::remove(grow);
  }
}

// A full run that cannot read a file (it may not, or the file changes at every read) carries the
// previous archive's copy of it, says so in the file's red line and fails; the files it could read
// are stored as they are now. The body returns what was wrong, empty when nothing.
std::string FullRunKeepsTheLastCopy(bool unreadable) {
  RunBench b;
  b.MakeSourceTree();
  b.zip.Threads = 1;  // the appends below come from the run's own turns, between the reads
  const fs::path no = b.src / "no.txt";
  WriteFileText(no, "the only copy\n");
  TSetFields f = b.DefaultSet();
  f.backupType = 0;
  const int id = b.AddSet(f);
  if (b.backup->RunSetById(id) != TRunOutcome::Done) return "the first run failed";
  WriteFileText(b.src / "a.txt", "alpha, changed\n");
  QString line;
  if (unreadable) {
    ::chmod(no.c_str(), 0);
    line = "ERROR #25235 : Error opening file : " + RunBench::Q(no) +
           " (Permission denied; the copy of its last backup is kept)";
  } else {
    b.view.OnUiTurn = [&] { std::ofstream(no, std::ios::app) << "one more line\n"; };
    line = "ERROR #25236 : Error reading file or unexpected end of file : " + RunBench::Q(no) +
           " (it changed each time it was read; the copy of its last backup is kept)";
  }
  const TRunOutcome outcome = b.backup->RunSetById(id);
  b.view.OnUiTurn = nullptr;
  if (outcome != TRunOutcome::Failed || b.StatusID() != ssError) return "the second run did not fail";
  QStringList red;
  for (const TLogLine& l : b.log.Lines())
    if (l.Colour == clLogRed && l.Text.startsWith("ERROR #")) red << l.Text;
  if (red != QStringList{line}) return "red lines: " + red.join('\n').toStdString();
  const std::string zip = (b.dest / "Docs.zip").string();
  const auto entry = [&](const char* name) {
    return plm::test::RunTool("unzip -p " + plm::test::ShellQuote(zip) + " " + name).output;
  };
  if (entry("src/no.txt") != "the only copy\n") return "the last copy is gone: " + entry("src/no.txt");
  if (entry("src/a.txt") != "alpha, changed\n") return "the readable file was not stored anew";
  // Tools of the system only: as "nobody", a Python of the caller's may be out of reach.
  const QStringList names =
      QString::fromStdString(plm::test::RunTool("unzip -Z1 " + plm::test::ShellQuote(zip)).output)
          .split('\n', Qt::SkipEmptyParts);
  if (QSet<QString>(names.begin(), names.end()) !=
          QSet<QString>{"src/a.txt", "src/no.txt", "src/run.sh", "src/sub/b.txt"} ||
      names.size() != 4)
    return "the archive does not hold every file: " + names.join(' ').toStdString();
  if (plm::test::RunUnzipTest(zip) != 0 || plm::test::Run7zTest(zip) != 0)
    return "the archive does not pass the tools";
  return {};
}

TEST(BackupLastCopies, AFullRunKeepsThePreviousCopyOfAFileItCannotRead) {
  EXPECT_EQ(FullRunKeepsTheLastCopy(false), "");
  EXPECT_EQ(quorvel::test::RunUnprivileged([] {
              return FullRunKeepsTheLastCopy(true);
            }).value_or("the unprivileged run did not end normally"),
            "");
}

// A source line that takes in no file (the file it names is gone, its mask matches none) is a red
// line naming it, and the run fails; what earlier runs stored for it stays in the archive.
TEST_F(BackupSources, ALineThatMatchesNothingIsARedLineAndItsLastCopyStays) {
  const fs::path other = tmp.Path() / "other";
  const QString named = Q(other / "keep.txt"), masked = Q(other / "*.db");
  const QString kept = " (no file matches it; the copy of its last backup is kept)";
  for (const int backupType : {0, 1}) {
    SCOPED_TRACE(backupType);
    fs::remove_all(dest);
    WriteFileText(other / "keep.txt", "named\n");
    WriteFileText(other / "x.db", "masked\n");
    WriteFileText(src / "a.txt", "alpha\n");
    TSetFields f = DefaultSet();
    f.backupType = backupType;
    f.files = {SourceSpec(), named, masked};
    const int id = AddSet(f);
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    fs::remove(other / "keep.txt");
    fs::remove(other / "x.db");
    WriteFileText(src / "a.txt", "alpha, changed\n");
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
    EXPECT_EQ(StatusID(), ssError);
    EXPECT_EQ(LinesIn(clLogRed, "ERROR #"),
              (QStringList{"ERROR #25192 : File not found : " + named + kept,
                           "ERROR #25192 : File not found : " + masked + kept}));
    std::set<std::string> all = kTree;
    all.insert({"other/keep.txt", "other/x.db"});
    EXPECT_EQ(Names(), all);
    const std::string zip = (dest / "Docs.zip").string();
    EXPECT_EQ(plm::test::RunTool("unzip -p " + zip + " other/keep.txt").output, "named\n");
    EXPECT_EQ(plm::test::RunTool("unzip -p " + zip + " src/a.txt").output, "alpha, changed\n");
    EXPECT_EQ(plm::test::RunAllTests(zip), 0);
  }

  // The only line of a set, naming a file that is not there: no archive, and the run says why.
  fs::remove_all(dest);
  TSetFields f = DefaultSet();
  f.files = {named};
  EXPECT_EQ(backup->RunSetById(AddSet(f)), TRunOutcome::Failed);
  EXPECT_EQ(LinesIn(clLogRed, "ERROR #"),
            QStringList{"ERROR #25192 : File not found : " + named + " (no file matches it)"});
  EXPECT_FALSE(fs::exists(dest / "Docs.zip"));
}

// The destination inside the source (source ~, destination ~/Backups): a run stores neither the
// archive it replaces nor the set's other archives, so full runs keep a constant size. A stranger's
// archive in the same folder is a file like any other.
TEST_F(BackupSources, TheSetsOwnArchivesInsideItsSourceAreNeverStored) {
  const fs::path backups = src / "Backups";
  for (const int versioning : {0, 1}) {
    SCOPED_TRACE(versioning);
    fs::remove_all(backups);
    fs::create_directories(backups);
    WriteFileText(backups / "Other.zip", "a stranger's archive");
    if (versioning == 1) WriteFileText(backups / "Docs.zip", "the set's archive from before it had versions");
    TSetFields f = DefaultSet();
    f.folder = Q(backups) + '/';
    f.backupType = 0;
    f.versioning = versioning;
    f.keep = 2;
    const int id = AddSet(f);
    std::set<uintmax_t> sizes;
    for (int minute = 0; minute < 4; ++minute) {
      now = QDateTime(QDate(2009, 3, 3), QTime(9, minute));
      ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
      const fs::path archive =
          backups / (versioning == 1 ? QStringLiteral("Docs_2009-03-03_090%1.zip").arg(minute).toStdString()
                                     : std::string("Docs.zip"));
      sizes.insert(fs::file_size(archive));
      std::set<std::string> expected = kTree;
      expected.insert("src/Backups/Other.zip");
      const auto names = plm::test::PythonNames(archive.string());
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << minute;
      if (minute == 3) {
        EXPECT_EQ(plm::test::RunAllTests(archive.string()), 0);
      }
    }
    EXPECT_EQ(sizes.size(), 1u);
  }
}

// A changed password (or a change of encryption) of an incremental set: the archive of the old
// password is kept aside with the date and time in its name and the run starts a new archive, so
// that each opens with its own password and no archive holds entries under two.
TEST_F(BackupSources, AChangedPasswordStartsANewArchiveAndKeepsTheOldOneAside) {
  struct Case {
    const char* what;
    int oldEncryption;
    const char* oldPassword;
    int newEncryption;
    const char* newPassword;
    bool pythonReadsNew;  // Python's zipfile reads no WinZip AES
  };
  const Case cases[] = {
      {"a new password", 1, "old secret", 1, "new secret", true},
      {"a password where there was none", 0, "", 2, "new secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::remove(src / "new.txt");
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 5));
    TSetFields f = DefaultSet();
    f.encryption = c.oldEncryption;
    f.password = c.oldPassword;
    const int id = AddSet(f);
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);

    Go(id);
    dm->tblBackupSetMain.Edit();
    dm->tblBackupSetMain.SetValue("EncryptionTypeID", c.newEncryption);
    dm->tblBackupSetMain.SetValue("EncryptionPassword", c.newPassword);
    dm->PostAll();
    WriteFileText(src / "new.txt", "written after the change");
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 7));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    const fs::path aside = dest / "Docs_2009-03-03_0907.zip";
    EXPECT_TRUE(log.Lines().contains(
        TLogLine{"Password Changed : the archive of the old password is kept as " + Q(aside), clLogBlue}));
    const std::string current = (dest / "Docs.zip").string();
    EXPECT_EQ(plm::test::Run7zTest(current, c.newPassword), 0);
    EXPECT_EQ(plm::test::RunUnzipTest(aside.string(), c.oldPassword), 0);
    EXPECT_EQ(plm::test::Run7zTest(aside.string(), c.oldPassword), 0);
    EXPECT_EQ(plm::test::RunPythonTestzip(aside.string(), c.oldPassword), 0);
    if (c.oldEncryption != 0) {
      EXPECT_NE(plm::test::Run7zTest(current, c.oldPassword), 0);
    }
    if (c.pythonReadsNew) {
      EXPECT_EQ(plm::test::RunUnzipTest(current, c.newPassword), 0);
      EXPECT_EQ(plm::test::RunPythonTestzip(current, c.newPassword), 0);
    }
    std::set<std::string> all = kTree;
    all.insert("src/new.txt");
    EXPECT_EQ(Names(), all);
    EXPECT_EQ(Names("Docs_2009-03-03_0907.zip"), kTree);

    // The next run finds the archive under the set's password: nothing is put aside again.
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 9));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    EXPECT_EQ(Status(), "Done : Files Backed Up : 0");
    EXPECT_FALSE(fs::exists(dest / "Docs_2009-03-03_0909.zip"));

    // A second change within the minute of the first: its archive is kept aside beside the first.
    Go(id);
    dm->tblBackupSetMain.Edit();
    dm->tblBackupSetMain.SetValue("EncryptionPassword", "third secret");
    dm->PostAll();
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 7, 40));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(Names("Docs_2009-03-03_0907.zip"), kTree);
    EXPECT_EQ(Names("Docs_2009-03-03_0907_2.zip"), all);
  }
}

// The positions of an archive's central headers.
std::vector<size_t> CentralHeaders(const plm::test::Bytes& zip) {
  const plm::test::Bytes sig{'P', 'K', 1, 2};
  std::vector<size_t> found;
  for (auto at = std::search(zip.begin(), zip.end(), sig.begin(), sig.end()); at != zip.end();
       at = std::search(at + 1, zip.end(), sig.begin(), sig.end()))
    found.push_back(static_cast<size_t>(at - zip.begin()));
  return found;
}

// A full run that cannot carry the last copies the previous archive holds (its directory cannot be
// read, or it was written under another password) while a file cannot be read: the previous archive
// is kept as it was, aside with the date and time in its name, and a red line says so. A run that
// reads every file replaces a damaged archive, and says that it was damaged.
TEST_F(BackupSources, AFailedFullRunThatCannotCarryKeepsThePreviousArchiveAside) {
  using plm::test::Bytes;
  zip.Threads = 1;  // the appends below come from the run's own turns, between the reads
  const fs::path no = src / "no.txt";
  const QString damaged = "its directory could not be read";
  const QString otherPassword = "it was written under another password";
  struct Case {
    const char* what;
    int encryption;
    std::function<void(Bytes&)> damage;  // null: the password changes instead
    QString why;
  };
  const Case cases[] = {
      {"a central header's signature changed", 0, [](Bytes& z) { z[CentralHeaders(z)[1] + 3] = 0x7F; },
       damaged},
      {"the directory cut short", 1,
       [](Bytes& z) {
         const size_t last = CentralHeaders(z).back();
         z.erase(z.begin() + std::ptrdiff_t(last), z.end() - 22);
       },
       damaged},
      {"its last bytes cut", 2, [](Bytes& z) { z.erase(z.end() - 9, z.end()); }, damaged},
      {"a new password", 1, nullptr, otherPassword},
      {"a password where there was none", 0, nullptr, otherPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    WriteFileText(no, "the only copy\n");
    TSetFields f = DefaultSet();
    f.backupType = 0;
    f.encryption = c.encryption;
    f.password = c.encryption != 0 ? "old secret" : "";
    const int id = AddSet(f);
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 5));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    std::string password = f.password.toStdString();
    const fs::path archive = dest / "Docs.zip";
    if (c.damage) {
      Bytes z = plm::test::ReadFileBytes(archive);
      c.damage(z);
      plm::test::WriteFileBytes(archive, z);
    } else {
      password = "new secret";
      Go(id);
      dm->tblBackupSetMain.Edit();
      dm->tblBackupSetMain.SetValue("EncryptionTypeID", 1);
      dm->tblBackupSetMain.SetValue("EncryptionPassword", QString::fromStdString(password));
      dm->PostAll();
    }
    const Bytes before = plm::test::ReadFileBytes(archive);

    view.OnUiTurn = [&] { std::ofstream(no, std::ios::app) << "one more line\n"; };
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 7));
    const TRunOutcome outcome = backup->RunSetById(id);
    view.OnUiTurn = nullptr;
    EXPECT_EQ(outcome, TRunOutcome::Failed);
    const fs::path aside = dest / "Docs_2009-03-03_0907.zip";
    if (!fs::exists(aside)) {
      ADD_FAILURE() << "nothing kept aside\n" << LogTexts().join('\n').toStdString();
      continue;
    }
    EXPECT_EQ(plm::test::ReadFileBytes(aside), before);
    EXPECT_TRUE(log.Lines().contains(TLogLine{"The previous archive is kept as " + Q(aside) + ": " + c.why +
                                                  ", and it may hold the only copy of what this run "
                                                  "could not read",
                                              clLogRed}))
        << LogTexts().join('\n').toStdString();
    // Info-ZIP's unzip and Python read no WinZip AES.
    const auto testsPass = [&] {
      return (c.encryption == 2 && c.damage ? plm::test::Run7zTest(archive.string(), password)
                                            : plm::test::RunAllTests(archive.string(), password)) == 0;
    };
    EXPECT_EQ(Names(), kTree);
    EXPECT_TRUE(testsPass());
    // Restore offers the archive kept aside beside the set's own.
    dialogs.archiveAnswer.clear();
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::NotRun);
    EXPECT_EQ(dialogs.archiveAskedIn.size(), 1);
    dialogs.archiveAskedIn.clear();

    // A run that reads every file replaces the previous archive, damaged or not.
    if (c.damage) {
      Bytes z = plm::test::ReadFileBytes(archive);
      c.damage(z);
      plm::test::WriteFileBytes(archive, z);
    }
    now = QDateTime(QDate(2009, 3, 3), QTime(9, 9));
    ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(fs::exists(dest / "Docs_2009-03-03_0909.zip"));
    EXPECT_EQ(Logged("The previous archive could not be read"), bool(c.damage));
    std::set<std::string> all = kTree;
    all.insert("src/no.txt");
    EXPECT_EQ(Names(), all);
    EXPECT_TRUE(testsPass());
    fs::remove(no);
  }
}

// An archive that already holds entries under two passwords (as runs before this check made it):
// its first entries are the old password's, so the check finds them whichever password is the set's.
TEST_F(BackupSources, AnArchiveUnderTwoPasswordsIsPutAsideToo) {
  plm::TZip writer;
  writer.SetArchiveFile((dest / "Docs.zip").string());
  writer.SetStoredDirNames(plm::sdRelativeStoreStart);
  writer.OnReplaceFile = [](plm::TObject*, const std::string&, const std::string&, plm::TDateTime,
                            plm::TDateTime, int64_t, int64_t, int, int, bool& replace) { replace = true; };
  for (const char* password : {"first", "second"}) {
    if (std::string(password) == "second") WriteFileText(src / "new.txt", "under the second password");
    writer.SetFileSpec({(src / "*.*").string()});
    writer.SetPassword(password);
    writer.SetEncryptionMethod(plm::emZip_V2);
    ASSERT_GT(writer.Compress(), 0);
  }
  TSetFields f = DefaultSet();
  f.encryption = 1;
  f.password = "second";
  ASSERT_EQ(backup->RunSetById(AddSet(f)), TRunOutcome::Done);
  EXPECT_TRUE(fs::exists(dest / "Docs_2009-03-03_0905.zip"));
  EXPECT_EQ(plm::test::RunAllTests((dest / "Docs.zip").string(), "second"), 0);
}

}  // namespace
