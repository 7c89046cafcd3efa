// An in-memory secret store for tests. `available = false` makes it behave like a desktop without a
// secret store, `locked = true` like a locked store whose unlock prompt was dismissed, and
// `hang = true` like one whose prompt nobody answers: the request is kept in `unanswered` and the
// wait ends at its time limit (SetAnswerTime) unless the test answers it first.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "uiSecretStore.h"

class FakeSecretStore : public quorvel::ui::TSecretStore {
 public:
  bool available = true;
  bool locked = false;
  bool hang = false;
  std::map<QString, QString> secrets;
  // The requests of a hanging store; calling one answers it as the store would now.
  std::vector<std::function<void()>> unanswered;

 protected:
  void Start(TRequest request, const QString& key, const QString& secret, TAnswer answer) override {
    if (hang) {
      unanswered.push_back([this, request, key, secret, answer] { Answer(request, key, secret, answer); });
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
