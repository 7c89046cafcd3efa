// The backup-set tables: their creation script, the check of an existing database against it, and
// the codes and texts of the set's status.
#pragma once

class TStoreDatabase;

// Creates what is missing of the two tables and their indexes; safe to run on every start.
extern const char* const kBackupSetCreationScript;

// The schema version recorded in the database (PRAGMA user_version). A database without one was made
// before versions were recorded; its tables are checked like any other. Version 2 added the table of
// the sets' keys in the secret store (BackupSetSecret), which a database of an earlier version is given.
inline constexpr int kBackupSetSchemaVersion = 2;

// Makes the database ready for the backup-set tables. First checks, without changing anything, that
// every table and index of the creation script that the database already has holds the columns of the
// script (by name and declared type), that the database has every table of its version unless it holds
// nothing at all (a new file), and that the database is of no newer or unknown schema version; then, in
// one transaction, creates what is missing (tables only in a new file or where a later version added
// them; indexes in any) and records the schema version.
// When asked, the same transaction rebuilds every index from its table (RebuildIndexes of
// TStoreDatabase). A database that fails the check, or whose creation or rebuilding fails, is left as
// it was and EStoreError (kWrongSchema, or SQLite's code) is raised.
void PrepareBackupSetSchema(TStoreDatabase& db, bool rebuildIndexes = false);

// StatusID codes of a backup set, with the Status text written beside them.
enum TSetStatus : int {
  ssNotBackedUp = 0,
  ssError = 1,
  ssInProgress = 2,
  ssDone = 3,
};

inline constexpr const char* kStatusNotBackedUp = "Not Backed Up";
// Written at start-up into a set whose run ended with the process that ran it.
inline constexpr const char* kStatusInterrupted = "ERROR : Last Run Was Interrupted";
