// Where a set's archive was last written: its destination folder and the mount point of the file
// system that held it, kept in the set's Config column. A set that wrote its archive into a folder
// neither makes that folder anew nor writes there on the file system its drive was mounted on: the
// drive is most likely not connected, and an archive made on the disk beneath would be lost with
// no word. A folder that lies on another mounted drive now (a new disk mounted there, also on the
// mount point of the old one, a link pointed at a new drive) is the user's choice, and is written to.
#pragma once

#include <QString>

struct TDestinationRecord {
  QString Folder;  // the destination folder as the set names it
  QString Mount;   // the mount point of its file system then
  QString Drive;   // which file system that was (DriveIdentity); empty in a record of an earlier version
};

// The record in a Config text (empty parts when there is none).
TDestinationRecord ReadDestinationRecord(const QString& config);
// The Config text with the record set to these values (other lines of the text stay).
QString WithDestinationRecord(const QString& config, const TDestinationRecord& record);
// The mount point of the file system that holds an existing folder (links resolved); empty when
// the folder cannot be looked at.
QString MountPointOf(const QString& folder);

// Which file system holds an existing folder: its UUID where the system lists one for its device,
// else the identity the file system gives itself; empty when the folder cannot be looked at. A new
// drive mounted where the old one was has another.
QString DriveIdentity(const QString& folder);

// The folder as the record compares it: absolute, with "//", "." and ".." taken out and no "/" at
// its end ("/mnt/usb//Backups/" is "/mnt/usb/Backups"). Links are not resolved: a link is the
// user's name for a folder, which stays the set's folder wherever the link is pointed.
QString RecordedFolder(const QString& folder);

// What a run may do with its destination folder, by the record of the set's last archive.
enum class TDestinationCheck {
  Use,           // there, on the drive the set wrote to (or the set never wrote there)
  UseMoved,      // there, on another mounted drive than the set wrote to: used, and recorded anew
  Make,          // not there, and the set never wrote there: it is made
  NotConnected,  // not there though the set wrote there, or in the recorded mount point on the
                 // file system beneath it (no mount point any more): the drive is gone
};
TDestinationCheck CheckDestination(const QString& folder, const TDestinationRecord& last);
