// An in-memory secret store for tests. `available = false` makes it behave like a desktop without a
// secret store, `locked = true` like a locked store whose unlock prompt was dismissed, and
// `hang = true` like one whose prompt nobody answers: the request is held in `unanswered` and the
// wait ends at its time limit (SetAnswerTime) unless the test answers it first.
//
// Like the desktop's store, it carries requests out one after another in the order they came: while
// one is held, every later one waits behind it, also once `hang` is cleared, until the test answers
// the held ones (AnswerHeld).
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "uiSecretStore.h"

class FakeSecretStore : public quorvel::ui::TSecretStore {
 public:
  FakeSecretStore() { SetNoticeTime(std::chrono::milliseconds(0)); }

  bool available = true;
  bool locked = false;
  bool hang = false;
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

 protected:
  void Start(TRequest request, const QString& key, const QString& secret, TAnswer answer) override {
    static const char* const kNames[] = {"Read", "Write", "Remove"};
    asked << QStringLiteral("%1 %2").arg(QLatin1String(kNames[static_cast<int>(request)]), key);
    if (hang || !unanswered.empty()) {
      unanswered.push_back([this, request, key, secret, answer] { Answer(request, key, secret, answer); });
      if (OnHeld) {
        const std::function<void()> call = OnHeld;  // it may put another in its place
        call();
      }
      return;
    }
    Answer(request, key, secret, answer);
  }

 private:
  void Answer(TRequest request, const QString& key, const QString& secret, const TAnswer& answer) {
    if (!available) return answer(TStatus::Unavailable, {}, QStringLiteral("no secret store"));
    if (locked) return answer(TStatus::Locked, {}, QStringLiteral("the secret store is locked"));
    switch (request) {
      case TRequest::Read: {
        const auto it = secrets.find(key);
        if (it == secrets.end()) return answer(TStatus::NotFound, {}, {});
        return answer(TStatus::Ok, it->second, {});
      }
      case TRequest::Write:
        secrets[key] = secret;
        return answer(TStatus::Ok, {}, {});
      case TRequest::Remove:
        secrets.erase(key);
        return answer(TStatus::Ok, {}, {});
    }
  }
};
