// The columns of the backup-set tables by name: the one place in the program that spells them.
// Code outside the store names a column through these constants (fld::Name) and reads and writes a
// whole set through TBackupSet (BackupSet.h).
#pragma once

#include <QString>

namespace fld {

// BackupSetMain.
inline const QString ID = QStringLiteral("ID");
// A Boolean, indexed with Name as BySelected; read only in TBackupSet.
inline const QString Selected = QStringLiteral("Selected");
inline const QString Name = QStringLiteral("Name");
inline const QString DestinationTypeID = QStringLiteral("DestinationTypeID");
inline const QString BackupFolder = QStringLiteral("BackupFolder");
inline const QString BackupTypeID = QStringLiteral("BackupTypeID");
inline const QString VersioningType = QStringLiteral("VersioningType");
inline const QString VersioningDelOld = QStringLiteral("VersioningDelOld");
// Read and written as a plain int, not an optional; a new set starts at 3.
inline const QString VersioningNoToKeep = QStringLiteral("VersioningNoToKeep");
inline const QString CompressionType = QStringLiteral("CompressionType");
inline const QString Remarks = QStringLiteral("Remarks");
// Log is TEXT and RLog is BLOB; TBackupSet neither reads nor writes them.
inline const QString Log = QStringLiteral("Log");
inline const QString RLog = QStringLiteral("RLog");
// Shown as "Last Backup Attempt" and indexed ByLastBackupDate; TBackupSet only reads it.
inline const QString LastBackUp = QStringLiteral("LastBackUp");
// The walk writes StatusID and Status together when it records a failed or interrupted run.
inline const QString StatusID = QStringLiteral("StatusID");
inline const QString Status = QStringLiteral("Status");
inline const QString StoreFolderOptionID = QStringLiteral("StoreFolderOptionID");
inline const QString EncryptionTypeID = QStringLiteral("EncryptionTypeID");
inline const QString EncryptionPassword = QStringLiteral("EncryptionPassword");
inline const QString SchdTypeID = QStringLiteral("SchdTypeID");
// The due moment that the walk compares with now, indexed ByNextBackupDate. It is not a TBackupSet
// field, so WriteBackupSet never puts it.
inline const QString SchdNextBackup = QStringLiteral("SchdNextBackup");
inline const QString SchdNextBackUpDate = QStringLiteral("SchdNextBackUpDate");
inline const QString SchdNextBackUpTime = QStringLiteral("SchdNextBackUpTime");
inline const QString SchdInterval = QStringLiteral("SchdInterval");
// A value above 28 means the last day of the month; a new set starts at 32.
inline const QString SchdDayOfMonth = QStringLiteral("SchdDayOfMonth");
// These seven must stay in Monday-to-Sunday order, since WeekdayColumns lists them by position.
inline const QString SchdIsMon = QStringLiteral("SchdIsMon");
inline const QString SchdIsTue = QStringLiteral("SchdIsTue");
inline const QString SchdIsWed = QStringLiteral("SchdIsWed");
inline const QString SchdIsThu = QStringLiteral("SchdIsThu");
inline const QString SchdIsFri = QStringLiteral("SchdIsFri");
inline const QString SchdIsSat = QStringLiteral("SchdIsSat");
inline const QString SchdIsSun = QStringLiteral("SchdIsSun");
inline const QString FTPHost = QStringLiteral("FTPHost");
// A new set starts with port 21, passive mode on and the proxy off, on port 21.
inline const QString FTPPort = QStringLiteral("FTPPort");
inline const QString FTPUserName = QStringLiteral("FTPUserName");
inline const QString FTPPassword = QStringLiteral("FTPPassword");
inline const QString FTPFolder = QStringLiteral("FTPFolder");
inline const QString FTPIsPassive = QStringLiteral("FTPIsPassive");
inline const QString FTPProxyEnabled = QStringLiteral("FTPProxyEnabled");
inline const QString FTPProxyHost = QStringLiteral("FTPProxyHost");
inline const QString FTPProxyPort = QStringLiteral("FTPProxyPort");
inline const QString FTPProxyUserName = QStringLiteral("FTPProxyUserName");
inline const QString FTPProxyPassword = QStringLiteral("FTPProxyPassword");
inline const QString FTPProxyTypeID = QStringLiteral("FTPProxyTypeID");
inline const QString Config = QStringLiteral("Config");
// The row identifier (INTEGER PRIMARY KEY). ID is only UNIQUE and is the set's number that other
// tables refer to.
inline const QString RecordID = QStringLiteral("RecordID");

// BackupSetDetail (its ID is the column of the same name above).
inline const QString MainID = QStringLiteral("MainID");
// Labelled "Files & Folders To Backup". Its rows belong to the set whose ID equals their MainID.
inline const QString FoldersToBackup = QStringLiteral("FoldersToBackup");
inline const QString OthersText = QStringLiteral("OthersText");
inline const QString OthersInt = QStringLiteral("OthersInt");

}  // namespace fld
