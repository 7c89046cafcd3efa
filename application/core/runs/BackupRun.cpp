#include "BackupRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "ArchiveCipher.h"
#include "BackupSetColumns.h"
#include "BackupSetSchema.h"
#include "DestinationDrive.h"
#include "EngineHooks.h"
#include "RunCodes.h"
#include "RunPassword.h"
#include "UEnvironment.h"
#include "UdmodMain.h"
#include "Version.h"
#include "Versioning.h"
#include "fs/plmDiskManager.h"
#include "fs/plmFileUtil.h"
#include "fs/plmRunTempFile.h"
#include "writer/plmZip.h"

using quorvel::ui::TSecretStore;

namespace {

constexpr int kBackupTypeFull = 0;

}  // namespace

TBackupRun::TBackupRun(TdmodMain& dmodMain, plm::TZip& zipEngine, TRunLog& log, TRunState& state,
                       IRunView& view)
    : TRunBase(dmodMain, log, state, view), zip_(zipEngine) {
  using namespace plm;
  zip_.SetArcType(atZip);
  zip_.SetCompressMethod(cmDeflate);
  zip_.SetDefaultExt(".zip");
  zip_.RelativeDir = byItem;
  zip_.SetAttributes({fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted});
  zip_.SetAttributesEx({});
  zip_.SetDeleteOptions(doAllowUndo);
  zip_.SetIncludeHiddenDirs(true);
  zip_.Switch = swAdd;
  zip_.SetStoredDirNames(sdRelativeStoreStart);
  // The data-key seeds stay the APPNOTE keys; the header-key seeds are the setting's.
  zip_.SeedHeaderKeys.SetDefaults(HeaderKeySeeds());
  zip_.SetStoreFilesOfType({".ace", ".arc", ".arj", ".bh",  ".bz",  ".bz2", ".cab", ".enc",
                            ".gz",  ".ha",  ".jar", ".lha", ".lzh", ".mbf", ".mim", ".pak",
                            ".pk3", ".pk_", ".rar", ".tar", ".tbz", ".tgz", ".uue", ".uu",
                            ".war", ".xxe", ".z",   ".zap", ".zip", ".zoo", ".plm"});
  AttachHandlers();
}

TBackupRun::~TBackupRun() {
  WipePassword();
  // The writer outlives this object in the window: leave it without handlers into it.
  zip_.OnBegin = nullptr;
  zip_.OnReplaceFile = nullptr;
  zip_.OnDeleteFile = nullptr;
  zip_.OnTmpFileMoveBegin = nullptr;
  zip_.OnTmpFileMoveEnd = nullptr;
  zip_.OnProgress = nullptr;
  zip_.OnTmpFileProgress = nullptr;
  zip_.OnLimitedUser = nullptr;
  zip_.OnDiskInDrvErr = nullptr;
  zip_.OnDiskWriteProtectErr = nullptr;
  zip_.OnError = nullptr;
  zip_.OnCreateDirectory = nullptr;
  zip_.OnInsertDisk = nullptr;
  zip_.OnGetZipLastDisk = nullptr;
  zip_.OnGetZipFirstDisk = nullptr;
  zip_.OnGetZipNextDisk = nullptr;
  zip_.OnDiskSpanFileExists = nullptr;
  zip_.UiTurn = nullptr;
}

// --- Entry points ----------------------------------------------------------------------------------

TRunOutcome TBackupRun::alBackupExecute() {
  TRunScope run(*this);
  return RunBackup();
}

void TBackupRun::alBackupAllExecute() {
  TRunScope run(*this);
  // The walk follows the table's order as it was when it began: a run rewrites columns that the
  // grid may be sorted by, which would move the row under the cursor.
  QList<int> selected;
  TStoreTable& main = Main();
  const int current = main.AsInteger(fld::ID);
  for (main.First(); !main.Eof(); main.Next()) {
    if (main.AsBoolean(fld::Selected)) selected << main.AsInteger(fld::ID);
  }
  // The walk leaves the cursor where it was; each run moves it to its own set.
  main.Locate(fld::ID, current);
  for (const int id : selected) {
    if (state_.Abort) break;
    if (main.Locate(fld::ID, id)) RunBackup();
  }
}

TRunOutcome TBackupRun::RunSetById(int setId) {
  if (state_.Busy()) return TRunOutcome::NotRun;
  if (!Main().Locate(fld::ID, setId)) return TRunOutcome::NotRun;
  return alBackupExecute();
}

// --- One run ---------------------------------------------------------------------------------------

TRunOutcome TBackupRun::RunBackup() {
  int count = 0;
  written_ = false;
  skipped_ = 0;
  sourceFailed_ = false;
  target_.clear();
  fullBackup_ = Main().AsInteger(fld::BackupTypeID) == kBackupTypeFull;
  StartBackup();
  try {
    const QString folder = Main().AsString(fld::BackupFolder);
    TStoreTable& detail = dmodMain_.tblBackupSetDetail;
    detail.First();
    if (detail.IsEmpty()) {
      LogError(rcNoSourceFiles, QString::fromLatin1(kTextNoSourceFiles));
    } else if (EnsureDestinationFolder(folder)) {
      QString archiveName = folder + setName_;
      if (fullBackup_ && Main().AsInteger(fld::VersioningType) != 0)
        archiveName = folder + NewVersionName(folder, setName_, Now());
      if (PrepareZipEngine(archiveName)) CompressArchive(count);
    }
  } catch (const plm::E_RAISE& e) {
    LogError(e.Code(), QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    LogError(rcRunException, QString::fromLatin1(kTextRunException).arg(QString::fromUtf8(e.what())));
  }
  WipePassword();
  return FinishBackup(count);
}

// Only the last folder of the destination is made, and only for a set that has not written its
// archive there before: otherwise the destination most likely lies on a drive that is not
// connected, and a backup made on the disk that holds its mount point instead would be lost with no
// word. For the same reason a set does not write where it wrote before when the folder now lies in
// that drive's mount point, left empty (DestinationDrive.h).
bool TBackupRun::EnsureDestinationFolder(const QString& folder) {
  if (folder.isEmpty()) {
    LogError(rcFolderNotCreated, QString::fromLatin1(kTextNoDestination));
    return false;
  }
  // A name read from bytes that are not UTF-8 holds replacement characters: written back it would
  // name another folder, beside the one meant.
  if (folder.contains(QChar::ReplacementCharacter)) {
    LogError(rcFolderNotAccessible, QString::fromLatin1(kTextDestinationNotText).arg(folder));
    return false;
  }
  const TDestinationRecord last = ReadDestinationRecord(Main().AsString(fld::Config));
  const auto notConnected = [&] {
    LogError(rcFolderNotAccessible,
             QString::fromLatin1(kTextDestinationNotFound).arg(QDir::cleanPath(folder)));
    return false;
  };
  switch (CheckDestination(folder, last)) {
    case TDestinationCheck::Use:
      return true;
    case TDestinationCheck::UseMoved: {
      const QString mount = MountPointOf(folder);
      const QString before = mount == last.Mount ? QStringLiteral("another drive mounted there") : last.Mount;
      AddLogLine(
          QStringLiteral("Destination Drive Changed : %1 is now on the drive mounted at %2 (it was on %3)")
              .arg(QDir::cleanPath(folder), mount, before),
          clLogGray);
      return true;
    }
    case TDestinationCheck::NotConnected:
      return notConnected();
    case TDestinationCheck::Make:
      break;
  }
  const std::filesystem::path path(QFile::encodeName(QDir::cleanPath(folder)).toStdString());
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path.parent_path(), ec)))
    return notConnected();
  std::filesystem::create_directory(path, ec);
  if (ec) {
    LogError(rcFolderNotCreated, QString::fromLatin1(kTextFolderNotCreated).arg(folder));
    return false;
  }
  if (!QFileInfo(folder).isDir()) {
    LogError(rcFolderNotAccessible, QString::fromLatin1(kTextFolderNotAccessible).arg(folder));
    return false;
  }
  return true;
}

void TBackupRun::StartBackup() {
  fileBar_ = runBar_ = 0;
  view_.SetProgress(0, 0);
  state_.RunError = false;
  TStoreTable& main = Main();
  main.Edit();
  main.SetValue(fld::LastBackUp, Now());
  main.SetValue(fld::Status, QString::fromLatin1(kStatusBackupInProgress));
  main.SetValue(fld::StatusID, int(ssInProgress));
  main.Post();
  setName_ = SetName();
  view_.SetStatusText(QStringLiteral("Backup In Progress : %1").arg(setName_));
  log_.Clear();
  AddLogLine(QStringLiteral(" "), clLogBlue);
  AddLogLine(QString::fromLatin1(kAsterisks), clLogBlue);
  AddLogLine(QStringLiteral("%1 V%2").arg(AppTitle, ProgramVersionText()), clLogBlue);
  AddLogLine(QStringLiteral("%1 : Starting Backup Operation").arg(NowText()), clLogBlue);
  AddLogLine(QStringLiteral("Backup Set : %1").arg(setName_), clLogBlue);
}

bool TBackupRun::PrepareZipEngine(const QString& archiveName) {
  using namespace plm;
  zip_.SetTempDir(QFile::encodeName(TempFolderName.isEmpty() ? TempFolder() : TempFolderName).toStdString());
  zip_.SetArchiveFile(QFile::encodeName(archiveName).toStdString());
  zip_.SetExcludeSpec({});
  std::vector<std::string> spec;
  TStoreTable& detail = dmodMain_.tblBackupSetDetail;
  for (detail.First(); !detail.Eof(); detail.Next()) {
    spec.push_back(QFile::encodeName(detail.AsString(fld::FoldersToBackup)).toStdString());
  }
  zip_.SetFileSpec(spec);
  zip_.SetStoredDirNames(Main().AsInteger(fld::StoreFolderOptionID) == 1 ? sdRelative : sdRelativeStoreStart);
  zip_.Switch = swAdd;

  const int encryption = Main().AsInteger(fld::EncryptionTypeID);
  if (encryption != 1 && encryption != 2) {
    zip_.SetPassword(std::string());
    zip_.SetEncryptionMethod(emNone);
    return true;
  }
  // The password lives in the desktop's secret store, never in the table.
  QString error;
  switch (
      ReadRunPassword(dmodMain_, view_, Main().AsInteger(fld::ID), setName_, AppTitle, password_, error)) {
    case TSecretStore::TStatus::Ok:
      break;
    case TSecretStore::TStatus::Cancelled:  // Abort ended the wait
      WipePassword();
      LogAbort();
      return false;
    case TSecretStore::TStatus::NotFound:
      error = QStringLiteral("no password is stored for it");
      [[fallthrough]];
    case TSecretStore::TStatus::Unavailable:
    case TSecretStore::TStatus::Locked:
      WipePassword();
      LogError(rcNoPassword, QString::fromLatin1(kTextNoPassword).arg(error));
      return false;
  }
  if (password_.isEmpty()) {
    LogError(rcNoPassword, QString::fromLatin1(kTextNoPassword).arg(QStringLiteral("the password is empty")));
    return false;
  }
  std::string bytes = password_.toStdString();
  zip_.SetPassword(bytes);
  std::fill(bytes.begin(), bytes.end(), '\0');
  zip_.SetEncryptionMethod(encryption == 1 ? emZip_V2 : emAes2_128);
  return true;
}

void TBackupRun::CompressArchive(int& count) {
  count = 0;
  target_ = QFile::decodeName(QByteArray::fromStdString(zip_.ArchiveFile()));
  // A full backup writes a new archive, which replaces the old one only once it is complete. On a
  // diskette drive the writer spreads the archive over disks under its own name, and replaces each
  // earlier part only when the user confirmed it.
  const bool onDiskettes = fullBackup_ && OnDisketteDrive(target_);
  zip_.FreshArchive = fullBackup_ && !onDiskettes;
  // A full run carries the previous archive's copy of a file it cannot read, unless the previous
  // archive was written under another password: no archive holds entries under two.
  zip_.KeepLastCopies =
      zip_.FreshArchive && (!QFileInfo(target_).isFile() || TargetCipher() != TCipherMatch::Differs);
  // What it cannot carry of a file it failed to read stays in the previous archive, kept aside.
  zip_.KeepUncarriedAs = zip_.FreshArchive && QFileInfo(target_).isFile()
                             ? QFile::encodeName(AsideName()).toStdString()
                             : std::string();
  zip_.OwnFiles = SetArchives();
  AddLogLine(QStringLiteral("Destination : %1").arg(target_), clLogBlue);
  AddLogLine(QStringLiteral(" "), clLogBlue);
  // Where the temporary files of a killed run are recorded for the next run to remove.
  if (const std::string notice = plm::RunRecordNotice(); !notice.empty())
    AddLogLine(QString::fromStdString(notice), clLogGray);
  if (onDiskettes && !ReplaceOldPart()) return;
  if (!fullBackup_ && !OnDisketteDrive(target_) && !SetAsideChangedCipher()) return;
  try {
    count = zip_.Compress();
  } catch (...) {
    Main().CheckBrowseMode();
    throw;
  }
  Main().CheckBrowseMode();
  written_ = count > 0 && !state_.RunError && !zip_.Cancel();
  ReportPreviousArchive();

  // A run that missed a file keeps every older version: the newest may lack that file.
  TStoreTable& main = Main();
  if (fullBackup_ && written_ && !sourceFailed_ && main.AsInteger(fld::VersioningType) == 1 &&
      main.AsInteger(fld::VersioningDelOld) == 1) {
    DeleteOldVersions(main.AsString(fld::BackupFolder), setName_, main.AsInteger(fld::VersioningNoToKeep));
  }
}

// An incremental set whose encryption or password changed since its archive was written: the old
// archive is kept aside under the set's name with the date and time, and the run starts a new one,
// so that no archive holds entries under two passwords and each opens with its own. False (logged)
// when the old archive cannot be moved aside.
bool TBackupRun::SetAsideChangedCipher() {
  if (!QFileInfo(target_).isFile()) return true;
  if (TargetCipher() != TCipherMatch::Differs) return true;
  const QString aside = AsideName();
  if (!plm::RenameNoReplace(QFile::encodeName(target_).toStdString(),
                            QFile::encodeName(aside).toStdString())) {
    const QString why = errno == EEXIST ? QStringLiteral("a file of that name exists")
                                        : QString::fromLocal8Bit(std::strerror(errno));
    LogError(rcCipherChanged, QString::fromLatin1(kTextCipherChanged).arg(aside, why));
    return false;
  }
  AddLogLine(QStringLiteral("Password Changed : the archive of the old password is kept as %1").arg(aside),
             clLogBlue);
  return true;
}

// Whether the archive the run writes was written under the set's encryption and password. Its
// directory is read beside the window's thread: it holds an entry for each file of the set.
TCipherMatch TBackupRun::TargetCipher() {
  return Beside([archive = target_, encryption = EncryptionOfSet(), password = password_] {
    return MatchArchiveCipher(archive, encryption, password);
  });
}

// The set's EncryptionTypeID as the cipher check reads it: 0 none, 1 traditional, 2 WinZip AES.
int TBackupRun::EncryptionOfSet() {
  const int encryption = Main().AsInteger(fld::EncryptionTypeID);
  return encryption == 1 || encryption == 2 ? encryption : 0;
}

// The set's archives in its destination folder: its unversioned archive and its versions. A run
// never stores them, wherever its sources reach them.
std::vector<std::string> TBackupRun::SetArchives() const {
  const QString folder = QFileInfo(target_).absolutePath() + QLatin1Char('/');
  std::vector<std::string> archives{
      QFile::encodeName(folder + setName_ + QStringLiteral(".zip")).toStdString()};
  for (const TVersionFile& version : ListVersions(folder, setName_))
    archives.push_back(QFile::encodeName(folder + version.FileName).toStdString());
  return archives;
}

bool TBackupRun::OnDisketteDrive(const QString& path) const {
  return plm::TDiskManager().IsDisketteDrive(QFile::encodeName(path).toStdString());
}

bool TBackupRun::ReplaceOldPart() {
  QFile old(target_);
  if (!old.exists()) return true;
  // Only a ZIP part of the archive's name goes, and only when the user says so; anything else the
  // writer refuses as it finds it.
  if (!old.open(QIODevice::ReadOnly) || old.read(2) != QByteArrayLiteral("PK")) return true;
  old.close();
  const QDateTime written = QFileInfo(old).lastModified();
  if (!DiskPrompts || !DiskPrompts->AskReplaceDiskFile(target_, written)) {
    LogError(plm::E_USERCANCEL,
             QString::fromStdString(plm::LoadStr(plm::E_USERCANCEL)) + QStringLiteral(" : ") + target_);
    return false;
  }
  if (old.remove()) return true;
  LogError(plm::E_DELETE,
           QString::fromStdString(plm::LoadStr(plm::E_DELETE)) + QStringLiteral(" : ") + target_);
  return false;
}

void TBackupRun::DeleteOldVersions(const QString& folder, const QString& name, int keep) {
  AddLogLine(QStringLiteral(" "), clLogGray);
  AddLogLine(QStringLiteral("Searching For Files : %1").arg(folder + name + QStringLiteral("*.zip")),
             clLogGray);
  const std::vector<TVersionFile> versions = ListVersions(folder, name);
  const QStringList outdated = OutdatedVersions(versions, keep, QFileInfo(target_).fileName());
  if (outdated.isEmpty()) return;
  AddLogLine(QStringLiteral("  "), clLogGray);
  AddLogLine(QStringLiteral("Deleting Outdated Files ..."), clLogGray);
  for (const QString& file : outdated) {
    const QString path = QDir(folder).filePath(file);
    AddLogLine(QStringLiteral("Deleting : %1").arg(path), clLogGray);
    QFile::remove(path);
  }
}

TRunOutcome TBackupRun::FinishBackup(int count) {
  const bool failed = sourceFailed_ || (fullBackup_ ? (count <= 0 || state_.RunError) : state_.RunError);
  if (skipped_ > 0) AddLogLine(QStringLiteral("Items Skipped : %1").arg(skipped_), clLogGray);
  // The writer's last steps, the result's and the log's writes to disk each take a while on a large
  // run: the window turns between them.
  view_.UiTurn();
  WriteBackupResult(count, failed);
  view_.UiTurn();
  SaveSetLog();
  view_.UiTurn();
  return failed ? TRunOutcome::Failed : TRunOutcome::Done;
}

void TBackupRun::WriteBackupResult(int count, bool failed) {
  TStoreTable& main = Main();
  main.Edit();
  // The archive is in its folder: where the next runs look for it.
  if (!target_.isEmpty() && QFileInfo(target_).isFile()) {
    const QString folder = main.AsString(fld::BackupFolder);
    main.SetValue(fld::Config, WithDestinationRecord(main.AsString(fld::Config),
                                                     {folder, MountPointOf(folder), DriveIdentity(folder)}));
  }
  if (failed) {
    main.SetValue(fld::Status, QString::fromLatin1(kStatusBackupError));
    main.SetValue(fld::StatusID, int(ssError));
    main.Post();
    view_.SetStatusText(QString::fromLatin1(kBarBackupFailed));
    AddLogLine(QStringLiteral("  "), clLogRed);
    AddLogLine(QStringLiteral("%1 : WARNING ! BACKUP FAILED !").arg(NowText()), clLogRed);
    AddLogLine(QStringLiteral("Backup Set : %1").arg(setName_), clLogRed);
    AddLogLine(QStringLiteral("Total Files Backed Up : %1").arg(count), clLogRed);
    AddLogLine(QString::fromLatin1(kAsterisks), clLogRed);
  } else {
    main.SetValue(fld::LastBackUp, Now());
    main.SetValue(fld::Status, QString::fromLatin1(kStatusBackupDone).arg(count));
    main.SetValue(fld::StatusID, int(ssDone));
    view_.SetProgress(100, 100);
    view_.SetStatusText(QString::fromLatin1(kBarBackupComplete));
    AddLogLine(QStringLiteral("  "), clLogGray);
    AddLogLine(QStringLiteral("%1 : Completed Backup Operation").arg(NowText()), clLogBlue);
    AddLogLine(QStringLiteral("Saved To : %1").arg(target_), clLogBlue);
    AddLogLine(QStringLiteral("Total Files Backed Up : %1").arg(count), clLogBlue);
    AddLogLine(QString::fromLatin1(kAsterisks), clLogBlue);
  }
  dmodMain_.PostAll();
}

void TBackupRun::WipePassword() {
  password_.fill(QChar(u'\0'));
  password_.clear();
  zip_.SetPassword(std::string());
}
