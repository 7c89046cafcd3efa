// An in-memory secret store for tests. `available = false` makes it behave like a desktop without a
// secret store, `locked = true` like a locked store whose unlock prompt was dismissed, and
// `hang = true` like one whose prompt nobody answers: the request is held in `unanswered` and the
// wait ends at its time limit (SetAnswerTime) unless the test answers it first; `hangChanges = true`
// holds only the writes and removals (the reads before them are answered). `noAnswer = true` is a
// store that its connection stops waiting for (a message-bus timeout) once it is asked for a change:
// each write and removal is still carried out, and answered "not answered in time".
//
// Like the desktop's store, it carries requests out one after another in the order they came: while
// one is held, every later one waits behind it, also once `hang` is cleared, until the test answers
// the held ones (AnswerHeld).
//
// `fate`, when set, decides each request as it comes (by its kind, "Read", "Write" or "Remove"):
// answered at once, held, failed, carried out but answered "not answered in time", carried out and
// never answered, or lost (neither carried out nor answered). A request behind a held one keeps its
// fate until its turn.
//
// The store's state lives in a keyring object that several stores may share, as two runs of the
// program share the desktop's store: a store that has gone (the program ended) leaves its held
// requests behind, to be carried out when the test answers them.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "uiSecretStore.h"

struct FakeKeyring {
  enum class TFate { Answer, Hold, Fail, NoAnswer, Silent, Lose };
  std::function<TFate(const QString& request)> fate;
  bool available = true;
  bool locked = false;
  bool hang = false;
  bool hangChanges = false;
  bool noAnswer = false;
  std::map<QString, QString> secrets;
  // The held requests, oldest first; calling one answers it as the store would now.
  std::deque<std::function<void()>> unanswered;
  // Every request, in order: "Read <key>", "Write <key>", "Remove <key>".
  QStringList asked;
  // Called as a request is held (a test acts from inside the wait); it may reset itself.
  std::function<void()> OnHeld;

  // Answers every held request in order, and those that come meanwhile (an undo sent from an
  // answer), as the store would now.
  void AnswerHeld() {
    while (!unanswered.empty()) {
      std::function<void()> next = std::move(unanswered.front());
      unanswered.pop_front();
      next();
    }
  }
};

class FakeSecretStore : public quorvel::ui::TSecretStore {
 public:
  explicit FakeSecretStore(std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>())
      : available(keyring->available),
        locked(keyring->locked),
        hang(keyring->hang),
        hangChanges(keyring->hangChanges),
        noAnswer(keyring->noAnswer),
        secrets(keyring->secrets),
        unanswered(keyring->unanswered),
        asked(keyring->asked),
        OnHeld(keyring->OnHeld),
        keyring_(std::move(keyring)) {
    SetNoticeTime(std::chrono::milliseconds(0));
  }

  bool& available;
  bool& locked;
  bool& hang;
  bool& hangChanges;
  bool& noAnswer;
  std::map<QString, QString>& secrets;
  std::deque<std::function<void()>>& unanswered;
  QStringList& asked;
  std::function<void()>& OnHeld;

  const std::shared_ptr<FakeKeyring>& Keyring() const { return keyring_; }

  void AnswerHeld() { keyring_->AnswerHeld(); }

 protected:
  void Start(TRequest request, const QString& key, const QString& secret, TAnswer answer) override {
    static const char* const kNames[] = {"Read", "Write", "Remove"};
    FakeKeyring& k = *keyring_;
    const QString kind = QLatin1String(kNames[static_cast<int>(request)]);
    k.asked << QStringLiteral("%1 %2").arg(kind, key);
    const FakeKeyring::TFate fate = k.fate ? k.fate(kind) : FakeKeyring::TFate::Answer;
    const bool holds =
        k.hang || (k.hangChanges && request != TRequest::Read) || fate == FakeKeyring::TFate::Hold;
    if (holds || !k.unanswered.empty()) {
      // The keyring holds its requests: they reach it only while it is there.
      k.unanswered.push_back(
          [keyring = std::weak_ptr<FakeKeyring>(keyring_), fate, request, key, secret, answer] {
            if (const auto alive = keyring.lock()) Answer(*alive, fate, request, key, secret, answer);
          });
      if (k.OnHeld) {
        const std::function<void()> call = k.OnHeld;  // it may put another in its place
        call();
      }
      return;
    }
    Answer(k, fate, request, key, secret, answer);
  }

 private:
  static void Answer(FakeKeyring& k, FakeKeyring::TFate fate, TRequest request, const QString& key,
                     const QString& secret, const TAnswer& answer) {
    using TFate = FakeKeyring::TFate;
    if (fate == TFate::Lose) return;
    if (fate == TFate::Fail)
      return answer(TStatus::Unavailable, {}, QStringLiteral("the secret store failed"));
    if (!k.available) return answer(TStatus::Unavailable, {}, QStringLiteral("no secret store"));
    if (k.locked) return answer(TStatus::Locked, {}, QStringLiteral("the secret store is locked"));
    QString read;
    TStatus status = TStatus::Ok;
    switch (request) {
      case TRequest::Read: {
        const auto it = k.secrets.find(key);
        if (it == k.secrets.end()) {
          status = TStatus::NotFound;
        } else {
          read = it->second;
        }
        break;
      }
      case TRequest::Write:
        k.secrets[key] = secret;
        break;
      case TRequest::Remove:
        k.secrets.erase(key);
        break;
    }
    if (fate == TFate::Silent) return;
    if (fate == TFate::NoAnswer || (k.noAnswer && request != TRequest::Read))
      return answer.NoAnswer(QStringLiteral("the secret store did not answer in time"));
    answer(status, read, {});
  }

  std::shared_ptr<FakeKeyring> keyring_;
};
