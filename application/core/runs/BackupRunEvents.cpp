// The writer's events during a backup run: per-file lines, progress with Abort, the questions it
// asks, and its errors, which fail the run.
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "BackupRun.h"
#include "BackupSetColumns.h"
#include "RunCodes.h"
#include "UdmodMain.h"
#include "writer/plmZip.h"

using namespace plm;

namespace {

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

void TBackupRun::AttachHandlers() {
  zip_.UiTurn = [this] { view_.UiTurn(); };
  zip_.OnBegin = [this](TObject*, const std::string& fileName, int, bool&) {
    fileBar_ = 0;
    AddLogLine(QStringLiteral("Adding : %1").arg(Text(fileName)), clLogGray);
  };
  zip_.OnReplaceFile = [this](TObject*, const std::string&, const std::string& newFileName, TDateTime,
                              TDateTime, int64_t, int64_t, int, int, bool& replace) {
    AddLogLine(QStringLiteral("Replacing : %1").arg(Text(newFileName)), clLogGray);
    replace = true;
  };
  zip_.OnDeleteFile = [this](TObject*, const std::string& fileName, int, int) {
    AddLogLine(QStringLiteral("Deleting : %1").arg(Text(fileName)), clLogGray);
  };
  zip_.OnTmpFileMoveBegin = [this](TObject*, const std::string&, const std::string& tempFileName, bool&) {
    AddLogLine(QStringLiteral("Moving Temp File : %1").arg(Text(tempFileName)), clLogGray);
  };
  zip_.OnTmpFileMoveEnd = [this](TObject*) {
    AddLogLine(QStringLiteral("Moving Temp File Complete"), clLogGray);
  };
  zip_.OnProgress = [this](TObject*, uint8_t byFile, uint8_t byArchive) { ProgressStep(byFile, byArchive); };
  zip_.OnTmpFileProgress = [this](TObject*, uint8_t byFile, uint8_t byArchive) {
    ProgressStep(byFile, byArchive);
  };
  // A folder the writer may not write to: logged, and the run cancelled (Cancel is the writer's own
  // flag), so that the writer neither asks again nor falls back to another folder.
  zip_.OnLimitedUser = [this](TObject*, const std::string&, std::string&, bool& cancel) {
    LogError(rcNoPermission, QString::fromLatin1(kTextNoPermission));
    cancel = true;
  };
  zip_.OnDiskInDrvErr = [this](TObject*, bool&) {
    LogError(rcDriveError, QString::fromLatin1(kTextDriveError));
  };
  zip_.OnDiskWriteProtectErr = [this](TObject*, bool&) {
    LogError(rcDriveError, QString::fromLatin1(kTextDriveError));
  };
  zip_.OnError = [this](TObject*, const std::string& fileName, const std::string& extendedMsg,
                        const std::string&, int code) { ZipEngineError(fileName, extendedMsg, code); };
  zip_.OnSkipSource = [this](TObject*, const std::string& path, TScanSkip why, const std::string& detail) {
    ZipEngineSkipSource(path, why, detail);
  };
  zip_.OnNameTaken = [this](TObject*, const std::string& path, const std::string& taken,
                            const std::string& stored) {
    AddLogLine(QStringLiteral("Renamed : %1 is stored as %2 (%3 belongs to another source)")
                   .arg(QFile::decodeName(path.c_str()), Text(stored), Text(taken)),
               clLogGray);
  };
  zip_.OnCreateDirectory = [](TObject*, const std::string&, bool) {};
  zip_.OnInsertDisk = [this](TObject* sender, const std::string& volumeName, bool& cancel) {
    ZipEngineInsertDisk(sender, volumeName, cancel);
  };
  zip_.OnGetZipLastDisk = [this](TObject*, bool& cancel) {
    ZipEngineOldSetDisk(IDiskPrompts::kLastDisk, cancel);
  };
  zip_.OnGetZipFirstDisk = [this](TObject*, bool& cancel) { ZipEngineOldSetDisk(1, cancel); };
  zip_.OnGetZipNextDisk = [this](TObject*, const std::string& volumeName, bool& cancel) {
    bool ok = false;
    const int disk = QString::fromStdString(volumeName).toInt(&ok);
    if (ok) {
      ZipEngineOldSetDisk(disk, cancel);
    } else {
      cancel = true;
    }
  };
  zip_.OnDiskSpanFileExists = [this](TObject*, const std::string& fileName, TDateTime fileDate,
                                     TOverwriteMode& overwriteMode) {
    ZipEngineDiskSpanFileExists(fileName, fileDate, overwriteMode);
  };
}

void TBackupRun::ProgressStep(uint8_t byFile, uint8_t byArchive) {
  if (state_.Abort) {
    LogAbort();
    zip_.SetCancel(true);
  }
  // A file may be read more than once (its CRC first, a second pass stored) and the writer's threads
  // report in turns: the bars only move forward, the file's within the file, the run's within the run.
  fileBar_ = std::max<int>(fileBar_, byFile);
  runBar_ = std::max<int>(runBar_, byArchive);
  view_.SetProgress(fileBar_, runBar_);
  view_.SetTrayHint(QStringLiteral("%1 : %2 % complete").arg(setName_).arg(runBar_));
  view_.UiTurn();
}

// A source the writer left out. A link to a folder, a broken link and a special file are left out
// by design: a gray line each, and the run still succeeds. A file that could not be read is a red
// line with its reason: the run goes on with the others and the archive is put in place, but the
// set's outcome is a failure, so that the user hears of it.
void TBackupRun::ZipEngineSkipSource(const std::string& path, TScanSkip why, const std::string& detail) {
  const QString name = QFile::decodeName(path.c_str());
  if (!IsSkipFailure(why)) {
    ++skipped_;
    QString reason;
    switch (why) {
      case TScanSkip::FolderLink:
        reason = QStringLiteral("a link to a folder, not followed");
        break;
      case TScanSkip::BrokenLink:
        reason = QStringLiteral("a link that leads nowhere: ") + Text(detail);
        break;
      case TScanSkip::FolderLoop:
        reason = QStringLiteral("a folder that holds itself, walked once");
        break;
      default:
        reason = Text(detail);
        break;
    }
    AddLogLine(QStringLiteral("Skipped : %1 (%2)").arg(name, reason), clLogGray);
    return;
  }
  const int code = SkipErrorCode(why);
  QString text = Text(LoadStr(code)) + QStringLiteral(" : ") + name;
  if (!detail.empty()) text += QStringLiteral(" (") + Text(detail) + QLatin1Char(')');
  // The run's outcome is decided by sourceFailed_; RunError stays for what ends the run.
  const bool runError = state_.RunError;
  LogError(code, text);
  state_.RunError = runError;
  sourceFailed_ = true;
}

// Every other error the writer reports fails the run and stops it, so that the archive stays as it
// was; "Nothing to do" is an incremental run that found nothing new. A cancel that follows a
// logged cause (Abort, an error) is not logged again.
void TBackupRun::ZipEngineError(const std::string& fileName, const std::string& extendedMsg, int code) {
  if (code == E_NOTHINGTODO || code == E_NOTHINGTODO_NOARCHIVE) return;
  if (code == E_WRITELABEL) {
    // A disk whose label could not be set (the drive layer may not change labels): the archive on
    // it is whole, and a restore tells the disks apart by what they hold. Noted, not a failure.
    AddLogLine(QStringLiteral("%1 : %2 (%3)").arg(Text(LoadStr(code)), Text(fileName), Text(extendedMsg)),
               clLogGray);
    return;
  }
  if (code == E_USERCANCEL && state_.RunError) return;
  QString text = Text(LoadStr(code));
  if (text.isEmpty()) text = QStringLiteral("Engine error");
  if (!fileName.empty()) text += QStringLiteral(" : ") + Text(fileName);
  if (!extendedMsg.empty()) {
    QString extended = Text(extendedMsg);
    if (!password_.isEmpty()) extended.replace(password_, QStringLiteral("********"));
    text += QStringLiteral(" (") + extended + QLatin1Char(')');
  }
  LogError(code, text);
  if (!zip_.Cancel()) zip_.SetCancel(true);
}

void TBackupRun::ZipEngineInsertDisk(TObject*, const std::string& volumeName, bool& cancel) {
  const QString folder = Main().AsString(fld::BackupFolder);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    LogError(rcNoMedia, QString::fromLatin1(kTextNoMedia) + folder);
    cancel = true;
    return;
  }
  bool ok = false;
  const int disk = QString::fromStdString(volumeName).toInt(&ok);
  cancel =
      !(ok && DiskPrompts && DiskPrompts->AskInsertDisk(QFile::decodeName(zip_.ArchiveFile().c_str()), disk));
}

// Cancel is preset True: a question nobody answers ends the run with the disks as they were.
void TBackupRun::ZipEngineOldSetDisk(int disk, bool& cancel) {
  cancel = !(DiskPrompts && DiskPrompts->AskOldSetDisk(QFile::decodeName(zip_.ArchiveFile().c_str()), disk));
}

void TBackupRun::ZipEngineDiskSpanFileExists(const std::string& fileName, TDateTime fileDate,
                                             TOverwriteMode& overwriteMode) {
  const QDateTime written = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(fileDate.Milliseconds());
  const bool replace =
      DiskPrompts && DiskPrompts->AskReplaceDiskFile(QFile::decodeName(fileName.c_str()), written);
  overwriteMode = replace ? omOverwrite : omSkip;
}
