// Many backup sets at once, for the tests of the window at scale: copies of one set written in one
// statement (a set posted one by one waits for the disk each time).
#pragma once

#include <QString>
#include <QStringList>

#include "SetsFixture.h"
#include "StoreDatabase.h"

// Adds `count` copies of the set `templateId`: IDs after it, names "Set 00001" and on (the
// template's own name sorts before them), last backup attempts spread over a month, statuses as
// the template's. The data module is closed meanwhile and opened again, on its first set.
inline void AddCopies(SetsFixture& sets, int templateId, int count) {
  const QString file = sets.dm->DatabaseFile();
  sets.dm.reset();
  {
    TStoreDatabase db;
    db.Open(file);
    QStringList columns;
    QStringList values;
    for (const TStoreDatabase::TColumnInfo& column : db.Columns("BackupSetMain")) {
      if (column.name == "RecordID") continue;
      const QString name = TStoreDatabase::QuoteName(column.name);
      columns << name;
      if (column.name == "ID") {
        values << name + " + k";
      } else if (column.name == "Name") {
        values << "printf('Set %05d', k)";
      } else if (column.name == "LastBackUp") {
        values << "printf('2026-01-%02d %02d:%02d:00.000', 1 + k % 28, k % 24, k % 60)";
      } else {
        values << name;
      }
    }
    // (Built without QString::arg, which would take the "%02d" of the patterns for its own.)
    db.Execute("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
               QString::number(count) + ") INSERT INTO BackupSetMain (" + columns.join(", ") + ") SELECT " +
               values.join(", ") + " FROM BackupSetMain, n WHERE ID = " + QString::number(templateId));
  }
  sets.Open();
}
