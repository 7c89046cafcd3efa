// An HTTP server of the test's own on 127.0.0.1 (a free port), served by the test's event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

// Answers each GET with the body registered for its path, 404 otherwise; one request per connection.
class LocalHttpServer {
 public:
  LocalHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(*socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  std::map<QByteArray, QByteArray> bodies;
  int requests = 0;

 private:
  void Answer(QTcpSocket& socket) {
    buffer_ += socket.readAll();
    if (!buffer_.contains("\r\n\r\n")) return;
    ++requests;
    const QByteArray path = buffer_.split(' ').value(1);
    buffer_.clear();
    const auto it = bodies.find(path);
    const QByteArray status = it == bodies.end() ? "404 Not Found" : "200 OK";
    const QByteArray body = it == bodies.end() ? QByteArray("missing") : it->second;
    socket.write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket.disconnectFromHost();
  }

  QTcpServer server_;
  QByteArray buffer_;
};
