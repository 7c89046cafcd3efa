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

QString LockedText(std::chrono::milliseconds waited) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(waited).count();
  return QStringLiteral("the secret store is locked: its unlock prompt was not answered within %1 seconds")
      .arg(seconds);
}

bool Made(TSecretStore::TStatus status, bool removal) {
  return status == TSecretStore::TStatus::Ok || (removal && status == TSecretStore::TStatus::NotFound);
}

}  // namespace

struct TSecretStore::TReply {
  TStatus status = TStatus::Unavailable;
  QString secret;
  QString error;
  // Nothing given up was unsettled as the answer came: a read's answer may be trusted.
  bool settled = true;
};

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
  if (!change) SendDueUndo(key);  // one that failed before is tried again ahead of the read

  auto wait = std::make_shared<TSecretWait>(answerTime_, noticeTime_, notice_);
  auto reply = std::make_shared<TReply>();
  if (request == TRequest::Write && !journal_->Reported(key)) {
    // What the write replaces is read first; the write goes only once that is known, in time.
    std::weak_ptr<TSecretJournal> journal = journal_;
    Start(TRequest::Read, key, QString(),
          TAnswer([this, journal, wait, reply, key, written = secret](
                      TStatus status, const QString& answer, const QString& why, bool noAnswer) mutable {
            if (journal.expired() || wait->End() != TEnd::Waiting) {
              written.fill(QChar(0));
              return;  // given up: the write is never sent
            }
            if (!noAnswer && (status == TStatus::Ok || status == TStatus::NotFound)) {
              journal.lock()->Sent(
                  key, status == TStatus::Ok ? TSecretJournal::TSecret(answer) : TSecretJournal::TSecret());
              Send(TRequest::Write, key, written, wait, reply);
            } else {
              *reply = TReply{status, QString(), why};
              wait->Answer();
            }
            written.fill(QChar(0));
          }));
  } else {
    if (change) journal_->Sent(key);
    Send(request, key, secret, wait, reply);
  }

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

void TSecretStore::Send(TRequest request, const QString& key, const QString& secret,
                        const std::shared_ptr<TSecretWait>& wait, const std::shared_ptr<TReply>& reply) {
  const bool change = request != TRequest::Read;
  // A change sent is given up with its wait; one never sent has nothing to give up.
  if (change) wait->OnGivenUp = [this, key](TEnd) { journal_->GivenUp(key); };
  const TSecretJournal::TChange kind =
      request == TRequest::Write ? TSecretJournal::TChange::Write : TSecretJournal::TChange::Remove;
  std::weak_ptr<TSecretJournal> journal = journal_;
  // The answer runs where the store calls it, also after this request has been given up; it
  // reaches the store only while the journal, which the store owns, is there.
  Start(request, key, secret,
        TAnswer([this, wait, reply, journal, key, change, kind, written = secret](
                    TStatus status, const QString& answer, const QString& why, bool noAnswer) mutable {
          const bool late = !wait->Answer();
          const auto alive = journal.lock();
          if (!late) *reply = TReply{status, answer, why, !alive || alive->Settled(key)};
          if (change && alive) {
            if (noAnswer) {
              alive->Unanswered(key, kind, late);
            } else {
              alive->Answered(key, kind, late, Made(status, kind == TSecretJournal::TChange::Remove),
                              written);
            }
            SendDueUndo(key);
          }
          written.fill(QChar(0));
        }));
}

void TSecretStore::SendDueUndo(const QString& key) {
  std::optional<TSecretJournal::TSecret> undo = journal_->TakeUndo(key);
  if (!undo) return;
  const bool writeBack = undo->has_value();
  std::weak_ptr<TSecretJournal> journal = journal_;
  Start(writeBack ? TRequest::Write : TRequest::Remove, key, undo->value_or(QString()),
        TAnswer([journal, key, writeBack](TStatus status, const QString&, const QString&, bool noAnswer) {
          // One that fails is tried again before the next read of the key.
          if (const auto alive = journal.lock()) {
            if (noAnswer) {
              alive->Unanswered(key, TSecretJournal::TChange::Undo, false);
            } else {
              alive->Answered(key, TSecretJournal::TChange::Undo, false, Made(status, !writeBack));
            }
          }
        }));
  if (writeBack) (*undo)->fill(QChar(0));
}

void TSecretStore::RemoveLater(const QString& key, std::function<void(bool removed)> done) {
  journal_->Sent(key);
  std::weak_ptr<TSecretJournal> journal = journal_;
  Start(TRequest::Remove, key, QString(),
        TAnswer([this, journal, key, done = std::move(done)](TStatus status, const QString&, const QString&,
                                                             bool noAnswer) {
          const auto alive = journal.lock();
          if (!alive) return;
          const bool removed = !noAnswer && Made(status, true);
          if (noAnswer) {
            alive->Unanswered(key, TSecretJournal::TChange::Remove, false);
          } else {
            alive->Answered(key, TSecretJournal::TChange::Remove, false, removed);
          }
          SendDueUndo(key);
          if (done) done(removed);
        }));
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

// The store's connection stopped waiting for its answer (the message bus's timeout, GLib's or
// Qt's words for it): the store is there, and may still carry the request out.
bool TimedOut(const QString& error) {
  for (const char* words : {"Timeout was reached", "timed out", "NoReply", "Did not receive a reply"}) {
    if (error.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
  }
  return false;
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
  QObject::connect(job, &QKeychain::Job::finished, job, [job, request, answer = std::move(answer)] {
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
        if (!text.isEmpty()) {
          answer(TStatus::Unavailable, QString(), text);
        } else if (TimedOut(job->errorString())) {
          // The store is there and did not answer: it may still carry the request out.
          answer.NoAnswer(
              QStringLiteral("the secret store did not answer in time (%1)").arg(job->errorString()));
        } else if (DefaultCollectionLocked()) {
          answer(TStatus::Locked, QString(),
                 QStringLiteral("the secret store is locked: its unlock prompt was dismissed"));
        } else {
          text = job->errorString();
          answer(TStatus::Unavailable, QString(),
                 text.isEmpty() ? QStringLiteral("the secret store did not answer") : text);
        }
        return;
    }
  });
  job->start();
}

}  // namespace quorvel::ui
