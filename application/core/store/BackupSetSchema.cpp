#include "BackupSetSchema.h"

#include <QStringList>
#include <algorithm>

#include "StoreDatabase.h"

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

CREATE TABLE IF NOT EXISTS "BackupSetSecret" (
  "MainID" INTEGER,
  "Token" TEXT,
  "InUse" BOOLEAN
);
CREATE UNIQUE INDEX IF NOT EXISTS "BySecret" ON "BackupSetSecret" ("MainID", "Token");
)sql";

namespace {

// The schema version that first had the table; a database of an earlier version is given it.
int VersionOfTable(const QString& table) {
  return table.compare(QLatin1String("BackupSetSecret"), Qt::CaseInsensitive) == 0 ? 2 : 0;
}

// Tables and indexes of our own in the database, without SQLite's internal ones.
QStringList ObjectNames(TStoreDatabase& db, const char* type) {
  QStringList names;
  for (const QVariantList& row :
       db.Query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite^_%' "
                               "ESCAPE '^' ORDER BY name"),
                {QString::fromLatin1(type)})) {
    names.append(row[0].toString());
  }
  return names;
}

QString TableOfIndex(TStoreDatabase& db, const QString& index) {
  return db
      .QueryValue(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?1"),
                  {index})
      .toString();
}

// What keeps the database's table from serving as the script's table; empty when nothing does.
QStringList TableFaults(TStoreDatabase& db, TStoreDatabase& script, const QString& table) {
  const std::vector<TStoreDatabase::TColumnInfo> present = db.Columns(table);
  QStringList missing, retyped;
  for (const TStoreDatabase::TColumnInfo& wanted : script.Columns(table)) {
    auto found = std::find_if(present.begin(), present.end(), [&](const TStoreDatabase::TColumnInfo& column) {
      return column.name.compare(wanted.name, Qt::CaseInsensitive) == 0;
    });
    if (found == present.end())
      missing.append(wanted.name);
    else if (found->declaredType.compare(wanted.declaredType, Qt::CaseInsensitive) != 0)
      retyped.append(wanted.name);
  }
  QStringList faults;
  if (!missing.isEmpty()) {
    faults.append(QStringLiteral("table %1 has no column %2").arg(table, missing.join(QStringLiteral(", "))));
  }
  if (!retyped.isEmpty()) {
    faults.append(
        QStringLiteral("table %1 holds other types in %2").arg(table, retyped.join(QStringLiteral(", "))));
  }
  return faults;
}

}  // namespace

void PrepareBackupSetSchema(TStoreDatabase& db, bool rebuildIndexes) {
  TStoreDatabase script;
  script.OpenInMemory();
  script.ExecuteScript(kBackupSetCreationScript);

  TStoreTransaction transaction(db);
  const int version = db.UserVersion();
  if (version > kBackupSetSchemaVersion) {
    throw EStoreError(EStoreError::kWrongSchema,
                      QStringLiteral("The database %1 was made by a newer version of Quorvel (schema %2)")
                          .arg(db.FileName())
                          .arg(version));
  }
  // No version of the program records a negative number: the file was written by something else.
  if (version < 0) {
    throw EStoreError(EStoreError::kWrongSchema,
                      QStringLiteral("The database %1 was made by an unknown version of Quorvel (schema %2)")
                          .arg(db.FileName())
                          .arg(version));
  }
  QStringList faults;
  bool complete = true;
  const QStringList tables = ObjectNames(db, "table");
  // Every version made both tables at once: a table that is gone was lost with the sets it held.
  // Only a database with nothing in it is new.
  const bool empty = db.QueryValue(QStringLiteral("SELECT count(*) FROM sqlite_master")).toLongLong() == 0;
  for (const QString& table : ObjectNames(script, "table")) {
    if (!tables.contains(table, Qt::CaseInsensitive)) {
      if (!empty && VersionOfTable(table) <= version)
        faults.append(QStringLiteral("table %1 is missing").arg(table));
      complete = false;
    } else
      faults += TableFaults(db, script, table);
  }
  for (const QString& index : ObjectNames(script, "index")) {
    const QString table = TableOfIndex(script, index);
    if (TableOfIndex(db, index).isEmpty())
      complete = false;
    else if (TableOfIndex(db, index).compare(table, Qt::CaseInsensitive) != 0 ||
             db.IndexColumns(table, index) != script.IndexColumns(table, index)) {
      faults.append(QStringLiteral("index %1 is not on the columns %2 of table %3")
                        .arg(index, script.IndexColumns(table, index).join(QStringLiteral(", ")), table));
    }
  }
  if (!faults.isEmpty()) {
    throw EStoreError(EStoreError::kWrongSchema,
                      QStringLiteral("The database %1 cannot hold the backup sets: %2")
                          .arg(db.FileName(), faults.join(QStringLiteral("; "))));
  }
  if (complete && version == kBackupSetSchemaVersion && !rebuildIndexes) return;  // nothing changed
  db.ExecuteScript(kBackupSetCreationScript);
  db.SetUserVersion(kBackupSetSchemaVersion);
  if (rebuildIndexes) db.RebuildIndexes();
  transaction.Commit();
}
