#include "CheckPrevious.h"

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

}  // namespace

TCheckPrevious::TCheckPrevious(QObject* parent) : QObject(parent) {}

TCheckPrevious::~TCheckPrevious() {
  if (server_) server_->close();  // also removes the socket file
  lock_.Release();
}

QString TCheckPrevious::RecordName(const QString& programPath) {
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
      RefuseSecondCopy(socketPath);
      return true;
    case quorvel::os::TFileLock::TResult::Acquired:
      break;
  }

  // First instance: a socket file left by a crashed one is replaced.
  QLocalServer::removeServer(socketPath);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_.get(), &QLocalServer::newConnection, this, &TCheckPrevious::OnNewConnection);
  if (!server_->listen(socketPath)) {
    qCWarning(lcStartup) << "cannot listen on" << socketPath << ":" << server_->errorString();
    server_.reset();
  } else {
    qCInfo(lcStartup) << "first instance, listening on" << socketPath;
  }
  return false;
}

QString TCheckPrevious::ServerPath() const {
  return server_ ? server_->fullServerName() : QString();
}

void TCheckPrevious::RefuseSecondCopy(const QString& serverPath) {
  quorvel::ui::MessageDlg(QString::fromLatin1(kAlreadyRunningMessage),
                          quorvel::ui::TMsgDlgType::mtInformation, quorvel::ui::mbOK);
  if (!serverPath.isEmpty()) AskFirstInstance(serverPath);
}

void TCheckPrevious::AskFirstInstance(const QString& socketPath) {
  // The first instance may still be starting; give it a few seconds to listen.
  for (int attempt = 0; attempt < 30; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(500)) {
      socket.write(kRestoreRequest.data(), kRestoreRequest.size());
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      return;
    }
    QThread::msleep(100);
  }
  qCWarning(lcStartup) << "the running instance did not answer on" << socketPath;
}

void TCheckPrevious::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
    // The request may have arrived before the connection was taken.
    ReadRequest(socket);
  }
}

void TCheckPrevious::ReadRequest(QLocalSocket* socket) {
  while (socket->canReadLine()) {
    if (socket->readLine().trimmed() == "restore") {
      qCInfo(lcStartup) << "another start asks to restore the window";
      emit ActivateRequested();
    }
  }
}
