// What the run tests work on: a data module over a fresh data folder with an in-memory secret store,
// a writer, the run log and flags, a window double that records what a run shows, and a fixed clock.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <QDateTime>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BackupRun.h"
#include "FakeSecretStore.h"
#include "RestoreRun.h"
#include "RunHost.h"
#include "RunLog.h"
#include "RunState.h"
#include "TempFolder.h"
#include "UdmodMain.h"
#include "reader/plmUnZip.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const TLogColour& c, std::ostream* os) {
  *os << "rgb(" << int(c.Red) << ',' << int(c.Green) << ',' << int(c.Blue) << ')';
}

// Records what a run shows in the window; OnUiTurn lets a test act in the middle of a run.
class FakeRunView : public IRunView {
 public:
  void ShowLogPanel(bool visible) override { logShown = logShown || visible; }
  void SetProgress(int byFile, int byArchive) override { progress.emplace_back(byFile, byArchive); }
  void SetTrayHint(const QString& hint) override { trayHints << hint; }
  void SetStatusText(const QString& text) override { statusTexts << text; }
  void UiTurn() override {
    ++uiTurns;
    if (OnUiTurn) OnUiTurn();
  }

  bool logShown = false;
  std::vector<std::pair<int, int>> progress;
  QStringList trayHints;
  QStringList statusTexts;
  int uiTurns = 0;
  std::function<void()> OnUiTurn;
};

// Answers the restore's questions as a test sets them, and records them.
class FakeRestoreDialogs : public IRestoreDialogs {
 public:
  bool AskArchiveFile(const QString& initialDir, QString& archive) override {
    archiveAskedIn << initialDir;
    if (archiveAnswer.isEmpty()) return false;
    archive = archiveAnswer;
    return true;
  }
  bool AskExtractFolder(QString& folder, bool& openAfter, const QString& archive) override {
    folderAsked << folder + " | " + archive;
    if (folderAnswer.isEmpty()) return false;
    folder = folderAnswer;
    openAfter = openAfterAnswer;
    return true;
  }
  bool AskPassword(const QString& caption, const QString& prompt, QString& password) override {
    passwordAsked << caption + " | " + prompt;
    if (passwords.isEmpty()) return false;
    password = passwords.takeFirst();
    return true;
  }

  QString archiveAnswer;  // empty: the open dialog is cancelled
  QString folderAnswer;   // empty: the extract-to dialog is cancelled
  bool openAfterAnswer = true;
  QStringList passwords;  // one per prompt; none left: the prompt is cancelled
  QStringList archiveAskedIn, folderAsked, passwordAsked;
};

class FakeDesktopShell : public IDesktopShell {
 public:
  void OpenFile(const QString& path) override { opened << path; }
  void ExploreFolder(const QString& path) override { explored << path; }
  QStringList opened, explored;
};

// Answers the questions for disks and archive parts as a test sets them, and records them
// ("insert 2", "replace", "old 0", "restore 0", "part name.z02"). Without an answer set, each is cancelled.
class FakeDiskPrompts : public IDiskPrompts {
 public:
  bool AskInsertDisk(const QString&, int disk) override {
    asked << QStringLiteral("insert %1").arg(disk);
    return onInsert && onInsert(disk);
  }
  bool AskReplaceDiskFile(const QString&, const QDateTime&) override {
    asked << QStringLiteral("replace");
    return replaceAnswer;
  }
  bool AskOldSetDisk(const QString&, int disk) override {
    asked << QStringLiteral("old %1").arg(disk);
    return onOldSet && onOldSet(disk);
  }
  bool AskRestoreDisk(const QString&, int disk) override {
    asked << QStringLiteral("restore %1").arg(disk);
    return onRestore && onRestore(disk);
  }
  bool AskMissingPart(const QString& part) override {
    asked << QStringLiteral("part ") + part.section('/', -1);
    return onMissingPart && onMissingPart(part);
  }

  std::function<bool(int disk)> onInsert, onOldSet, onRestore;
  std::function<bool(const QString& part)> onMissingPart;
  bool replaceAnswer = false;
  QStringList asked;
};

// The sets' fields a test chooses; the rest keep the store's defaults.
struct TSetFields {
  QString name = QStringLiteral("Docs");
  QString folder;      // destination; empty: none
  QStringList files;   // file rows
  int backupType = 1;  // 0 full, 1 incremental
  int versioning = 0;  // 0 one archive, 1 versions
  int delOld = 1;
  int keep = 3;
  int encryption = 0;
  QString password;
  bool selected = false;
};

struct RunBench {
  ScopedTempFolder tmp;
  std::filesystem::path src = tmp.Path() / "src";
  std::filesystem::path dest = tmp.Path() / "dest";
  FakeSecretStore secrets;
  std::unique_ptr<TdmodMain> dm;
  plm::TZip zip;
  plm::TUnZip unzip;
  TRunLog log;
  TRunState state;
  FakeRunView view;
  FakeRestoreDialogs dialogs;
  FakeDesktopShell shell;
  FakeDiskPrompts disks;
  std::unique_ptr<TBackupRun> backup;
  std::unique_ptr<TRestoreRun> restore;
  QDateTime now{QDate(2009, 3, 3), QTime(9, 5, 7)};

  RunBench() {
    std::filesystem::create_directories(tmp.Path() / "tmp");
    dm = std::make_unique<TdmodMain>(
        TdmodMain::TConfig{Q(tmp.Path() / "appdata"), Q(tmp.Path() / "Quorvel.conf"), &secrets});
    dm->DataModuleCreate();
    backup = std::make_unique<TBackupRun>(*dm, zip, log, state, view);
    backup->TempFolderName = Q(tmp.Path() / "tmp");
    backup->Now = [this] { return now; };
    backup->DiskPrompts = &disks;
    restore = std::make_unique<TRestoreRun>(*dm, unzip, log, state, view, dialogs, shell);
    restore->Now = [this] { return now; };
    restore->DiskPrompts = &disks;
  }

  static QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
  QString Dest() const { return Q(dest) + '/'; }
  QString SourceSpec() const { return Q(src / "*.*"); }

  // A source tree of three files with fixed dates and modes.
  void MakeSourceTree() {
    using plm::test::WriteFileText;
    WriteFileText(src / "a.txt", "alpha\n");
    WriteFileText(src / "sub" / "b.txt", std::string(5000, 'b'));
    WriteFileText(src / "run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((src / "run.sh").c_str(), 0755);
    for (const char* name : {"a.txt", "sub/b.txt", "run.sh"}) SetTime(src / name, 1262304000);  // 2010-01-01
  }
  static void SetTime(const std::filesystem::path& p, time_t when) {
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(p.c_str(), times);
  }

  int AddSet(const TSetFields& f) {
    TStoreTable& main = dm->tblBackupSetMain;
    main.Append();
    main.SetValue("Name", f.name);
    if (!f.folder.isEmpty()) main.SetValue("BackupFolder", f.folder);
    main.SetValue("BackupTypeID", f.backupType);
    main.SetValue("VersioningType", f.versioning);
    main.SetValue("VersioningDelOld", f.delOld);
    main.SetValue("VersioningNoToKeep", f.keep);
    main.SetValue("EncryptionTypeID", f.encryption);
    main.SetValue("Selected", f.selected);
    if (!f.password.isEmpty()) main.SetValue("EncryptionPassword", f.password);
    for (const QString& file : f.files) {
      dm->tblBackupSetDetail.Append();
      dm->tblBackupSetDetail.SetValue("FoldersToBackup", file);
    }
    dm->PostAll();
    return main.AsInteger("ID");
  }
  TSetFields DefaultSet() const {
    TSetFields f;
    f.folder = Dest();
    f.files = {SourceSpec()};
    return f;
  }

  // The current set's status columns.
  int StatusID() { return dm->tblBackupSetMain.AsInteger("StatusID"); }
  QString Status() { return dm->tblBackupSetMain.AsString("Status"); }
  void Go(int id) { dm->tblBackupSetMain.Locate("ID", id); }

  QStringList LogTexts() const {
    QStringList texts;
    for (const TLogLine& l : log.Lines()) texts << l.Text;
    return texts;
  }
  bool Logged(const QString& start) const {
    for (const TLogLine& l : log.Lines()) {
      if (l.Text.startsWith(start)) return true;
    }
    return false;
  }
};
