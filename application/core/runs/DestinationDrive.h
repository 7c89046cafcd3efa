// Where a set's archive was last written: its destination folder and the mount point of the file
// system that held it, kept in the set's Config column. A set that wrote its archive into a folder
// neither makes that folder anew nor writes there on another file system: the drive it wrote to is
// most likely not connected, and an archive made on the disk beneath would be lost with no word.
#pragma once

#include <QString>

struct TDestinationRecord {
  QString Folder;  // the destination folder as the set names it
  QString Mount;   // the mount point of its file system then
};

// The record in a Config text (empty parts when there is none).
TDestinationRecord ReadDestinationRecord(const QString& config);
// The Config text with the record set to these values (other lines of the text stay).
QString WithDestinationRecord(const QString& config, const TDestinationRecord& record);
// The mount point of the file system that holds an existing folder (links resolved); empty when
// the folder cannot be looked at.
QString MountPointOf(const QString& folder);
