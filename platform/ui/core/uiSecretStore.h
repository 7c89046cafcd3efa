// Secrets (archive passwords) at rest: the desktop's secret store behind a small interface, so that
// tests can put an in-memory store in its place.
#pragma once

#include <QString>
#include <utility>

namespace quorvel::ui {

class TSecretStore {
 public:
  enum class TStatus {
    Ok,
    NotFound,     // the store answered: no secret under that key
    Unavailable,  // no store answered, or it refused; `error` says why (never holds the secret)
  };

  virtual ~TSecretStore() = default;
  virtual TStatus Read(const QString& key, QString& secret, QString& error) = 0;
  virtual TStatus Write(const QString& key, const QString& secret, QString& error) = 0;
  // Removing a key that holds nothing is Ok.
  virtual TStatus Remove(const QString& key, QString& error) = 0;
};

// The desktop's secret store (Secret Service or KWallet) through QtKeychain. Each call waits for
// the store's answer in a local event loop; no fallback to a plain file is ever used.
class TKeychainSecretStore : public TSecretStore {
 public:
  explicit TKeychainSecretStore(QString service) : service_(std::move(service)) {}
  TStatus Read(const QString& key, QString& secret, QString& error) override;
  TStatus Write(const QString& key, const QString& secret, QString& error) override;
  TStatus Remove(const QString& key, QString& error) override;

 private:
  QString service_;
};

}  // namespace quorvel::ui
