// An in-memory secret store for tests; `available = false` makes it behave like a desktop without
// a secret store.
#pragma once

#include <QString>
#include <map>

#include "uiSecretStore.h"

class FakeSecretStore : public quorvel::ui::TSecretStore {
 public:
  TStatus Read(const QString& key, QString& secret, QString& error) override {
    if (!available) return Unavailable(error);
    const auto it = secrets.find(key);
    if (it == secrets.end()) return TStatus::NotFound;
    secret = it->second;
    return TStatus::Ok;
  }
  TStatus Write(const QString& key, const QString& secret, QString& error) override {
    if (!available) return Unavailable(error);
    secrets[key] = secret;
    return TStatus::Ok;
  }
  TStatus Remove(const QString& key, QString& error) override {
    if (!available) return Unavailable(error);
    secrets.erase(key);
    return TStatus::Ok;
  }

  bool available = true;
  std::map<QString, QString> secrets;

 private:
  static TStatus Unavailable(QString& error) {
    error = QStringLiteral("no secret store");
    return TStatus::Unavailable;
  }
};
