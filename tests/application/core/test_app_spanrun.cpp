// Backup and restore runs on a diskette drive (a fake one): the runs ask for each disk through
// their disk prompts, and a cancel at any prompt fails the run, never "Done".
#include <gtest/gtest.h>

#include "BackupSetSchema.h"
#include "RunBench.h"
#include "RunCodes.h"
#include "spanTestUtil.h"
#include "unzipTestUtil.h"

namespace fs = std::filesystem;
using plm::test::FakeFloppy;

namespace {

// Fixture for backup and restore runs onto a fake diskette drive; the disk prompts' callbacks
// insert media into the fake drive, and each test checks `disks.asked`, which records the prompts
// in the order the run raised them.
class SpanRunTest : public ::testing::Test, public RunBench {
 protected:
  SpanRunTest() {
    // Six blank media, more than the three disks this source fills in every test here. `Insert`
    // indexes into this list, so a prompt for a disk past the sixth would throw from `at()`.
    for (uint32_t i = 0; i < 6; ++i) floppy.NewMedium(0x7000 + i);
    // 3 MiB of source data, enough that every backup here spans three disks: "insert 1" to "insert
    // 3".
    plm::test::FillSpanSource(src, 3 * 1024 * 1024);
    // A backup prompt for disk N is answered by inserting medium N. Returning true lets the run go
    // on.
    disks.onInsert = [this](int disk) { return Insert(disk); };
    // A restore prompt for `IDiskPrompts::kLastDisk` is answered with the third medium, the last
    // one these backups write.
    disks.onRestore = [this](int disk) { return Insert(disk == IDiskPrompts::kLastDisk ? 3 : disk); };
  }
  // Disk numbers are 1-based and media indexes 0-based, so disk 1 is `Media()[0]`. Tests that
  // cancel write `disk != 2 && Insert(disk)`, which returns false for disk 2 without inserting
  // anything.
  bool Insert(int disk) {
    floppy.Insert(floppy.Media().at(static_cast<size_t>(disk - 1)));
    return true;
  }
  // An incremental set whose destination is the diskette drive.
  int SetOnFloppy() {
    // The set's destination is the drive root with a trailing slash.
    TSetFields f = DefaultSet();
    f.folder = Q(floppy.Root()) + '/';
    return AddSet(f);
  }
  // Runs the set once so that the disks hold a finished three-disk set. Clearing `asked`
  // afterwards leaves later checks with only the next run's prompts.
  int BackUp() {
    const int id = SetOnFloppy();
    floppy.Insert(floppy.Media()[0]);
    EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
    Go(id);
    disks.asked.clear();
    return id;
  }
  TRunOutcome Restore() {
    // Disk 1 goes in before the restore starts. The log is cleared so that `Logged` and
    // `LoggedError` see only this restore's lines.
    floppy.Insert(floppy.Media()[0]);
    log.Clear();
    return restore->RestoreArchive(Q(floppy.Root()) + "/Docs.zip", Q(restored), false);
  }
  // Matches the "ERROR #<code> : " prefix of a logged error, e.g. "ERROR #" followed by
  // `plm::E_USERCANCEL`.
  bool LoggedError(int code) const { return Logged(QStringLiteral("ERROR #%1 : ").arg(code)); }

  FakeFloppy floppy{tmp.Path() / "drive"};
  fs::path restored = tmp.Path() / "restored";
};

TEST_F(SpanRunTest, ABackupSpansTheDisksAndARestoreReadsThemBack) {
  const int id = SetOnFloppy();
  floppy.Insert(floppy.Media()[0]);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  // After writing disk 3 the run asks for disk 1 once more, which is the fourth prompt.
  EXPECT_EQ(disks.asked, (QStringList{"insert 1", "insert 2", "insert 3", "insert 1"}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(floppy.Media()[i]->Label, QStringLiteral("PKBACK# 00%1").arg(i + 1).toStdString());

  disks.asked.clear();
  Go(id);
  ASSERT_EQ(Restore(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  // The restore asks for the last disk first and last, with the first two disks in between.
  EXPECT_EQ(disks.asked, (QStringList{"restore 0", "restore 1", "restore 2", "restore 0"}));
  EXPECT_EQ(plm::test::ReadTree(restored / "src"), plm::test::ReadTree(src));
  EXPECT_EQ(StatusID(), ssDone);
}

TEST_F(SpanRunTest, ACancelledRestorePromptFailsTheRestoreWithOnlyWholeFiles) {
  BackUp();
  // Restore: cancelled at the second disk.
  disks.onRestore = [this](int disk) {
    return disk != 2 && Insert(disk == IDiskPrompts::kLastDisk ? 3 : disk);
  };
  EXPECT_EQ(Restore(), TRunOutcome::Failed);
  // "restore 2" is still recorded, because the prompt is logged when it is raised, before the
  // callback refuses it.
  EXPECT_EQ(disks.asked, (QStringList{"restore 0", "restore 1", "restore 2"}));
  EXPECT_EQ(StatusID(), ssError);
  EXPECT_TRUE(LoggedError(plm::E_USERCANCEL));
  EXPECT_FALSE(Logged(DateTimeText(now) + " : Completed Restore Operation"));
  // Nothing half-written: every restored file is whole.
  for (const auto& e : fs::recursive_directory_iterator(restored)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), restored);
    EXPECT_EQ(plm::test::ReadFileBytes(e.path()), plm::test::ReadFileBytes(tmp.Path() / rel)) << rel;
  }
}

TEST_F(SpanRunTest, ACancelledBackupPromptFailsTheBackupAndLeavesDiskOneAsItWas) {
  const int id = SetOnFloppy();
  // A file of the user's own on disk 1 must survive the failed run untouched.
  plm::test::WriteFileText(fs::path(floppy.Media()[0]->Folder) / "letter.txt", "mine");
  floppy.Insert(floppy.Media()[0]);
  disks.onInsert = [this](int disk) { return disk != 2 && Insert(disk); };
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  EXPECT_EQ(disks.asked, (QStringList{"insert 1", "insert 2"}));
  EXPECT_EQ(StatusID(), ssError);
  EXPECT_TRUE(LoggedError(plm::E_USERCANCEL)) << LogTexts().join('\n').toStdString();
  floppy.Insert(floppy.Media()[0]);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(floppy.Root())) names.push_back(e.path().filename().string());
  // Only the user's file remains: no part written to disk 1 before the cancel is left on it.
  EXPECT_EQ(names, std::vector<std::string>{"letter.txt"});
}

TEST_F(SpanRunTest, AnArchiveOfAnEarlierBackupOnTheDiskIsReplacedOnlyWhenTheUserSaysSo) {
  // Disk 2 holds an archive of the set's name from another backup.
  const fs::path old = fs::path(floppy.Media()[1]->Folder) / "Docs.zip";
  // The old archive's exact bytes, compared again after the declined run.
  const plm::test::Bytes empty{'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  plm::test::WriteFileBytes(old, empty);
  const int id = SetOnFloppy();
  floppy.Insert(floppy.Media()[0]);
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  // The replace question comes on disk 2, where the old archive sits. `replaceAnswer` is still
  // false here, so the question is declined, which counts as a user cancel.
  EXPECT_EQ(disks.asked, (QStringList{"insert 1", "insert 2", "replace"}));
  EXPECT_TRUE(LoggedError(plm::E_USERCANCEL));
  floppy.Eject();
  EXPECT_EQ(plm::test::ReadFileBytes(old), empty);

  disks.asked.clear();
  disks.replaceAnswer = true;
  floppy.Insert(floppy.Media()[0]);
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  // With the question agreed to, the run goes on to disk 3 and ends on disk 1 as usual.
  EXPECT_EQ(disks.asked, (QStringList{"insert 1", "insert 2", "replace", "insert 3", "insert 1"}));
}

// An incremental backup onto the set on the disks: the old set is read disk by disk (last disk
// first), the new set written from disk 1 with each old part replaced after asking.
TEST_F(SpanRunTest, AnIncrementalBackupAddsToTheSetOnTheDisks) {
  const int id = BackUp();
  plm::test::WriteFileText(src / "docs" / "added.txt", "added later");
  disks.onOldSet = [this](int disk) { return Insert(disk == IDiskPrompts::kLastDisk ? 3 : disk); };
  disks.replaceAnswer = true;
  floppy.Insert(floppy.Media()[0]);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  // The old set is read last disk first ("old 0"), then disks 1 and 2, then the last again. Each
  // disk of the new set is then asked for, and its old part is replaced after a "replace"
  // question.
  EXPECT_EQ(disks.asked, (QStringList{"old 0", "old 1", "old 2", "old 0", "insert 1", "replace", "insert 2",
                                      "replace", "insert 3", "replace", "insert 1"}));
  disks.asked.clear();
  Go(id);
  ASSERT_EQ(Restore(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(plm::test::ReadTree(restored / "src"), plm::test::ReadTree(src));
}

TEST_F(SpanRunTest, ACancelWhileAnIncrementalBackupReadsTheOldSetFailsItWithTheDisksAsTheyWere) {
  const int id = BackUp();
  plm::test::WriteFileText(src / "docs" / "added.txt", "added later");
  floppy.Eject();
  std::vector<plm::test::Bytes> before;
  // Each disk's part as the first backup left it, compared again after the failed run.
  for (int i = 0; i < 3; ++i)
    before.push_back(plm::test::ReadFileBytes(fs::path(floppy.Media()[i]->Folder) / "Docs.zip"));
  disks.onOldSet = [this](int disk) {
    return disk != 2 && Insert(disk == IDiskPrompts::kLastDisk ? 3 : disk);
  };
  disks.replaceAnswer = true;
  floppy.Insert(floppy.Media()[0]);
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  // Reading stops at the refused second disk, so no disk is written and no replace question is
  // asked.
  EXPECT_EQ(disks.asked, (QStringList{"old 0", "old 1", "old 2"}));
  EXPECT_EQ(StatusID(), ssError);
  EXPECT_TRUE(LoggedError(plm::E_USERCANCEL)) << LogTexts().join('\n').toStdString();
  floppy.Eject();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plm::test::ReadFileBytes(fs::path(floppy.Media()[i]->Folder) / "Docs.zip"), before[i]) << i;
    // The labels are checked as well, since a write would relabel a disk.
    EXPECT_EQ(floppy.Media()[i]->Label, QStringLiteral("PKBACK# 00%1").arg(i + 1).toStdString());
  }
}

// A drive layer that cannot change labels, as the Linux backend: every disk stays unlabelled.
class NoLabelLayer : public quorvel::os::TDriveLayer {
 public:
  // Forwards every query to the wrapped layer; only label writes are refused.
  explicit NoLabelLayer(std::shared_ptr<quorvel::os::TDriveLayer> inner) : inner_(std::move(inner)) {}
  std::string RootOf(const std::string& path) override { return inner_->RootOf(path); }
  quorvel::os::TDriveType DriveType(const std::string& root) override { return inner_->DriveType(root); }
  bool IsReady(const std::string& root) override { return inner_->IsReady(root); }
  bool VolumeInfo(const std::string& root, quorvel::os::TVolumeInfo& out, std::string& error) override {
    return inner_->VolumeInfo(root, out, error);
  }
  bool DiskSpace(const std::string& root, quorvel::os::TDiskSpace& out) override {
    return inner_->DiskSpace(root, out);
  }
  // Reports that the label could not be set, so the run takes its unlabelled path.
  bool SetVolumeLabel(const std::string&, const std::string&) override { return false; }

 private:
  std::shared_ptr<quorvel::os::TDriveLayer> inner_;
};

TEST_F(SpanRunTest, DisksWhoseLabelsCannotBeWrittenStillBackUpAndRestore) {
  quorvel::os::SetDefaultDriveLayer(std::make_shared<NoLabelLayer>(floppy.Layer()));
  BackUp();
  EXPECT_FALSE(Logged("ERROR #"));
  // A refused label is logged in gray, with the archive path and the label it was meant to get. It
  // is not logged as an "ERROR #" line.
  EXPECT_TRUE(log.Lines().contains(TLogLine{QString::fromStdString(plm::LoadStr(plm::E_WRITELABEL)) + " : " +
                                                Q(floppy.Root()) + "/Docs.zip (PKBACK# 001)",
                                            clLogGray}));
  // No disk gets a label, yet the restore below still finds its disks by the prompts.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(floppy.Media()[i]->Label, "");
  ASSERT_EQ(Restore(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(plm::test::ReadTree(restored / "src"), plm::test::ReadTree(src));
}

TEST_F(SpanRunTest, AFullBackupWritesItsSetUnderTheArchivesNameAndReplacesTheOldOneOnlyWhenAsked) {
  TSetFields f = DefaultSet();
  f.folder = Q(floppy.Root()) + '/';
  f.backupType = 0;
  const int id = AddSet(f);
  floppy.Insert(floppy.Media()[0]);
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(disks.asked, (QStringList{"insert 1", "insert 2", "insert 3", "insert 1"}));
  floppy.Insert(floppy.Media()[0]);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(floppy.Root())) names.push_back(e.path().filename().string());
  // The set sits on disk 1 only as "Docs.zip", the archive's own name.
  EXPECT_EQ(names, std::vector<std::string>{"Docs.zip"});
  const plm::test::Bytes first = plm::test::ReadFileBytes(fs::path(floppy.Root()) / "Docs.zip");

  // Declined: nothing changes.
  disks.asked.clear();
  log.Clear();
  EXPECT_EQ(backup->RunSetById(id), TRunOutcome::Failed);
  // Disk 1 is still in the drive, so the old set is found before any disk prompt. Declining that
  // question ends the run at once.
  EXPECT_EQ(disks.asked, QStringList{"replace"});
  EXPECT_TRUE(LoggedError(plm::E_USERCANCEL));
  floppy.Insert(floppy.Media()[0]);
  EXPECT_EQ(plm::test::ReadFileBytes(fs::path(floppy.Root()) / "Docs.zip"), first);

  // Agreed: the new set replaces the old one, disk by disk.
  disks.asked.clear();
  disks.replaceAnswer = true;
  plm::test::WriteFileText(src / "new.txt", "new");
  ASSERT_EQ(backup->RunSetById(id), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  // With the question agreed to, disk 1's replace question is asked before its insert prompt;
  // disks 2 and 3 are each asked after they are inserted.
  EXPECT_EQ(disks.asked,
            (QStringList{"replace", "insert 1", "insert 2", "replace", "insert 3", "replace", "insert 1"}));
  ASSERT_EQ(Restore(), TRunOutcome::Done) << LogTexts().join('\n').toStdString();
  EXPECT_EQ(plm::test::ReadTree(restored / "src"), plm::test::ReadTree(src));
}

TEST_F(SpanRunTest, ARestoreOfTheSetCopiedIntoAFolderAsksOnlyForAMissingPart) {
  BackUp();
  floppy.Eject();
  const fs::path folder = tmp.Path() / "copied";
  // Copies the first three media's parts into one folder. The returned path is the last part,
  // which is what a restore is started from.
  const fs::path last =
      floppy.CopyPartsOut({floppy.Media().begin(), floppy.Media().begin() + 3}, "Docs.zip", folder);
  const fs::path second = folder / "Docs.z02";
  const fs::path aside = tmp.Path() / "aside.z02";
  fs::rename(second, aside);
  // Puts the moved-aside part back and agrees. The handler captures local paths by reference, so
  // it is cleared below before a run with no handler.
  disks.onMissingPart = [&](const QString& part) {
    EXPECT_EQ(part, Q(second));
    fs::rename(aside, second);
    return true;
  };
  log.Clear();
  ASSERT_EQ(restore->RestoreArchive(Q(last), Q(restored), false), TRunOutcome::Done)
      << LogTexts().join('\n').toStdString();
  // Only the one missing part is asked for; the parts present in the folder raise no prompt.
  EXPECT_EQ(disks.asked, QStringList{"part Docs.z02"});
  EXPECT_EQ(plm::test::ReadTree(restored / "src"), plm::test::ReadTree(src));

  // Declined: the restore fails.
  fs::rename(second, aside);
  disks.asked.clear();
  // With no handler the prompt is still recorded, but it counts as declined.
  disks.onMissingPart = nullptr;
  // The restore destination is emptied so that the second restore starts from nothing.
  fs::remove_all(restored);
  log.Clear();
  EXPECT_EQ(restore->RestoreArchive(Q(last), Q(restored), false), TRunOutcome::Failed);
  EXPECT_EQ(disks.asked, QStringList{"part Docs.z02"});
  EXPECT_EQ(StatusID(), ssError);
}

}  // namespace
