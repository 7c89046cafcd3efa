// The previous archive of a backup run kept aside: after a password change of an incremental set,
// and after a full run that could not carry what it failed to read (the previous archive's
// directory could not be read, or it is under another password) or could not tell which of its
// entries are the copies of what it failed to read (their sources are not known: another tool
// rewrote them without their records, or the rows or the naming changed in that run). Aside archives
// carry the set's name with the date and time, so that Restore offers them beside the set's archive.
#include <QFile>
#include <QFileInfo>

#include "BackupRun.h"
#include "Versioning.h"
#include "writer/plmZip.h"

QString TBackupRun::AsideName() const {
  const QString folder = QFileInfo(target_).absolutePath() + QLatin1Char('/');
  return folder + NewVersionName(folder, setName_, Now()) + QStringLiteral(".zip");
}

void TBackupRun::ReportPreviousArchive() {
  if (zip_.OldArchiveKept) {
    const QString why = zip_.OldDirectoryUnread ? QStringLiteral("its directory could not be read")
                        : !zip_.KeepLastCopies
                            ? QStringLiteral("it was written under another password")
                            : QStringLiteral("the sources of some of its entries are not known");
    AddLogLine(QStringLiteral("The previous archive is kept as %1: %2, and it may hold the only copy of what "
                              "this run could not read")
                   .arg(QFile::decodeName(QByteArray::fromStdString(zip_.KeepUncarriedAs)), why),
               clLogRed);
  } else if (zip_.OldDirectoryUnread && written_) {
    AddLogLine(
        QStringLiteral("The previous archive could not be read (its directory is damaged): the archive "
                       "of this run replaces it"),
        clLogBlue);
  }
}
