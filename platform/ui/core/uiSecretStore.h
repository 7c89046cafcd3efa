// Secrets (archive passwords) at rest: the desktop's secret store behind a small interface, so that
// tests can put an in-memory store in its place.
//
// A store answers asynchronously (the desktop may first show its unlock prompt); Read, Write and
// Remove wait for that answer (TSecretWait), but never longer than AnswerTime(): an unattended
// machine whose store waits for someone to unlock it gets a Locked answer in time. The user may end
// a wait sooner (CancelWaits: Cancelled). A late answer never counts: a late read is dropped, and a
// change given up is undone should the store still make it (TSecretJournal), so that the store holds
// what the program last reported. So is a change whose request the store's connection stopped
// waiting for (a message-bus timeout): the store may still carry it out. A write is sent only once
// the secret it replaces has been read, so that whatever undoes it can put that secret back.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace quorvel::ui {

class TSecretJournal;
class TSecretWait;

class TSecretStore {
 public:
  enum class TStatus {
    Ok,
    NotFound,     // the store answered: no secret under that key
    Unavailable,  // no store answered, or it refused; `error` says why (never holds the secret)
    Locked,       // the store is locked (its unlock prompt dismissed or not answered in time), or it
                  // did not answer in time
    Cancelled,    // the user ended the wait (Cancel, or a run's Abort)
  };
  static constexpr std::chrono::milliseconds kAnswerTime{60'000};
  // How long a wait holds the user's input back before it is shown.
  static constexpr std::chrono::milliseconds kNoticeTime{300};
  // Told true when a wait goes on past the notice time, false when it ends.
  using TNotice = std::function<void(bool waiting)>;

  TSecretStore();
  virtual ~TSecretStore();
  TSecretStore(const TSecretStore&) = delete;
  TSecretStore& operator=(const TSecretStore&) = delete;

  TStatus Read(const QString& key, QString& secret, QString& error);
  TStatus Write(const QString& key, const QString& secret, QString& error);
  // Removing a key that holds nothing is Ok.
  TStatus Remove(const QString& key, QString& error);
  // Ends every wait in progress: each request answers Cancelled (a change is then given up).
  void CancelWaits();
  // Sends the removal of a secret that nothing uses any more, without waiting for it; `done` is told
  // whether the store answered that the key holds nothing now (not when the store has gone).
  void RemoveLater(const QString& key, std::function<void(bool removed)> done);

  std::chrono::milliseconds AnswerTime() const { return answerTime_; }
  void SetAnswerTime(std::chrono::milliseconds time) { answerTime_ = time; }
  std::chrono::milliseconds NoticeTime() const { return noticeTime_; }
  void SetNoticeTime(std::chrono::milliseconds time) { noticeTime_ = time; }
  // Who shows a wait that goes on (the program: a window with Cancel); none: nobody.
  void SetNotice(TNotice notice) { notice_ = std::move(notice); }

  // Puts another notice in place for its lifetime (a backup run says it in its status instead).
  class TNoticeScope {
   public:
    TNoticeScope(TSecretStore& store, TNotice notice) : store_(store), saved_(std::move(store.notice_)) {
      store_.notice_ = std::move(notice);
    }
    ~TNoticeScope() { store_.notice_ = std::move(saved_); }
    TNoticeScope(const TNoticeScope&) = delete;
    TNoticeScope& operator=(const TNoticeScope&) = delete;

   private:
    TSecretStore& store_;
    TNotice saved_;
  };

 protected:
  enum class TRequest { Read, Write, Remove };
  // The store's answer: its status, the secret of a read, and why it failed. May be called before
  // Start returns, later from the event loop, or never. The store carries its requests out in the
  // order they were started.
  class TAnswer {
   public:
    using TFunction =
        std::function<void(TStatus status, const QString& secret, const QString& error, bool noAnswer)>;
    explicit TAnswer(TFunction function) : function_(std::move(function)) {}
    void operator()(TStatus status, const QString& secret, const QString& error) const {
      function_(status, secret, error, false);
    }
    // The store did not answer: the connection to it stopped waiting (a message-bus timeout), and
    // the request may still be carried out. `error` says so.
    void NoAnswer(const QString& error) const { function_(TStatus::Locked, QString(), error, true); }

   private:
    TFunction function_;
  };
  virtual void Start(TRequest request, const QString& key, const QString& secret, TAnswer answer) = 0;

 private:
  // What a request learns from the store; shared with the answer, which may come after the wait.
  struct TReply;
  TStatus Ask(TRequest request, const QString& key, const QString& secret, QString* read, QString& error);
  // Sends the request of a wait in progress; its answer ends the wait. A change is told to the
  // journal, which learns `previous` (the secret it replaces) when that was read.
  void Send(TRequest request, const QString& key, const QString& secret,
            const std::shared_ptr<TSecretWait>& wait, const std::shared_ptr<TReply>& reply);
  // Sends the undo of a given-up change when one is due.
  void SendDueUndo(const QString& key);

  std::chrono::milliseconds answerTime_ = kAnswerTime;
  std::chrono::milliseconds noticeTime_ = kNoticeTime;
  TNotice notice_;
  // Shared with the answers, which may come after the store has gone.
  std::shared_ptr<TSecretJournal> journal_;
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
