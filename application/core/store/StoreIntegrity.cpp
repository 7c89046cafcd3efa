// The check of the database file at start-up: which damage is refused, and when the indexes may be
// rebuilt from the tables.
#include <QStringList>

#include "StoreDatabase.h"

bool TStoreDatabase::Passes(const char* check) {
  return QueryValue(QString::fromLatin1(check)).toString() == QLatin1String("ok");
}

TStoreDatabase::TIntegrity TStoreDatabase::CheckIntegrity() {
  // The whole check costs what the quick one does; the quick one, which leaves out only the
  // comparison of indexes with their tables, runs only to tell what kind of damage was found. The
  // whole check ends with an error, rather than a finding, where an index cell cannot be read.
  try {
    if (Passes("PRAGMA integrity_check(1)")) return TIntegrity::Sound;
  } catch (const EStoreError& e) {
    if ((e.Code() & 0xff) != SQLITE_CORRUPT) throw;
  }
  if (!Passes("PRAGMA quick_check(1)")) FailDamaged();
  // The tables' pages are sound and some index disagrees with its table. An index that holds a row
  // under other values than the row's own may be the sound copy of a changed row: that is refused.
  // What is left is wrong in the indexes' own entries.
  const std::vector<QVariantList> indexes = Query(QStringLiteral(
      "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY tbl_name, name"));
  for (const QVariantList& index : indexes) {
    bool otherValues = false;
    try {
      otherValues = HoldsRowsUnderOtherValues(index[0].toString(), index[1].toString());
    } catch (const EStoreError& e) {
      // An index whose cells cannot be read is damaged in itself.
      if ((e.Code() & 0xff) != SQLITE_CORRUPT) throw;
    }
    if (otherValues) FailDamaged();
  }
  return TIntegrity::IndexesDisagree;
}

bool TStoreDatabase::HoldsRowsUnderOtherValues(const QString& index, const QString& table) {
  // The index's own columns, in its order; an index on expressions, or a partial one, cannot be
  // compared column by column with its table: the file is not judged sound on a guess.
  QStringList same;
  for (const QVariantList& column :
       Query(QStringLiteral("SELECT name FROM pragma_index_info(?1) ORDER BY seqno"), {index})) {
    if (column[0].isNull()) return true;
    const QString name = QuoteName(column[0].toString());
    same.append(QStringLiteral("t.%1 IS i.%1").arg(name));
  }
  const QVariant partial =
      QueryValue(QStringLiteral("SELECT partial FROM pragma_index_list(?1) WHERE name = ?2"), {table, index});
  if (same.isEmpty() || partial.toLongLong() != 0) return true;
  // Read through the index alone (it holds every column asked for), each entry is compared with the
  // row it names, read from the table alone.
  const QString sql = QStringLiteral(
                          "SELECT count(*) FROM %1 AS i INDEXED BY %2 JOIN %1 AS t NOT INDEXED "
                          "ON t.rowid = i.rowid WHERE NOT (%3)")
                          .arg(QuoteName(table), QuoteName(index), same.join(QStringLiteral(" AND ")));
  return QueryValue(sql).toLongLong() > 0;
}

void TStoreDatabase::RebuildIndexes() {
  try {
    ExecuteScript("REINDEX");
  } catch (const EStoreError& e) {
    // A unique index that the tables' rows no longer fit: the damage is in a table.
    if ((e.Code() & 0xff) == SQLITE_CONSTRAINT) FailDamaged();
    throw;
  }
  if (!Passes("PRAGMA integrity_check(1)")) FailDamaged();
}
