#include "uiSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace quorvel::ui {

namespace {

// Runs a keychain job to its end and maps its outcome.
TSecretStore::TStatus RunJob(QKeychain::Job& job, QString& error) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  switch (job.error()) {
    case QKeychain::NoError:
      return TSecretStore::TStatus::Ok;
    case QKeychain::EntryNotFound:
      return TSecretStore::TStatus::NotFound;
    default:
      error = job.errorString();
      if (error.isEmpty()) error = QStringLiteral("the secret store did not answer");
      return TSecretStore::TStatus::Unavailable;
  }
}

}  // namespace

TSecretStore::TStatus TKeychainSecretStore::Read(const QString& key, QString& secret, QString& error) {
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(key);
  const TStatus status = RunJob(job, error);
  if (status == TStatus::Ok) secret = job.textData();
  return status;
}

TSecretStore::TStatus TKeychainSecretStore::Write(const QString& key, const QString& secret, QString& error) {
  QKeychain::WritePasswordJob job(service_);
  job.setKey(key);
  job.setTextData(secret);
  return RunJob(job, error);
}

TSecretStore::TStatus TKeychainSecretStore::Remove(const QString& key, QString& error) {
  QKeychain::DeletePasswordJob job(service_);
  job.setKey(key);
  const TStatus status = RunJob(job, error);
  return status == TStatus::NotFound ? TStatus::Ok : status;
}

}  // namespace quorvel::ui
