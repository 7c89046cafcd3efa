// Secrets (archive passwords) at rest: the desktop's secret store behind a small interface, so that
// tests can put an in-memory store in its place.
//
// A store answers asynchronously (the desktop may first show its unlock prompt); Read, Write and
// Remove wait for that answer in a local event loop, but never longer than AnswerTime(): an
// unattended machine whose store waits for someone to unlock it gets a Locked answer in time, and a
// late answer is dropped.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <utility>

namespace quorvel::ui {

class TSecretStore {
 public:
  enum class TStatus {
    Ok,
    NotFound,     // the store answered: no secret under that key
    Unavailable,  // no store answered, or it refused; `error` says why (never holds the secret)
    Locked,       // the store is locked: its unlock prompt was dismissed or not answered in time
  };
  static constexpr std::chrono::milliseconds kAnswerTime{60'000};

  virtual ~TSecretStore() = default;
  TStatus Read(const QString& key, QString& secret, QString& error);
  TStatus Write(const QString& key, const QString& secret, QString& error);
  // Removing a key that holds nothing is Ok.
  TStatus Remove(const QString& key, QString& error);

  std::chrono::milliseconds AnswerTime() const { return answerTime_; }
  void SetAnswerTime(std::chrono::milliseconds time) { answerTime_ = time; }

 protected:
  enum class TRequest { Read, Write, Remove };
  // The store's answer: its status, the secret of a read, and why it failed. May be called before
  // Start returns, later from the event loop, or never.
  using TAnswer = std::function<void(TStatus status, const QString& secret, const QString& error)>;
  virtual void Start(TRequest request, const QString& key, const QString& secret, TAnswer answer) = 0;

 private:
  TStatus Ask(TRequest request, const QString& key, const QString& secret, QString* read, QString& error);

  std::chrono::milliseconds answerTime_ = kAnswerTime;
};

// The desktop's secret store (Secret Service or KWallet) through QtKeychain; no fallback to a plain
// file is ever used.
class TKeychainSecretStore : public TSecretStore {
 public:
  explicit TKeychainSecretStore(QString service) : service_(std::move(service)) {}

 protected:
  void Start(TRequest request, const QString& key, const QString& secret, TAnswer answer) override;

 private:
  QString service_;
};

}  // namespace quorvel::ui
