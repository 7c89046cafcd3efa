/*
 * Runs one background GET of the update information file at a time and reports its outcome as
 * exactly one of four signals. The reply is held in a guarded pointer, which is also what Pending
 * tests. Finished takes it and clears it first, then checks in order: missing file, any other
 * network error, unreadable content, a date not newer than the running version's, and an address
 * that is not a web address; only a file passing all of these gives UpdateAvailable.
 */
#include "uiUpdateCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "uiDesktop.h"

namespace quorvel::ui {

namespace {

constexpr int kTimeoutMs = 30000;
constexpr qint64 kMaxInfoSize = 64 * 1024;

}  // namespace

TUpdateCheck::TUpdateCheck(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

TUpdateCheck::~TUpdateCheck() {
  // A request still pending is aborted as the check goes away.
  if (reply_) reply_->abort();
}

bool TUpdateCheck::Start(const QUrl& infoAddress, const QDate& versionDate) {
  if (Pending() || !IsWebAddress(infoAddress)) return false;
  versionDate_ = versionDate;
  QNetworkRequest request(infoAddress);
  request.setTransferTimeout(kTimeoutMs);
  // Redirects are followed unless they go from HTTPS to HTTP, and the answer never comes from a
  // cache.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  reply_ = network_->get(request);
  connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
    // Aborting past the 64 KiB limit ends the reply with a cancellation error, which reaches
    // Failed.
    if (received > kMaxInfoSize && reply_) reply_->abort();
  });
  connect(reply_, &QNetworkReply::finished, this, &TUpdateCheck::Finished);
  return true;
}

void TUpdateCheck::Finished() {
  QNetworkReply* reply = reply_;
  // Cleared before any signal, so Pending is false inside the handlers and a new Start can begin
  // there.
  reply_.clear();
  if (!reply) return;
  reply->deleteLater();

  const QNetworkReply::NetworkError error = reply->error();
  if (error == QNetworkReply::ContentNotFoundError) {
    emit InfoFileMissing();
    return;
  }
  if (error != QNetworkReply::NoError) {
    emit Failed(QStringLiteral("The update server could not be reached : %1").arg(reply->errorString()));
    return;
  }
  TUpdateInfo info;
  QString parseError;
  if (!ParseUpdateInfo(reply->read(kMaxInfoSize), info, parseError)) {
    emit Failed(parseError);
    return;
  }
  // A date equal to the running version's counts as no update.
  if (info.date <= versionDate_) {
    emit NoUpdate();
    return;
  }
  if (!IsWebAddress(QUrl(info.url, QUrl::StrictMode))) {
    emit Failed(QStringLiteral("The update information names an address that is not a web address; "
                               "it is not opened : %1")
                    .arg(info.url));
    return;
  }
  emit UpdateAvailable(info);
}

}  // namespace quorvel::ui
