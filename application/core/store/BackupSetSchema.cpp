#include "BackupSetSchema.h"

// Column types by meaning: text columns (also the long ones) are TEXT-affine so that a value is kept
// exactly as written; IDs and codes are INTEGER; Booleans are 0/1; dates and times are text that
// sorts in time order. BackupSetMain's rows are identified by RecordID (the row identifier);
// BackupSetDetail's ID numbers itself and never reuses a number, so a set's rows keep their order.
const char* const kBackupSetCreationScript = R"sql(
CREATE TABLE IF NOT EXISTS "BackupSetDetail" (
  "MainID" INTEGER,
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "FoldersToBackup" VARCHAR(500),
  "OthersText" VARCHAR(200),
  "OthersInt" INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS "ByMainID" ON "BackupSetDetail" ("MainID", "ID");

CREATE TABLE IF NOT EXISTS "BackupSetMain" (
  "ID" INTEGER UNIQUE,
  "Selected" BOOLEAN,
  "Name" VARCHAR(100),
  "DestinationTypeID" SMALLINT,
  "BackupFolder" VARCHAR(500),
  "BackupTypeID" SMALLINT,
  "VersioningType" SMALLINT,
  "VersioningDelOld" SMALLINT,
  "VersioningNoToKeep" INTEGER,
  "CompressionType" SMALLINT,
  "Remarks" TEXT,
  "Log" TEXT,
  "RLog" BLOB,
  "LastBackUp" TIMESTAMP,
  "StatusID" SMALLINT,
  "Status" VARCHAR(40),
  "StoreFolderOptionID" SMALLINT,
  "EncryptionTypeID" SMALLINT,
  "EncryptionPassword" VARCHAR(30),
  "SchdTypeID" INTEGER,
  "SchdNextBackup" TIMESTAMP,
  "SchdNextBackUpDate" DATE,
  "SchdNextBackUpTime" TIME,
  "SchdInterval" INTEGER,
  "SchdDayOfMonth" INTEGER,
  "SchdIsMon" BOOLEAN,
  "SchdIsTue" BOOLEAN,
  "SchdIsWed" BOOLEAN,
  "SchdIsThu" BOOLEAN,
  "SchdIsFri" BOOLEAN,
  "SchdIsSat" BOOLEAN,
  "SchdIsSun" BOOLEAN,
  "FTPHost" VARCHAR(256),
  "FTPPort" INTEGER,
  "FTPUserName" VARCHAR(100),
  "FTPPassword" VARCHAR(50),
  "FTPFolder" VARCHAR(256),
  "FTPIsPassive" BOOLEAN,
  "FTPProxyEnabled" BOOLEAN,
  "FTPProxyHost" VARCHAR(256),
  "FTPProxyPort" INTEGER,
  "FTPProxyUserName" VARCHAR(100),
  "FTPProxyPassword" VARCHAR(50),
  "FTPProxyTypeID" INTEGER,
  "Config" TEXT,
  "RecordID" INTEGER PRIMARY KEY
);
CREATE INDEX IF NOT EXISTS "BySelected" ON "BackupSetMain" ("Selected", "Name");
CREATE INDEX IF NOT EXISTS "ByName" ON "BackupSetMain" ("Name");
CREATE INDEX IF NOT EXISTS "ByBackupFolder" ON "BackupSetMain" ("BackupFolder", "Name");
CREATE INDEX IF NOT EXISTS "ByLastBackupDate" ON "BackupSetMain" ("LastBackUp");
CREATE INDEX IF NOT EXISTS "ByStatusID" ON "BackupSetMain" ("StatusID", "Name");
CREATE INDEX IF NOT EXISTS "ByStatus" ON "BackupSetMain" ("Status", "Name");
CREATE INDEX IF NOT EXISTS "ByNextBackupDate" ON "BackupSetMain" ("SchdNextBackup");
)sql";
