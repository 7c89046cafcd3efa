#include "RestoreRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "BackupSetColumns.h"
#include "BackupSetSchema.h"
#include "EngineHooks.h"
#include "RunCodes.h"
#include "UdmodMain.h"
#include "Versioning.h"
#include "reader/plmUnZip.h"

using namespace plm;

namespace {

std::string Bytes(const QString& s) {
  return QFile::encodeName(s).toStdString();
}
QString Text(const std::string& s) {
  return QFile::decodeName(QByteArray::fromStdString(s));
}

}  // namespace

TRestoreRun::TRestoreRun(TdmodMain& dmodMain, TUnZip& unZipEngine, TRunLog& log, TRunState& state,
                         IRunView& view, IRestoreDialogs& dialogs, IDesktopShell& shell)
    : TRunBase(dmodMain, log, state, view), unzip_(unZipEngine), dialogs_(dialogs), shell_(shell) {
  unzip_.SetTranslateOemChar(false);
  unzip_.SetCpuType(cptAuto);
  // The data-key seeds stay the APPNOTE keys; the header-key seeds are the setting's, the same as
  // the writer's. They are this reader's own and stay as set here.
  unzip_.SeedHeaderKeys.SetDefaults(HeaderKeySeeds());
  // The folders the archive holds come back too, empty ones included, with their times.
  unzip_.SetCreateStoredDirs(true);
  AttachHandlers();
}

TRestoreRun::~TRestoreRun() {
  unzip_.OnBegin = nullptr;
  unzip_.OnEnd = nullptr;
  unzip_.OnLimitedUser = nullptr;
  unzip_.OnGetPassword = nullptr;
  unzip_.OnProgress = nullptr;
  unzip_.OnError = nullptr;
  unzip_.OnGetZipLastDisk = nullptr;
  unzip_.OnGetZipFirstDisk = nullptr;
  unzip_.OnGetZipNextDisk = nullptr;
  unzip_.OnNextVolume = nullptr;
  unzip_.UiTurn = nullptr;
}

void TRestoreRun::AttachHandlers() {
  unzip_.UiTurn = [this] { view_.UiTurn(); };
  unzip_.OnBegin = [this](TObject*, const std::string& fileName, int, bool&) {
    heldErrors_.clear();
    AddLogLine(QStringLiteral("Extracting : %1").arg(Text(fileName)), clLogGray);
  };
  // A refused password is an error only when no later one opened the entry: a mistyped password
  // followed by the right one restores the entry, and the restore is done.
  unzip_.OnEnd = [this](TObject*, const std::string&, bool pass) {
    if (!pass) {
      for (const auto& [code, text] : heldErrors_) LogError(code, text);
    }
    heldErrors_.clear();
  };
  // A folder the restore may not write to: said plainly, and the run cancelled (Cancel is the
  // reader's own flag), so that the reader neither asks again nor reports it once more.
  unzip_.OnLimitedUser = [this](TObject*, const std::string&, std::string&, bool& cancel) {
    LogError(rcNoPermission, QString::fromLatin1(kTextNoPermission));
    noPermissionLogged_ = true;
    cancel = true;
  };
  unzip_.OnGetPassword = [this](TObject*, const std::string& fileName, std::string& password, TSeedKeyRecord&,
                                TSeedKeyRecord&, bool& tryAgain) {
    const QString archive = QFileInfo(Text(unzip_.ArchiveFile())).fileName();
    QString prompt = QStringLiteral("%1 is protected. Enter password :").arg(archive);
    // Asked again for the same entry: the password typed before did not open it.
    const bool refused = std::any_of(heldErrors_.cbegin(), heldErrors_.cend(),
                                     [](const auto& error) { return error.first == E_INVALIDPASSWORD; });
    if (refused) {
      AddLogLine(QStringLiteral("Wrong Password : %1").arg(Text(fileName)), clLogGray);
      prompt = QStringLiteral("The password is wrong.\n") + prompt;
    }
    QString typed = QString::fromStdString(password);
    if (dialogs_.AskPassword(QStringLiteral("Enter Password"), prompt, typed)) {
      std::fill(password.begin(), password.end(), '\0');
      password = typed.toStdString();
    } else {
      tryAgain = false;
      state_.Abort = true;
      passwordGivenUp_ = true;
    }
    typed.fill(QChar(u'\0'));
  };
  unzip_.OnProgress = [this](TObject*, uint8_t byFile, uint8_t byArchive) {
    if (state_.Abort) {
      LogAbort();
      unzip_.SetCancel(true);
    }
    view_.SetProgress(byFile, byArchive);
    view_.UiTurn();
  };
  // Every error of the reader is a red line and fails the restore; a cancel that follows a logged
  // Abort is not logged again.
  AttachDiskHandlers();
  unzip_.OnError = [this](TObject*, const std::string& fileName, const std::string& extended,
                          const std::string&, int code) {
    if (code == E_USERCANCEL && state_.PendingError) return;
    if (code == E_ACCESSPERMISSIONS && noPermissionLogged_) return;
    // A cancelled prompt is no wrong password: the abort's line says what happened.
    if (code == E_INVALIDPASSWORD && passwordGivenUp_) {
      passwordGivenUp_ = false;
      return;
    }
    QString text = QString::fromStdString(LoadStr(code));
    if (text.isEmpty()) text = QStringLiteral("Engine error");
    if (!fileName.empty()) text += QStringLiteral(" : ") + Text(fileName);
    // What the reader adds says why (a link or a file in the way, ...); a password report's addition
    // is left out.
    if (!extended.empty() && code != E_INVALIDPASSWORD) text += QStringLiteral(" (%1)").arg(Text(extended));
    if (code == E_INVALIDPASSWORD) {
      heldErrors_.append({code, text});
    } else {
      LogError(code, text);
    }
  };
}

void TRestoreRun::AttachDiskHandlers() {
  // Cancel is preset True: a question nobody answers ends the restore.
  auto askDisk = [this](int disk, bool& cancel) {
    cancel = !(DiskPrompts && DiskPrompts->AskRestoreDisk(Text(unzip_.ArchiveFile()), disk));
  };
  unzip_.OnGetZipLastDisk = [askDisk](TObject*, bool& cancel) { askDisk(IDiskPrompts::kLastDisk, cancel); };
  unzip_.OnGetZipFirstDisk = [askDisk](TObject*, bool& cancel) { askDisk(1, cancel); };
  unzip_.OnGetZipNextDisk = [askDisk](TObject*, const std::string& volumeName, bool& cancel) {
    bool ok = false;
    const int disk = QString::fromStdString(volumeName).toInt(&ok);
    if (ok) {
      askDisk(disk, cancel);
    } else {
      cancel = true;
    }
  };
  // A part of a split archive that is there is taken as it is; a missing one is asked for. Cancel is
  // the reader's own flag.
  unzip_.OnNextVolume = [this](TObject*, std::string& volumeName, int, bool exists, bool& cancel) {
    if (exists) return;
    if (!DiskPrompts || !DiskPrompts->AskMissingPart(Text(volumeName))) cancel = true;
  };
}

bool TRestoreRun::HasSet() {
  return !Main().IsEmpty() && Main().State() != TDataSetState::dsInsert;
}

TRunOutcome TRestoreRun::alRestoreExecute() {
  QString archive;
  if (!LocateArchive(archive)) return TRunOutcome::NotRun;
  QString folder = HasSet() ? Main().AsString(fld::BackupFolder) : QString();
  bool openAfter = true;
  if (!AskExtractFolder(folder, openAfter, archive)) return TRunOutcome::NotRun;
  if (folder.isEmpty() || !QDir().mkpath(folder)) return FolderNotCreated(folder);
  return RestoreArchive(archive, folder, openAfter);
}

TRunOutcome TRestoreRun::FolderNotCreated(const QString& folder) {
  TRunScope run(*this);
  StartRestore();
  LogError(rcFolderNotCreated, QString::fromLatin1(kTextFolderNotCreated).arg(folder));
  return WriteRestoreResult(0);
}

void TRestoreRun::alRestoreDefExecute() {
  QString archive;
  if (LocateArchive(archive)) shell_.OpenFile(archive);
}

bool TRestoreRun::LocateArchive(QString& archiveName) {
  QString folder;
  if (HasSet()) {
    TStoreTable& main = Main();
    folder = main.AsString(fld::BackupFolder);
    const bool noSuffix = main.AsInteger(fld::BackupTypeID) != 0 || main.AsInteger(fld::VersioningType) == 0;
    if (!folder.isEmpty() && noSuffix) {
      const QString name = main.AsString(fld::Name);
      const QString known = folder + name + QStringLiteral(".zip");
      // Archives of the set kept beside its archive (the one of an old password, set aside with the
      // date and time in its name) are offered too: the user chooses.
      if (QFileInfo(known).isFile() && ListVersions(folder, name).empty()) {
        archiveName = known;
        return true;
      }
    }
  }
  QString picked;
  if (!dialogs_.AskArchiveFile(folder, picked) || picked.isEmpty()) return false;
  archiveName = picked;
  return true;
}

bool TRestoreRun::AskExtractFolder(QString& folder, bool& openAfter, const QString& archiveName) {
  return dialogs_.AskExtractFolder(folder, openAfter, archiveName);
}

TRunOutcome TRestoreRun::RestoreArchive(const QString& archiveName, const QString& folder, bool openAfter) {
  TRunOutcome outcome = TRunOutcome::Failed;
  bool started = false;
  int restored = 0;
  {
    TRunScope run(*this);
    heldErrors_.clear();
    noPermissionLogged_ = false;
    passwordGivenUp_ = false;
    try {
      unzip_.SetArchiveFile(Bytes(archiveName));
      unzip_.SetExtractDir(Bytes(folder));
      unzip_.SetFileSpec({"*.*"});
      StartRestore();
      started = true;
      restored = unzip_.Extract();
      outcome = WriteRestoreResult(restored);
    } catch (const std::exception& e) {
      // Whatever ended the restore, the set gets its outcome and the log says why.
      if (!started) StartRestore();
      const auto* engine = dynamic_cast<const E_RAISE*>(&e);
      if (engine) {
        LogError(engine->Code(), QString::fromUtf8(e.what()));
      } else {
        LogError(rcRunException, QString::fromLatin1(kTextRunException).arg(QString::fromUtf8(e.what())));
      }
      outcome = WriteRestoreResult(0);
    }
  }
  // The folder opens when the restore put something there, also when another entry failed.
  if (openAfter && restored > 0) shell_.ExploreFolder(Text(unzip_.ExtractDir()));
  return outcome;
}

void TRestoreRun::StartRestore() {
  view_.SetProgress(0, 0);
  hasSet_ = HasSet();
  setName_ = hasSet_ ? SetName() : QString();
  view_.SetStatusText(QStringLiteral("Restore In Progress : %1").arg(setName_));
  if (hasSet_) {
    TStoreTable& main = Main();
    main.Edit();
    main.SetValue(fld::LastBackUp, Now());
    main.SetValue(fld::Status, QString::fromLatin1(kStatusRestoreInProgress));
    main.SetValue(fld::StatusID, int(ssInProgress));
    main.Post();
  }
  log_.Clear();
  AddLogLine(QStringLiteral(" "), clLogGray);
  AddLogLine(QStringLiteral(" "), clLogGray);
  AddLogLine(QString::fromLatin1(kAsterisks), clLogGray);
  AddLogLine(QStringLiteral("%1 : Starting Restore Operation").arg(NowText()), clLogGray);
  AddLogLine(QStringLiteral("Backup Set : %1").arg(setName_), clLogGray);
}

TRunOutcome TRestoreRun::WriteRestoreResult(int count) {
  const bool success = count > 0 && !state_.PendingError;
  TStoreTable& main = Main();
  if (success) {
    if (hasSet_) {
      main.Edit();
      main.SetValue(fld::LastBackUp, Now());
      main.SetValue(fld::Status, QString::fromLatin1(kStatusRestoreDone).arg(count));
      main.SetValue(fld::StatusID, int(ssDone));
    }
    view_.SetProgress(100, 100);
    view_.SetStatusText(QString::fromLatin1(kBarRestoreComplete));
    AddLogLine(QStringLiteral("  "), clLogGray);
    AddLogLine(QStringLiteral("%1 : Completed Restore Operation").arg(NowText()), clLogBlue);
    AddLogLine(QStringLiteral("Extracted To : %1").arg(Text(unzip_.ExtractDir())), clLogBlue);
    AddLogLine(QStringLiteral("Total Files Restored : %1").arg(count), clLogBlue);
    AddLogLine(QString::fromLatin1(kAsterisks), clLogBlue);
  } else {
    if (hasSet_) {
      main.Edit();
      main.SetValue(fld::Status, QString::fromLatin1(kStatusRestoreError));
      main.SetValue(fld::StatusID, int(ssError));
      main.Post();
    }
    view_.SetStatusText(QString::fromLatin1(kBarRestoreFailed));
    AddLogLine(QStringLiteral("  "), clLogRed);
    AddLogLine(QStringLiteral("%1 : WARNING ! RESTORE FAILED !").arg(NowText()), clLogRed);
    AddLogLine(QStringLiteral("Backup Set : %1").arg(setName_), clLogRed);
    AddLogLine(QStringLiteral("Total Files Restored : %1").arg(count), clLogRed);
    AddLogLine(QString::fromLatin1(kAsterisks), clLogRed);
  }
  if (hasSet_) {
    SaveSetLog();
    dmodMain_.PostAll();
  }
  return success ? TRunOutcome::Done : TRunOutcome::Failed;
}
