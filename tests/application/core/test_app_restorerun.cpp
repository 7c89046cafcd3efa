// Restore runs through the run classes: archives our backup run wrote come back exactly, and every
// failure is a failed restore with its red lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "BackupSetSchema.h"
#include "EnvGuard.h"
#include "RunBench.h"
#include "RunCodes.h"
#include "TmpfsMount.h"
#include "UnprivilegedRun.h"
#include "format/plmRecordsIO.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using plm::test::Bytes;
using plm::test::ReadFileBytes;
using plm::test::WriteFileText;

namespace {

struct FileState {
  Bytes data;
  mode_t mode = 0;
  time_t mtime = 0;
  bool operator==(const FileState& o) const {
    return data == o.data && mode == o.mode && std::abs(mtime - o.mtime) <= 1;
  }
};

// Every file below root by its path relative to root.
std::map<std::string, FileState> Tree(const fs::path& root) {
  std::map<std::string, FileState> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[fs::relative(e.path(), root).string()] = {ReadFileBytes(e.path()), st.st_mode & 07777, st.st_mtime};
  }
  return files;
}

class RestoreRunTest : public ::testing::Test, public RunBench {
 protected:
  void SetUp() override { MakeSourceTree(); }

  // Backs a set up and leaves it the current set.
  int BackedUpSet(TSetFields f) {
    const int id = AddSet(f);
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done);
    Go(id);
    return id;
  }
  fs::path Target() const { return tmp.Path() / "restored"; }
  // The restored copy of the source folder (the backup stores its parent folder's name).
  fs::path RestoredSource() const { return Target() / "src"; }
  void ExpectRestoreFailed(int count) {
    EXPECT_EQ(StatusID(), ssError);
    EXPECT_EQ(Status(), "RESTORE ERROR : View Log for Details");
    EXPECT_EQ(view.statusTexts.back(), "Restore Failed");
    const QList<TLogLine>& lines = log.Lines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[lines.size() - 4],
              (TLogLine{DateTimeText(now) + " : WARNING ! RESTORE FAILED !", clLogRed}));
    EXPECT_EQ(lines[lines.size() - 2],
              (TLogLine{QStringLiteral("Total Files Restored : %1").arg(count), clLogRed}));
  }
};

TEST_F(RestoreRunTest, BackupThenRestoreGivesBackTheSameTree) {
  const int id = BackedUpSet(DefaultSet());
  dialogs.folderAnswer = Q(Target() / "new" / "folder");
  ASSERT_EQ(restore->alRestoreExecute(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  // The known archive was used: no open dialog; the extract-to dialog started in the destination.
  EXPECT_TRUE(dialogs.archiveAskedIn.isEmpty());
  EXPECT_EQ(dialogs.folderAsked, QStringList{Dest() + " | " + Dest() + "Docs.zip"});
  EXPECT_EQ(Tree(Target() / "new" / "folder" / "src"), Tree(src));
  EXPECT_EQ(fs::status(Target() / "new" / "folder" / "src" / "run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  Go(id);
  EXPECT_EQ(StatusID(), ssDone);
  EXPECT_EQ(Status(), "Done : Files Restored : 3");
  EXPECT_EQ(dm->tblBackupSetMain.AsDateTime("LastBackUp"), now);
  const QString when = DateTimeText(now);
  const QList<TLogLine> head = log.Lines().mid(0, 5);
  EXPECT_EQ(head, (QList<TLogLine>{{" ", clLogGray},
                                   {" ", clLogGray},
                                   {kAsterisks, clLogGray},
                                   {when + " : Starting Restore Operation", clLogGray},
                                   {"Backup Set : Docs", clLogGray}}));
  const QString extractDir = Q(Target() / "new" / "folder") + '/';
  EXPECT_EQ(log.Lines().mid(log.Lines().size() - 5),
            (QList<TLogLine>{{"  ", clLogGray},
                             {when + " : Completed Restore Operation", clLogBlue},
                             {"Extracted To : " + extractDir, clLogBlue},
                             {"Total Files Restored : 3", clLogBlue},
                             {kAsterisks, clLogBlue}}));
  EXPECT_TRUE(log.Lines().contains(TLogLine{"Extracting : " + extractDir + "src/run.sh", clLogGray}));
  EXPECT_EQ(view.statusTexts.back(), "Restore Operation Complete");
  EXPECT_EQ(view.progress.back(), std::make_pair(100, 100));
  EXPECT_EQ(shell.explored, QStringList{extractDir});
  EXPECT_TRUE(dm->tblBackupSetMain.AsString("Log").startsWith("{\\rtf1"));
  EXPECT_FALSE(state.Busy());
}

TEST_F(RestoreRunTest, EncryptedArchivesAskForTheirPassword) {
  for (const int encryption : {1, 2}) {
    SCOPED_TRACE(encryption);
    TSetFields f = DefaultSet();
    f.encryption = encryption;
    f.password = "correct horse";
    f.name = QStringLiteral("Secret%1").arg(encryption);
    BackedUpSet(f);
    const QString prompt = "Enter Password | " + f.name + ".zip is protected. Enter password :";

    // Right password.
    fs::remove_all(Target());
    dialogs.folderAnswer = Q(Target());
    dialogs.passwords = QStringList{"correct horse"};
    dialogs.passwordAsked.clear();
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(Tree(RestoredSource()), Tree(src));
    EXPECT_EQ(dialogs.passwordAsked.first(), prompt);

    // Wrong password: nothing is written, the restore fails with red lines and no password in them.
    fs::remove_all(Target());
    dialogs.passwords =
        QStringList{"wrong", "wrong", "wrong", "wrong", "wrong", "wrong", "wrong", "wrong", "wrong"};
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
    ExpectRestoreFailed(0);
    EXPECT_TRUE(Logged("ERROR #"));
    EXPECT_TRUE(!fs::exists(Target()) || Tree(Target()).empty());
    for (const TLogLine& l : log.Lines()) EXPECT_FALSE(l.Text.contains("wrong") || l.Text.contains("horse"));

    // The prompt cancelled: the restore stops as aborted.
    dialogs.passwords.clear();
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
    ExpectRestoreFailed(0);
    EXPECT_TRUE(Logged("ERROR #1080 : Aborted by user : ")) << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(state.Abort);
  }
}

// A file as it must come back: bytes, permission bits, and its modification time to the 100 ns
// the archive keeps.
struct ExactFile {
  Bytes data;
  mode_t mode = 0;
  time_t seconds = 0;
  long ticks = 0;  // hundreds of nanoseconds
  bool operator==(const ExactFile&) const = default;
};

std::map<std::string, ExactFile> ExactTree(const fs::path& root) {
  std::map<std::string, ExactFile> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[fs::relative(e.path(), root).string()] = {ReadFileBytes(e.path()), st.st_mode & 07777,
                                                    st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 100};
  }
  return files;
}

// The whole road: a tree the backup run stored comes back exactly, restored over itself and into
// an empty folder under another time zone: bytes, modes (read-only files too) and times with their
// odd seconds and fractions; and the next incremental backup finds nothing to store.
TEST_F(RestoreRunTest, BackedUpTreeComesBackExactlyAndNeedsNoNewBackup) {
  WriteFileText(src / "sub" / "read-only.txt", "do not change me\n");
  WriteFileText(src / "private.txt", "mine\n");
  ::chmod((src / "sub" / "read-only.txt").c_str(), 0444);
  ::chmod((src / "private.txt").c_str(), 0600);
  long fraction = 123456789;
  for (const char* name : {"a.txt", "sub/b.txt", "run.sh", "sub/read-only.txt", "private.txt"}) {
    const struct timespec times[2] = {{1262304001, 0}, {1262304001 + 2 * fraction % 7, fraction}};
    ::utimensat(AT_FDCWD, (src / name).c_str(), times, 0);
    fraction = fraction * 7 % 1000000000;
  }
  const int id = BackedUpSet(DefaultSet());
  const auto source = ExactTree(src);
  ASSERT_EQ(source.size(), 5u);

  // Over itself (the archive holds the folder "src").
  dialogs.folderAnswer = Q(tmp.Path());
  ASSERT_EQ(restore->alRestoreExecute(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(ExactTree(src), source);

  // Into an empty folder, in a zone far from the one the backup ran in.
  {
    struct TzReset {
      ~TzReset() { tzset(); }
    } tzReset;
    EnvGuard env;
    env.Set("TZ", "QV+09:30");
    tzset();
    dialogs.folderAnswer = Q(Target());
    ASSERT_EQ(restore->alRestoreExecute(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(ExactTree(RestoredSource()), source);
  }

  Go(id);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done);
  EXPECT_EQ(Status(), "Done : Files Backed Up : 0");
}

// One mistyped password and then the right one: the prompt comes back saying the first was wrong,
// the log says it too, every file comes back, and that is a success.
TEST_F(RestoreRunTest, AMistypedPasswordFollowedByTheRightOneIsDone) {
  TSetFields f = DefaultSet();
  f.encryption = 1;
  f.password = "correct horse";
  BackedUpSet(f);
  dialogs.folderAnswer = Q(Target());
  dialogs.passwords = QStringList{"mistyped", "correct horse"};
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(
      dialogs.passwordAsked,
      QStringList({"Enter Password | Docs.zip is protected. Enter password :",
                   "Enter Password | The password is wrong.\nDocs.zip is protected. Enter password :"}));
  EXPECT_EQ(LogTexts().filter("Wrong Password : ").size(), 1) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(Tree(RestoredSource()), Tree(src));
  EXPECT_EQ(StatusID(), ssDone);
  EXPECT_FALSE(Logged("ERROR #"));
}

// A restore given up at the password prompt: each wrong password is one red line, the cancel itself
// is the abort's line, and the folder, where nothing was restored, is not opened. A restore that
// restored something opens it, also when another entry failed.
TEST_F(RestoreRunTest, AGivenUpRestoreLogsEachWrongPasswordOnceAndOpensNoFolder) {
  TSetFields f = DefaultSet();
  f.encryption = 1;
  f.password = "correct horse";
  BackedUpSet(f);
  dialogs.folderAnswer = Q(Target());
  struct Case {
    QStringList typed;  // then the prompt is cancelled
    int wrongLines;
  };
  for (const Case& c : {Case{{}, 0}, Case{{"mistyped"}, 1}, Case{{"mistyped", "again wrong"}, 2}}) {
    SCOPED_TRACE(c.typed.join(',').toStdString());
    shell.explored.clear();
    dialogs.passwords = c.typed;
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
    ExpectRestoreFailed(0);
    EXPECT_EQ(LogTexts().filter("Invalid password").size(), c.wrongLines)
        << LogTexts().join('\n').toStdString();
    EXPECT_TRUE(Logged("ERROR #1080 : Aborted by user : ")) << LogTexts().join('\n').toStdString();
    EXPECT_EQ(shell.explored, QStringList());
  }

  // Cancelled at the folder's question: nothing runs and nothing opens.
  dialogs.folderAnswer.clear();
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::NotRun);
  EXPECT_EQ(shell.explored, QStringList());

  // One entry that cannot be written, the others restored: a failure, and the folder opens.
  TSetFields plain = DefaultSet();
  plain.name = "Plain";
  BackedUpSet(plain);
  fs::remove_all(Target());
  WriteFileText(RestoredSource() / "sub", "a file where the folder must go");
  dialogs.folderAnswer = Q(Target());
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
  EXPECT_EQ(shell.explored, QStringList{Q(Target()) + '/'});
}

// What keeps a restore from starting is a failed restore that says why: a folder that cannot be
// made, and one the user may not write to (see RestoreRunUnprivileged).
TEST_F(RestoreRunTest, AFolderThatCannotBeMadeIsReported) {
  BackedUpSet(DefaultSet());
  WriteFileText(tmp.Path() / "a file", "in the way");
  const QString folder = Q(tmp.Path() / "a file" / "restored");
  dialogs.folderAnswer = folder;
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
  ExpectRestoreFailed(0);
  EXPECT_TRUE(log.Lines().contains(
      TLogLine{QStringLiteral("ERROR #1031 : Could not create folder at : %1 ").arg(folder), clLogRed}))
      << LogTexts().join('\n').toStdString();
  EXPECT_FALSE(state.Busy());
}

// An entry that cannot be written is one red line with its cause, not a failed check besides.
TEST_F(RestoreRunTest, AFailedEntrySaysItsOneCause) {
  BackedUpSet(DefaultSet());
  WriteFileText(RestoredSource() / "sub", "a file where the folder must go");
  dialogs.folderAnswer = Q(Target());
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
  const QString expected = "ERROR #25150 : Error creating dir : " + Q(RestoredSource() / "sub" / "b.txt") +
                           " (a file stands where a folder must be)";
  EXPECT_TRUE(log.Lines().contains(TLogLine{expected, clLogRed})) << LogTexts().join('\n').toStdString();
  EXPECT_FALSE(Logged("ERROR #25151"));
  EXPECT_EQ(ReadFileBytes(RestoredSource() / "a.txt"), ReadFileBytes(src / "a.txt"));
}

TEST_F(RestoreRunTest, DamagedOrEmptyArchivesFailAndSpareExistingFiles) {
  BackedUpSet(DefaultSet());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    QString line;
  };
  const Case cases[] = {
      {"flipped data byte",
       [](Bytes& z) {
         // The first entry's data begins after its local header (30 bytes and the name).
         const size_t nameLength = z[26] | (z[27] << 8), extraLength = z[28] | (z[29] << 8);
         z[30 + nameLength + extraLength + 1] ^= 0x55;
       },
       "ERROR #"},
      {"not an archive", [](Bytes& z) { z.assign(100, 'x'); }, ""},
      {"an archive without entries",
       [](Bytes& z) {
         z = Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
       },
       "ERROR #25193 : Archive holds no entries"},
      {"an archive holding only a comment",
       [](Bytes& z) {
         z = Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0,   0,   0,   0,
                   0,    0,    0,    0,    0, 0, 0, 4, 0, 'n', 'o', 'n', 'e'};
       },
       "ERROR #25193 : Archive holds no entries"},
  };
  const Bytes good = ReadFileBytes(dest / "Docs.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good;
    c.damage(damaged);
    plm::test::WriteFileBytes(dest / "Docs.zip", damaged);
    fs::remove_all(Target());
    // A file of the user's where the restore would write: it must survive a failed entry.
    WriteFileText(RestoredSource() / "a.txt", "the user's own a.txt");
    WriteFileText(RestoredSource() / "run.sh", "the user's own run.sh");
    WriteFileText(RestoredSource() / "sub" / "b.txt", "the user's own b.txt");
    dialogs.folderAnswer = Q(Target());
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
    EXPECT_EQ(StatusID(), ssError);
    EXPECT_EQ(Status(), "RESTORE ERROR : View Log for Details");
    if (!c.line.isEmpty()) {
      EXPECT_TRUE(Logged(c.line)) << LogTexts().join('\n').toStdString();
    }
    for (const TLogLine& l : log.Lines().mid(log.Lines().size() - 5)) EXPECT_EQ(l.Colour, clLogRed);
    // The one damaged entry is not restored over the user's file; the others may be.
    int kept = 0;
    for (const char* name : {"a.txt", "run.sh", "sub/b.txt"}) {
      const Bytes now = ReadFileBytes(RestoredSource() / name);
      const std::string text(now.begin(), now.end());
      if (text.rfind("the user's own", 0) == 0) ++kept;
    }
    EXPECT_GE(kept, 1);
  }
}

// A damaged central directory: what the local headers hold is restored, and the restore fails with
// the reason instead of completing in silence, whether the damage hits the first header or a later one.
TEST_F(RestoreRunTest, ADamagedDirectoryFailsWithItsReason) {
  BackedUpSet(DefaultSet());
  const Bytes good = ReadFileBytes(dest / "Docs.zip");
  const Bytes sig{'P', 'K', 1, 2};
  std::vector<size_t> headers;
  for (auto at = std::search(good.begin(), good.end(), sig.begin(), sig.end()); at != good.end();
       at = std::search(at + 1, good.end(), sig.begin(), sig.end()))
    headers.push_back(static_cast<size_t>(at - good.begin()));
  ASSERT_GE(headers.size(), 3u);
  for (const size_t first : {size_t{0}, headers.size() - 2}) {
    SCOPED_TRACE(first);
    Bytes damaged = good;
    damaged[headers[first] + 3] = 0x7F;
    plm::test::WriteFileBytes(dest / "Docs.zip", damaged);
    fs::remove_all(Target());
    dialogs.folderAnswer = Q(Target());
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
    // The line says how many entries the directory lost, and that each was found again.
    const qsizetype lost = qsizetype(headers.size() - first);
    EXPECT_TRUE(
        Logged(QStringLiteral("ERROR #25117 : Damaged central directory (%1 of %2 entries could not be "
                              "read from it; %1 were recovered from the local headers)")
                   .arg(lost)
                   .arg(headers.size())))
        << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(Logged(DateTimeText(now) + " : Completed Restore Operation"));
    EXPECT_EQ(StatusID(), ssError);
    for (const char* name : {"a.txt", "run.sh", "sub/b.txt"})
      EXPECT_EQ(ReadFileBytes(RestoredSource() / name), ReadFileBytes(src / name)) << name;
  }
}

// Archives whose end was cut off or damaged where it tells least: one written to a pipe that holds
// an older archive of the same files (stored, as zip stores a .zip), cut where its directory starts
// or with its end record zeroed, and one cut inside its comment. Each restore fails with its reason,
// never "Completed", and the user's files hold their own content or the archive's, never the older
// archive's.
TEST_F(RestoreRunTest, AnArchiveWhoseEndIsCutIsNeverCompleted) {
  using plm::test::BuildZip;
  using plm::test::BuiltEntry;
  using plm::test::Text;
  BackedUpSet(DefaultSet());
  const Bytes oldA = Text("a.txt as it was\n"), oldNotes = Text("notes as they were\n");
  const Bytes newA = Text(std::string(3000, 'a')), newNotes = Text(std::string(2000, 'n'));
  const Bytes old = BuildZip({BuiltEntry("a.txt", oldA), BuiltEntry("notes.txt", oldNotes)});
  std::vector<BuiltEntry> streamed;
  for (const auto& [name, data] : {std::pair{"a.txt", newA}, {"old.zip", old}, {"notes.txt", newNotes}})
    streamed.emplace_back(name, data, 0, 0x031E, 0100644u << 16, 8);
  const Bytes piped = BuildZip(streamed);
  const long directory = static_cast<long>(plm::GetU32(&piped[piped.size() - 22 + 16]));
  Bytes zeroed = piped;
  std::fill(zeroed.end() - 22, zeroed.end(), 0);
  Bytes commented =
      BuildZip({BuiltEntry("a.txt", newA), BuiltEntry("old.zip", old), BuiltEntry("notes.txt", newNotes)});
  plm::PutU16(&commented[commented.size() - 2], 32);
  const std::string comment(20, 'c');  // 12 of the 32 bytes stated are missing
  commented.insert(commented.end(), comment.begin(), comment.end());
  const struct {
    const char* what;
    Bytes zip;
    QString line;
  } cases[] = {
      {"an archive to a pipe holding an older one, cut where its directory starts",
       Bytes(piped.begin(), piped.begin() + directory),
       "ERROR #25117 : Damaged central directory (the archive has no end record"},
      {"the same with its end record zeroed", zeroed,
       "ERROR #25117 : Damaged central directory (the archive has no end record"},
      {"an archive cut inside its comment", commented,
       "ERROR #25236 : Error reading file or unexpected end of file (the archive's comment is cut off 12 "
       "bytes short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plm::test::WriteFileBytes(dest / "Docs.zip", c.zip);
    fs::remove_all(Target());
    for (const char* name : {"a.txt", "notes.txt"}) WriteFileText(Target() / name, "the user's own copy");
    dialogs.folderAnswer = Q(Target());
    EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
    EXPECT_TRUE(Logged(c.line)) << LogTexts().join('\n').toStdString();
    EXPECT_FALSE(Logged(DateTimeText(now) + " : Completed Restore Operation"));
    EXPECT_EQ(StatusID(), ssError);
    EXPECT_EQ(ReadFileBytes(Target() / "a.txt"), newA);
    EXPECT_EQ(ReadFileBytes(Target() / "notes.txt"), newNotes);
    EXPECT_EQ(ReadFileBytes(Target() / "old.zip"), old);
  }
}

// A target whose file system has no inode left: the restore says that the target is full, in the
// words of the line of a target that fills up during a restore, not that the user may not write there.
TEST_F(RestoreRunTest, ATargetWithoutInodesIsSaidToBeFull) {
  BackedUpSet(DefaultSet());
  quorvel::test::TmpfsMount full(Target(), "1m", 1);
  if (!full.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << full.Error();
  dialogs.folderAnswer = Q(Target());
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Failed);
  EXPECT_TRUE(log.Lines().contains(TLogLine{"ERROR #25160 : Disk full : " + Q(Target()) +
                                                "/ (no inode left for another file or folder; the restore "
                                                "stops here)",
                                            clLogRed}))
      << LogTexts().join('\n').toStdString();
  EXPECT_FALSE(Logged("ERROR #1070")) << LogTexts().join('\n').toStdString();
  ExpectRestoreFailed(0);
}

TEST_F(RestoreRunTest, TheArchiveIsFoundOrAskedFor) {
  struct Case {
    const char* what;
    int backupType, versioning;
    bool hasFolder, archiveExists;
    bool dialogShown;
  };
  const Case cases[] = {
      {"incremental, archive there", 1, 1, true, true, false},
      {"full overwriting, archive there", 0, 0, true, true, false},
      {"full overwriting, archive gone", 0, 0, true, false, true},
      {"full versioned", 0, 1, true, true, true},
      {"no destination folder", 1, 0, false, true, true},
  };
  fs::create_directories(dest);
  WriteFileText(dest / "Docs.zip", "stand-in");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSetFields f = DefaultSet();
    f.name = QStringLiteral("Docs");
    f.backupType = c.backupType;
    f.versioning = c.versioning;
    if (!c.hasFolder) f.folder.clear();
    if (!c.archiveExists) f.name = QStringLiteral("Gone%1").arg(++n);
    Go(AddSet(f));
    dialogs.archiveAskedIn.clear();
    dialogs.archiveAnswer = "/elsewhere/picked.zip";
    QString archive;
    ASSERT_TRUE(restore->LocateArchive(archive));
    EXPECT_EQ(!dialogs.archiveAskedIn.isEmpty(), c.dialogShown);
    if (c.dialogShown) {
      EXPECT_EQ(archive, "/elsewhere/picked.zip");
      EXPECT_EQ(dialogs.archiveAskedIn.first(), c.hasFolder ? Dest() : QString());
    } else {
      EXPECT_EQ(archive, Dest() + "Docs.zip");
    }
  }

  // Cancelled open dialog or extract-to dialog: the set is not touched.
  dialogs.archiveAnswer.clear();
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::NotRun);
  Go(AddSet(DefaultSet()));
  dialogs.folderAnswer.clear();
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::NotRun);
  EXPECT_EQ(StatusID(), ssNotBackedUp);
  EXPECT_TRUE(log.Lines().isEmpty());

  // The default program gets the archive; the set is not touched.
  restore->alRestoreDefExecute();
  EXPECT_EQ(shell.opened, QStringList{Dest() + "Docs.zip"});
  EXPECT_EQ(StatusID(), ssNotBackedUp);
}

TEST_F(RestoreRunTest, WithoutACurrentSetTheTableIsLeftAlone) {
  // Back up through a set, then delete every set: a restore of the archive still works.
  BackedUpSet(DefaultSet());
  dm->tblBackupSetMain.Delete();
  ASSERT_TRUE(dm->tblBackupSetMain.IsEmpty());
  dialogs.archiveAnswer = Dest() + "Docs.zip";
  dialogs.folderAnswer = Q(Target());
  dialogs.openAfterAnswer = false;
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Done);
  EXPECT_EQ(Tree(RestoredSource()), Tree(src));
  EXPECT_TRUE(dm->tblBackupSetMain.IsEmpty());
  EXPECT_TRUE(shell.explored.isEmpty());
}

// A folder the user may not write to: one plain message, and nothing else to puzzle over.
TEST(RestoreRunUnprivileged, AReadOnlyFolderIsSaidPlainly) {
  const auto failure = quorvel::test::RunUnprivileged([]() -> std::string {
    RunBench b;
    b.MakeSourceTree();
    const int id = b.AddSet(b.DefaultSet());
    if (b.backup->RunSetById(id) != TRunOutcome::Done) return "backup failed";
    b.Go(id);
    const fs::path target = b.tmp.Path() / "locked";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0555);
    b.dialogs.folderAnswer = RunBench::Q(target);
    const TRunOutcome outcome = b.restore->alRestoreExecute();
    ::chmod(target.c_str(), 0755);
    if (outcome != TRunOutcome::Failed) return "the restore did not fail";
    if (!b.log.Lines().contains(TLogLine{QString("ERROR #1070 : ") + kTextNoPermission, clLogRed}))
      return "no 1070 line: " + b.LogTexts().join('\n').toStdString();
    if (b.Logged("ERROR #25277") || b.Logged("ERROR #25274"))
      return "engine codes: " + b.LogTexts().join('\n').toStdString();
    return {};
  });
  EXPECT_EQ(failure.value_or("the unprivileged run did not end normally"), "");
}

// An archive kept aside after a password change lies beside the set's archive: Restore offers the
// chooser in the destination folder, where the old archive opens with its own password.
TEST_F(RestoreRunTest, AnArchiveKeptAsideIsOfferedBesideTheCurrentOne) {
  fs::create_directories(dest);
  // Another set's archives beside it are not this set's.
  WriteFileText(dest / "Docs - Copy_2009-03-03_0800.zip", "another set's");
  TSetFields f = DefaultSet();
  f.encryption = 1;
  f.password = "old secret";
  const int id = BackedUpSet(f);
  dialogs.archiveAnswer = "/elsewhere/picked.zip";
  QString archive;
  ASSERT_TRUE(restore->LocateArchive(archive));
  EXPECT_EQ(archive, Dest() + "Docs.zip");
  EXPECT_TRUE(dialogs.archiveAskedIn.isEmpty());

  dm->tblBackupSetMain.Edit();
  dm->tblBackupSetMain.SetValue("EncryptionPassword", "new secret");
  dm->PostAll();
  now = QDateTime(QDate(2009, 3, 3), QTime(9, 7));
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  ASSERT_TRUE(Logged("Password Changed : "));
  Go(id);
  QStringList kept;
  for (const auto& e : fs::directory_iterator(dest)) {
    const QString name = Q(e.path().filename());
    if (name.startsWith("Docs_")) kept << name;
  }
  ASSERT_EQ(kept.size(), 1);
  dialogs.archiveAnswer = Dest() + kept[0];
  dialogs.folderAnswer = Q(Target());
  dialogs.passwords = QStringList{"old secret"};
  EXPECT_EQ(restore->alRestoreExecute(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(dialogs.archiveAskedIn, QStringList{Dest()});
  EXPECT_EQ(Tree(RestoredSource()), Tree(src));
}

}  // namespace
