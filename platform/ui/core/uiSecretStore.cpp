#include "uiSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace quorvel::ui {

namespace {

// What a wait for the store knows; shared with the answer, which may come after the wait gave up.
struct TPending {
  bool answered = false;
  bool abandoned = false;
  TSecretStore::TStatus status = TSecretStore::TStatus::Unavailable;
  QString secret;
  QString error;
  QEventLoop* loop = nullptr;
};

QString LockedText(std::chrono::milliseconds waited) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(waited).count();
  return QStringLiteral("the secret store is locked: its unlock prompt was not answered within %1 seconds")
      .arg(seconds);
}

}  // namespace

TSecretStore::TStatus TSecretStore::Read(const QString& key, QString& secret, QString& error) {
  return Ask(TRequest::Read, key, QString(), &secret, error);
}

TSecretStore::TStatus TSecretStore::Write(const QString& key, const QString& secret, QString& error) {
  return Ask(TRequest::Write, key, secret, nullptr, error);
}

TSecretStore::TStatus TSecretStore::Remove(const QString& key, QString& error) {
  const TStatus status = Ask(TRequest::Remove, key, QString(), nullptr, error);
  return status == TStatus::NotFound ? TStatus::Ok : status;
}

TSecretStore::TStatus TSecretStore::Ask(TRequest request, const QString& key, const QString& secret,
                                        QString* read, QString& error) {
  auto pending = std::make_shared<TPending>();
  Start(request, key, secret, [pending](TStatus status, const QString& answer, const QString& why) {
    if (pending->answered || pending->abandoned) return;
    pending->answered = true;
    pending->status = status;
    pending->secret = answer;
    pending->error = why;
    if (pending->loop) pending->loop->quit();
  });
  if (!pending->answered) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    pending->loop = &loop;
    limit.start(answerTime_);
    loop.exec();
    pending->loop = nullptr;
  }
  if (!pending->answered) {
    pending->abandoned = true;
    error = LockedText(answerTime_);
    return TStatus::Locked;
  }
  if (read && pending->status == TStatus::Ok) *read = pending->secret;
  pending->secret.fill(QChar(0));
  if (pending->status != TStatus::Ok && pending->status != TStatus::NotFound) error = pending->error;
  return pending->status;
}

// ---- QtKeychain ----

namespace {

// The Secret Service's default collection is locked. A read from a locked collection whose unlock
// prompt was dismissed answers "not found", like a key that holds nothing; this tells them apart.
bool DefaultCollectionLocked() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  call.setAutoStartService(false);  // asking starts no store that is not running
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

}  // namespace

void TKeychainSecretStore::Start(TRequest request, const QString& key, const QString& secret,
                                 TAnswer answer) {
  std::unique_ptr<QKeychain::Job> made;
  switch (request) {
    case TRequest::Read:
      made = std::make_unique<QKeychain::ReadPasswordJob>(service_);
      break;
    case TRequest::Write: {
      auto write = std::make_unique<QKeychain::WritePasswordJob>(service_);
      write->setTextData(secret);
      made = std::move(write);
      break;
    }
    case TRequest::Remove:
      made = std::make_unique<QKeychain::DeletePasswordJob>(service_);
      break;
  }
  made->setKey(key);
  made->setInsecureFallback(false);
  // The job deletes itself once it has finished, also when nobody waits for its answer any more.
  made->setAutoDelete(true);
  QKeychain::Job* job = made.release();
  QObject::connect(job, &QKeychain::Job::finished, job, [job, request, answer] {
    QString text;
    switch (job->error()) {
      case QKeychain::NoError:
        if (request == TRequest::Read) text = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
        answer(TStatus::Ok, text, QString());
        text.fill(QChar(0));
        return;
      case QKeychain::EntryNotFound:
        if (request == TRequest::Read && DefaultCollectionLocked()) {
          answer(TStatus::Locked, QString(), QStringLiteral("the secret store is locked"));
        } else {
          answer(TStatus::NotFound, QString(), QString());
        }
        return;
      case QKeychain::AccessDeniedByUser:
        answer(TStatus::Locked, QString(),
               QStringLiteral("the secret store is locked (%1)").arg(job->errorString()));
        return;
      case QKeychain::NoBackendAvailable:
        answer(TStatus::Unavailable, QString(),
               QStringLiteral("no secret store is running (%1)").arg(job->errorString()));
        return;
      default:
        text = job->errorString();
        answer(TStatus::Unavailable, QString(),
               text.isEmpty() ? QStringLiteral("the secret store did not answer") : text);
        return;
    }
  });
  job->start();
}

}  // namespace quorvel::ui
