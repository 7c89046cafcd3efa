/*
 * Keeps each backup set's password in the secret store under a key naming the database, the set
 * and a random token, while table BackupSetSecret records the token a set's row uses (InUse = 1)
 * and the keys to remove (InUse = 0). Prepare records a token as unused and then writes the
 * password; Commit, inside the row's transaction, marks the old key for removal and the new one in
 * use; Resolve asks the store to remove each unused key and deletes its row once the store
 * confirms.
 */
#include "SetSecrets.h"

#include <QRandomGenerator>
#include <QVariant>

#include "StoreDatabase.h"

using quorvel::ui::TSecretStore;

TSetSecrets::TSetSecrets(TStoreDatabase& db, TSecretStore& store) : db_(db), store_(store) {}

TSetSecrets::~TSetSecrets() = default;

// Joins the name, the set's ID and the token with '#': database name "sets", set 7 and token "ff"
// give "sets#7#ff"; an empty token gives "sets#7", the key named after the ID alone.
QString TSetSecrets::Key(int setId, const QString& token) const {
  const QString key =
      QStringLiteral("%1#%2").arg(databaseName_.isEmpty() ? db_.FileName() : databaseName_).arg(setId);
  return token.isEmpty() ? key : key + '#' + token;
}

// With no row in use the value is null and its text empty, so the key falls back to the one named
// after the ID alone.
TSetSecrets::TStatus TSetSecrets::Read(int setId, QString& password, QString& error) {
  const QString token = db_.QueryValue(QStringLiteral("SELECT \"Token\" FROM \"BackupSetSecret\" "
                                                      "WHERE \"MainID\" = ?1 AND \"InUse\" = 1"),
                                       {setId})
                            .toString();
  return store_.Read(Key(setId, token), password, error);
}

QString TSetSecrets::Prepare(int setId, const QString& password, TStatus& status, QString& error) {
  QString token;
  do {
    // A 64-bit random number in hexadecimal, 255 giving "ff"; drawn again while a token still
    // being prepared has it.
    token = QString::number(QRandomGenerator::system()->generate64(), 16);
  } while (preparing_.count(token));
  // On disk before the store hears of it: a key written and never taken by the row is found again.
  db_.Execute(QStringLiteral("INSERT INTO \"BackupSetSecret\" (\"MainID\", \"Token\", \"InUse\") "
                             "VALUES (?1, ?2, 0)"),
              {setId, token});
  preparing_.insert(token);
  status = store_.Write(Key(setId, token), password, error);
  if (status == TStatus::Ok) return token;
  // The token's row stays unused, so the following Resolve sends the removal of whatever the store
  // may still write late.
  preparing_.erase(token);
  Resolve();
  return {};
}

void TSetSecrets::Commit(int setId, const QString& token) {
  // Read before the update below clears it: whether the set named any key decides whether its key
  // named after the ID alone must be marked for removal.
  const bool keyed = db_.QueryValue(QStringLiteral("SELECT count(*) FROM \"BackupSetSecret\" "
                                                   "WHERE \"MainID\" = ?1 AND \"InUse\" = 1"),
                                    {setId})
                         .toLongLong() > 0;
  db_.Execute(
      QStringLiteral("UPDATE \"BackupSetSecret\" SET \"InUse\" = 0 WHERE \"MainID\" = ?1 AND \"InUse\" = 1"),
      {setId});
  // A set that named no key used the one named after its ID alone.
  if (!keyed) {
    db_.Execute(QStringLiteral("INSERT OR IGNORE INTO \"BackupSetSecret\" (\"MainID\", \"Token\", \"InUse\") "
                               "VALUES (?1, '', 0)"),
                {setId});
  }
  // With an empty token the set keeps no key in use; the old one is only marked for removal.
  if (token.isEmpty()) return;
  const int taken = db_.Execute(QStringLiteral("UPDATE \"BackupSetSecret\" SET \"InUse\" = 1 "
                                               "WHERE \"MainID\" = ?1 AND \"Token\" = ?2 AND \"InUse\" = 0"),
                                {setId, token});
  // Zero rows means the token's row is gone or already in use; the throw fails the surrounding
  // transaction.
  if (taken != 1) {
    throw EStoreError(EStoreError::kRowNotFound,
                      QStringLiteral("The record of the backup set's new password is gone"));
  }
}

void TSetSecrets::Resolve() {
  std::vector<QVariantList> unused;
  try {
    if (!db_.Connected()) return;
    unused = db_.Query(
        QStringLiteral("SELECT \"MainID\", \"Token\" FROM \"BackupSetSecret\" WHERE \"InUse\" = 0"));
  } catch (const EDatabaseError&) {
    return;  // tried again at the next resolution
  }
  // The store may answer after this object is destroyed; the weak copy then expires with alive_,
  // and the callback touches nothing.
  std::weak_ptr<bool> alive = alive_;
  for (const QVariantList& row : unused) {
    const int setId = row[0].toInt();
    const QString token = row[1].toString();
    const QString key = Key(setId, token);
    // Tokens still between Prepare and Release are skipped, and a key whose removal is already
    // under way is not sent twice.
    if (preparing_.count(token) || !removing_.insert(key).second) continue;
    store_.RemoveLater(key, [this, alive, key, setId, token](bool removed) {
      if (alive.expired()) return;
      removing_.erase(key);
      if (!removed) return;
      try {
        db_.Execute(QStringLiteral("DELETE FROM \"BackupSetSecret\" WHERE \"MainID\" = ?1 AND \"Token\" = ?2 "
                                   "AND \"InUse\" = 0"),
                    {setId, token});
      } catch (const EDatabaseError&) {
        // Removed again, harmlessly, at the next resolution.
      }
    });
  }
}
