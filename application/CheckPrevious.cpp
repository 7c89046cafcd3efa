/*
 * Keeps one running copy per program file and per database with a kernel file lock and local
 * sockets. The first copy clears any left-over socket file and listens; a later one, finding the
 * lock busy, shows the message and sends one "restore" line. A second server, in the abstract
 * namespace, opens once the data module has taken its database. Connections from other users are
 * dropped, and each "restore" line that is read emits ActivateRequested.
 */
#include "CheckPrevious.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <stdexcept>

#include "osEnvironment.h"
#include "uiMessageBox.h"

Q_LOGGING_CATEGORY(lcStartup, "quorvel.startup", QtWarningMsg)

namespace {

constexpr QByteArrayView kRestoreRequest = "restore\n";

// Whether the process at the other end of the connection is this user's.
bool PeerIsThisUser(const QLocalSocket& socket) {
  // SO_PEERCRED gives the credentials of the peer process; a failed call counts as another user,
  // so that connection is refused.
  struct ucred peer {};
  socklen_t size = sizeof peer;
  return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == geteuid();
}

}  // namespace

TCheckPrevious::TCheckPrevious(QObject* parent) : QObject(parent) {}

// The lock goes last: while it is held no new first copy can put its socket file in place, so this
// close cannot remove another copy's file.
TCheckPrevious::~TCheckPrevious() {
  if (databaseServer_) databaseServer_->close();
  if (server_) server_->close();  // also removes the socket file
  lock_.Release();
}

QString TCheckPrevious::RecordName(const QString& programPath) {
  // The first sixteen bytes of the SHA-256 digest, as 32 hex digits, so any path length gives a
  // name of 8 plus 32 characters.
  const QByteArray digest = QCryptographicHash::hash(programPath.toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("Quorvel-") + QString::fromLatin1(digest.toHex().left(32));
}

bool TCheckPrevious::CheckPreviousInstance(const QString& programPath) {
  std::string error;
  const std::string runtime = quorvel::os::UserRuntimeFolder(error);
  if (runtime.empty()) throw std::runtime_error("No private runtime folder: " + error);
  const QString base = QString::fromStdString(runtime) + '/' + RecordName(programPath);
  const QString socketPath = base + QStringLiteral(".socket");

  switch (lock_.TryLock((base + QStringLiteral(".lock")).toStdString(), true, error)) {
    case quorvel::os::TFileLock::TResult::Failed:
      throw std::runtime_error(error);
    case quorvel::os::TFileLock::TResult::Busy:
      RefuseSecondCopy(socketPath, false);
      return true;
    case quorvel::os::TFileLock::TResult::Acquired:
      break;
  }

  // First instance: a socket file left by a crashed one is replaced.
  QLocalServer::removeServer(socketPath);
  // A failed listen leaves server_ null: this copy runs on, but later starts get no answer and
  // give up after their retries.
  server_ = Listen(socketPath, false);
  if (server_) qCInfo(lcStartup) << "first instance, listening on" << socketPath;
  return false;
}

QString TCheckPrevious::DatabaseServerName(const QString& storeKey) {
  // The effective user ID keeps different users' abstract names apart; for example, user 1000 gets
  // "-1000-" before the key.
  return QStringLiteral("Quorvel-db-%1-%2").arg(geteuid()).arg(storeKey);
}

void TCheckPrevious::AnswerCopiesOnDatabase(const QString& storeKey) {
  if (storeKey.isEmpty()) return;
  databaseServer_ = Listen(DatabaseServerName(storeKey), true);
}

void TCheckPrevious::RefuseSecondCopyOnDatabase(const QString& storeKey) {
  RefuseSecondCopy(storeKey.isEmpty() ? QString() : DatabaseServerName(storeKey), true);
}

std::unique_ptr<QLocalServer> TCheckPrevious::Listen(const QString& serverName, bool abstract) {
  auto server = std::make_unique<QLocalServer>();
  // A named socket's file is limited to the user, but an abstract name has no file and so no
  // permissions, which is why peers are checked.
  server->setSocketOptions(abstract ? QLocalServer::AbstractNamespaceOption : QLocalServer::UserAccessOption);
  connect(server.get(), &QLocalServer::newConnection, this,
          [this, raw = server.get()] { OnNewConnection(raw); });
  if (!server->listen(serverName)) {
    qCWarning(lcStartup) << "cannot listen on" << serverName << ":" << server->errorString();
    return nullptr;
  }
  return server;
}

void TCheckPrevious::RefuseSecondCopy(const QString& serverName, bool abstract) {
  quorvel::ui::MessageDlg(QString::fromLatin1(kAlreadyRunningMessage),
                          quorvel::ui::TMsgDlgType::mtInformation, quorvel::ui::mbOK);
  if (!serverName.isEmpty()) AskFirstInstance(serverName, abstract);
}

void TCheckPrevious::AskFirstInstance(const QString& serverName, bool abstract) {
  // The first instance may still be starting; give it a few seconds to listen.
  for (int attempt = 0; attempt < 30; ++attempt) {
    QLocalSocket socket;
    if (abstract) socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(serverName);
    if (socket.waitForConnected(500)) {
      socket.write(kRestoreRequest.data(), kRestoreRequest.size());
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      return;
    }
    QThread::msleep(100);
  }
  qCWarning(lcStartup) << "the running instance did not answer on" << serverName;
}

void TCheckPrevious::OnNewConnection(QLocalServer* server) {
  while (QLocalSocket* socket = server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsThisUser(*socket)) {
      qCWarning(lcStartup) << "a request from another user is ignored";
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
    // The request may have arrived before the connection was taken.
    ReadRequest(socket);
  }
}

void TCheckPrevious::ReadRequest(QLocalSocket* socket) {
  // Only whole lines are read; a partial one stays buffered until more data raises readyRead
  // again, and lines other than "restore" are dropped.
  while (socket->canReadLine()) {
    if (socket->readLine().trimmed() == "restore") {
      qCInfo(lcStartup) << "another start asks to restore the window";
      emit ActivateRequested();
    }
  }
}
