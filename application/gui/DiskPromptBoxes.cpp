/*
 * Answers the runs' questions about disks and archive parts by showing a message box over parent_
 * and turning the button pressed into a bool. The result is true only for OK or Yes, and false for
 * Cancel, No or any other way the box is closed. Each text is built with QString::arg, so the
 * numbered placeholders are filled in the order of the arg calls.
 */
#include "DiskPromptBoxes.h"

#include <QLocale>

#include "uiMessageBox.h"

using quorvel::ui::MessageDlg;
using quorvel::ui::TMsgDlgType;

// True only when the user has put the disk in and pressed OK; false means the caller stops the
// backup, as the text tells the user.
bool TDiskPromptBoxes::AskInsertDisk(const QString& archive, int disk) {
  const QString text = QStringLiteral(
                           "Insert disk %1 of the backup archive\n%2\ninto the drive, then click OK.\n\n"
                           "Cancel stops the backup.")
                           .arg(disk)
                           .arg(archive);
  return MessageDlg(text, TMsgDlgType::mtInformation, quorvel::ui::mbOK | quorvel::ui::mbCancel, parent_) ==
         quorvel::ui::mrOk;
}

// The earlier file's time is shown in the user's locale short format. Yes is the only answer that
// lets the backup overwrite the file on the disk.
bool TDiskPromptBoxes::AskReplaceDiskFile(const QString& archive, const QDateTime& fileDate) {
  const QString text = QStringLiteral(
                           "The disk in the drive already holds\n%1\nwritten on %2.\n\n"
                           "Replace it with this backup? No stops the backup and leaves the disk as it is.")
                           .arg(archive)
                           .arg(QLocale().toString(fileDate, QLocale::ShortFormat));
  return MessageDlg(text, TMsgDlgType::mtConfirmation, quorvel::ui::mbYes | quorvel::ui::mbNo, parent_) ==
         quorvel::ui::mrYes;
}

bool TDiskPromptBoxes::AskOldSetDisk(const QString& archive, int disk) {
  // kLastDisk is shown in words as the last disk; any other number is shown by value, so disk 3
  // reads "disk 3".
  const QString which =
      disk == kLastDisk ? QStringLiteral("the last disk") : QStringLiteral("disk %1").arg(disk);
  const QString text =
      QStringLiteral(
          "The backup adds to the archive on the disks. Insert %1 of the backup archive\n%2\n"
          "into the drive, then click OK.\n\nCancel stops the backup and leaves the disks as "
          "they are.")
          .arg(which)
          .arg(archive);
  return MessageDlg(text, TMsgDlgType::mtInformation, quorvel::ui::mbOK | quorvel::ui::mbCancel, parent_) ==
         quorvel::ui::mrOk;
}

bool TDiskPromptBoxes::AskRestoreDisk(const QString& archive, int disk) {
  const QString which =
      disk == kLastDisk ? QStringLiteral("the last disk") : QStringLiteral("disk %1").arg(disk);
  const QString text = QStringLiteral(
                           "Insert %1 of the backup archive\n%2\ninto the drive, then click OK.\n\n"
                           "Cancel stops the restore.")
                           .arg(which)
                           .arg(archive);
  return MessageDlg(text, TMsgDlgType::mtInformation, quorvel::ui::mbOK | quorvel::ui::mbCancel, parent_) ==
         quorvel::ui::mrOk;
}

// A warning rather than an information box, since a part is missing instead of a disk being asked
// for; OK means the user has put the part in place.
bool TDiskPromptBoxes::AskMissingPart(const QString& part) {
  const QString text = QStringLiteral(
                           "The part\n%1\nof the backup archive was not found.\n\n"
                           "Put it there, then click OK. Cancel stops the restore.")
                           .arg(part);
  return MessageDlg(text, TMsgDlgType::mtWarning, quorvel::ui::mbOK | quorvel::ui::mbCancel, parent_) ==
         quorvel::ui::mrOk;
}
