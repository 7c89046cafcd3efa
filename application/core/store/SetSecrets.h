// The archive passwords of the backup sets in the desktop's secret store, kept in step with the
// sets' rows.
//
// The database and the secret store never change in one transaction, and a store may carry out a
// change long after the program stopped waiting for it (an unlock prompt answered late, a store
// that its connection stopped waiting for), or after the program ended. So a set's password is never
// changed where the set's row finds it: a new password is written under a key of its own, and the
// set's row takes that key in the transaction that stores the row (table BackupSetSecret, the key
// in use); the key it had is removed afterwards. Before the write, the new key is recorded on disk
// as one to remove: should the row not be stored (the database held or full, the store failing,
// late or silent, Exit, a crash), the key is removed at the next resolution, and the set keeps the
// password it had. Whatever happens, the key a stored row names holds the password stored with it;
// keys that no row names are removed at the latest when the program next starts.
//
// A set stored before keys were recorded, and given no new password since, uses the key named after
// its ID alone.
#pragma once

#include <QString>
#include <memory>
#include <set>

#include "uiSecretStore.h"

class TStoreDatabase;

class TSetSecrets {
 public:
  using TStatus = quorvel::ui::TSecretStore::TStatus;

  TSetSecrets(TStoreDatabase& db, quorvel::ui::TSecretStore& store);
  ~TSetSecrets();
  TSetSecrets(const TSetSecrets&) = delete;
  TSetSecrets& operator=(const TSetSecrets&) = delete;

  // The database's name in the keys (the file's own name unless given).
  void SetDatabaseName(const QString& name) { databaseName_ = name; }
  // The password of a set as its stored row names it.
  TStatus Read(int setId, QString& password, QString& error);
  // Writes a new password of a set under a key of its own, recorded first as one to remove (a
  // database error is raised before anything is written). Returns the key's token for Commit, which
  // stays kept from removal until Release; empty when the store did not write it (status and error
  // say why).
  QString Prepare(int setId, const QString& password, TStatus& status, QString& error);
  // In the transaction that stores or deletes the set's row: the set's password is now the one
  // written under `token`, or none (an empty token); the key it had is to be removed.
  void Commit(int setId, const QString& token);
  // The row's post is over, stored or not: an uncommitted token is one to remove like any other.
  void Release(const QString& token) { preparing_.erase(token); }
  // Sends the removal of every key that no stored row names, without waiting; each is forgotten
  // once the store answers that it is gone.
  void Resolve();

 private:
  QString Key(int setId, const QString& token) const;

  TStoreDatabase& db_;
  QString databaseName_;
  quorvel::ui::TSecretStore& store_;
  std::set<QString> preparing_;  // tokens written or being written, not yet released
  std::set<QString> removing_;   // keys whose removal is under way
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
