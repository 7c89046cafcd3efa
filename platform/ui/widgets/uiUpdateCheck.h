// The update check: fetches the update information file over HTTP(S) in the background (Qt's
// network access on the GUI thread's event loop) and tells whether it announces a version newer
// than the running one. Nothing is ever downloaded besides the information file, and nothing run.
#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "uiUpdateInfo.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace quorvel::ui {

class TUpdateCheck : public QObject {
  Q_OBJECT

 public:
  explicit TUpdateCheck(QObject* parent = nullptr);
  ~TUpdateCheck() override;

  // Starts a check of the information file at `infoAddress` against the running version's date;
  // returns at once. False, and nothing started, while a check is pending or for an address that is
  // not http or https.
  bool Start(const QUrl& infoAddress, const QDate& versionDate);
  bool Pending() const { return !reply_.isNull(); }

 signals:
  // A newer version is announced; `info.url` is an http or https address.
  void UpdateAvailable(const quorvel::ui::TUpdateInfo& info);
  // The file announces no newer version.
  void NoUpdate();
  // The server could not be reached, the connection was lost, the file names an address that is
  // not a web address, or the file cannot be read.
  void Failed(const QString& message);
  // The information file is not on the server (not reported to the user).
  void InfoFileMissing();

 private:
  void Finished();

  QNetworkAccessManager* network_;
  QPointer<QNetworkReply> reply_;
  QDate versionDate_;
};

}  // namespace quorvel::ui
