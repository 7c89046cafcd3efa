// One running copy per program file. The first start of a program file takes a lock file and listens
// on a local socket, both in the user's private runtime folder and named after the program's full
// path; a later start of the same file finds the lock taken, says so, asks the first one over the
// socket to restore and raise its window, and ends. Copies in other folders have other names and run
// on their own, each on a database of its own: the data module refuses a second copy on one database
// the same way, and the copy that has the database answers on a socket named after the database
// file itself (in the abstract namespace, so that no file of it can be cleaned away), whatever its
// program file or runtime folder. The kernel drops the lock of a process that ends in any way, so a
// crashed copy never blocks the next start; its left-over socket file is replaced. Only requests of
// this user's processes are answered.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <memory>

#include "osFileLock.h"

class QLocalServer;
class QLocalSocket;

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

class TCheckPrevious : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kAlreadyRunningMessage =
      "Quorvel is already running. Click its Icon in the system tray";

  explicit TCheckPrevious(QObject* parent = nullptr);
  // Releases the record: the socket is closed and removed, the lock dropped.
  ~TCheckPrevious() override;

  // True when another copy of this program file runs: the message has been shown, that copy has been
  // asked to restore its window, and this process must end. False when this is the first copy; it
  // then answers later starts through ActivateRequested. Throws std::runtime_error when the record
  // cannot be made.
  bool CheckPreviousInstance(const QString& programPath);

  // Answers later copies that find the database with this key (TdmodMain::StoreKey) in use.
  void AnswerCopiesOnDatabase(const QString& storeKey);
  // Refuses this start as a second copy on a database that another copy has, as
  // CheckPreviousInstance does when it returns True: the message, then that copy is asked for its
  // window.
  void RefuseSecondCopyOnDatabase(const QString& storeKey);

  // The name of the record for a program file (a digest of its full path, so that any path fits).
  static QString RecordName(const QString& programPath);

 signals:
  // Another start of this program file asks for the window.
  void ActivateRequested();

 private:
  static QString DatabaseServerName(const QString& storeKey);
  void RefuseSecondCopy(const QString& serverName, bool abstract);
  void AskFirstInstance(const QString& serverName, bool abstract);
  std::unique_ptr<QLocalServer> Listen(const QString& serverName, bool abstract);
  void OnNewConnection(QLocalServer* server);
  void ReadRequest(QLocalSocket* socket);

  quorvel::os::TFileLock lock_;
  std::unique_ptr<QLocalServer> server_;
  std::unique_ptr<QLocalServer> databaseServer_;
};
