#include "uiSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <memory>
#include <optional>

#include "uiSecretJournal.h"
#include "uiSecretWait.h"

namespace quorvel::ui {

namespace {

using TEnd = TSecretWait::TEnd;

// What a request learns from the store; shared with the answer, which may come after the wait.
struct TReply {
  TSecretStore::TStatus status = TSecretStore::TStatus::Unavailable;
  QString secret;
  QString error;
  // Nothing given up was unsettled as the answer came: a read's answer may be trusted.
  bool settled = true;
};

QString LockedText(std::chrono::milliseconds waited) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(waited).count();
  return QStringLiteral("the secret store is locked: its unlock prompt was not answered within %1 seconds")
      .arg(seconds);
}

}  // namespace

TSecretStore::TSecretStore() : journal_(std::make_shared<TSecretJournal>()) {}

TSecretStore::~TSecretStore() = default;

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

void TSecretStore::CancelWaits() {
  TSecretWait::CancelAll();
}

TSecretStore::TStatus TSecretStore::Ask(TRequest request, const QString& key, const QString& secret,
                                        QString* read, QString& error) {
  const bool change = request != TRequest::Read;
  if (change) {
    const bool followed = journal_->Follows(key);
    journal_->Sent(key);
    if (request == TRequest::Write && !followed) SendPreviousRead(key);
  } else {
    SendDueUndo(key);  // one that failed before is tried again ahead of the read
  }

  auto wait = std::make_shared<TSecretWait>(answerTime_, noticeTime_, notice_);
  auto reply = std::make_shared<TReply>();
  std::weak_ptr<TSecretJournal> journal = journal_;
  if (change) wait->OnGivenUp = [this, key](TEnd) { journal_->GivenUp(key); };
  const TSecretJournal::TChange kind =
      request == TRequest::Write ? TSecretJournal::TChange::Write : TSecretJournal::TChange::Remove;
  // The answer runs where the store calls it, also after this request has been given up; it
  // reaches the store only while the journal, which the store owns, is there.
  Start(request, key, secret,
        [this, wait, reply, journal, key, change, kind, written = secret](
            TStatus status, const QString& answer, const QString& why) mutable {
          const bool late = !wait->Answer();
          const auto alive = journal.lock();
          if (!late) *reply = TReply{status, answer, why, !alive || alive->Settled(key)};
          if (change && alive) {
            const bool made = status == TStatus::Ok ||
                              (kind == TSecretJournal::TChange::Remove && status == TStatus::NotFound);
            alive->Answered(key, kind, late, made, written);
            SendDueUndo(key);
          }
          written.fill(QChar(0));
        });

  const TEnd end = wait->Run();
  if (end == TEnd::TimedOut) {
    error = LockedText(answerTime_);
    return TStatus::Locked;
  }
  if (end == TEnd::Cancelled) {
    error = QStringLiteral("the wait for the secret store was cancelled");
    return TStatus::Cancelled;
  }
  const TStatus status = reply->status;
  if (!change && (status == TStatus::Ok || status == TStatus::NotFound) && !reply->settled) {
    // What the store holds may be a change the program gave up on and reported as not made.
    reply->secret.fill(QChar(0));
    error = QStringLiteral(
        "an earlier change of this password was given up, and the secret store has not yet undone it");
    return TStatus::Locked;
  }
  if (read && status == TStatus::Ok) *read = reply->secret;
  reply->secret.fill(QChar(0));
  if (status != TStatus::Ok && status != TStatus::NotFound) error = reply->error;
  return status;
}

void TSecretStore::SendPreviousRead(const QString& key) {
  std::weak_ptr<TSecretJournal> journal = journal_;
  Start(TRequest::Read, key, QString(),
        [journal, key](TStatus status, const QString& answer, const QString&) {
          const auto alive = journal.lock();
          if (!alive) return;
          if (status == TStatus::Ok) {
            alive->Previous(key, TSecretJournal::TSecret(answer));
          } else if (status == TStatus::NotFound) {
            alive->Previous(key, TSecretJournal::TSecret());
          } else {
            alive->Previous(key, std::nullopt);
          }
        });
}

void TSecretStore::SendDueUndo(const QString& key) {
  std::optional<TSecretJournal::TSecret> undo = journal_->TakeUndo(key);
  if (!undo) return;
  const bool writeBack = undo->has_value();
  std::weak_ptr<TSecretJournal> journal = journal_;
  Start(writeBack ? TRequest::Write : TRequest::Remove, key, undo->value_or(QString()),
        [journal, key, writeBack](TStatus status, const QString&, const QString&) {
          // One that fails is tried again before the next read of the key.
          if (const auto alive = journal.lock()) {
            alive->Answered(key, TSecretJournal::TChange::Undo, false,
                            status == TStatus::Ok || (!writeBack && status == TStatus::NotFound));
          }
        });
  if (writeBack) (*undo)->fill(QChar(0));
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

// Why no secret store could answer a request that failed, in words; empty when the session has one
// running, or (unless the request asked the bus for it, `asked`) one it starts on demand. The
// store's own text quotes the message bus ("Could not connect: ...", "Error calling
// StartServiceByName ..."), which tells a user nothing. A store that the session starts on demand,
// asked for and still not running after the failed request, did not start.
QString MissingStore(bool asked) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return QStringLiteral("no secret store is running: the desktop session has no message bus (D-Bus)");
  }
  const QDBusConnectionInterface* names = bus.interface();
  if (!names) return {};
  const QStringList startable = names->activatableServiceNames().value();
  QString notStarted;
  for (const char* name :
       {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5", "org.kde.kwalletd"}) {
    const QString service = QLatin1String(name);
    if (names->isServiceRegistered(service).value()) return {};
    if (notStarted.isEmpty() && startable.contains(service)) notStarted = service;
  }
  if (notStarted.isEmpty()) {
    return QStringLiteral(
        "no secret store is running: neither a Secret Service (such as GNOME Keyring) nor KWallet is on "
        "the desktop session's message bus");
  }
  if (!asked) return {};
  return QStringLiteral(
             "no secret store is running: the desktop session's secret store (%1) could not be started")
      .arg(notStarted);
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
        text = MissingStore(false);
        answer(TStatus::Unavailable, QString(),
               text.isEmpty() ? QStringLiteral("no secret store is running") : text);
        return;
      default:
        text = MissingStore(true);
        if (text.isEmpty()) text = job->errorString();
        answer(TStatus::Unavailable, QString(),
               text.isEmpty() ? QStringLiteral("the secret store did not answer") : text);
        return;
    }
  });
  job->start();
}

}  // namespace quorvel::ui
