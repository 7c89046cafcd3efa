// The window that shows a wait for the secret store that goes on (its unlock prompt unanswered, a
// slow or hung store): it says what the program waits for, keeps the program's other windows from
// taking input meanwhile (so that nothing starts, and no set changes, under the wait) and offers
// Cancel, which ends the wait. It is the store's notice for as long as it lives; a backup run puts
// its own in place (its status line and Abort).
#pragma once

#include <QPointer>

class QDialog;

namespace quorvel::ui {
class TSecretStore;
}

class TSecretWaitBox {
 public:
  static constexpr const char* kText =
      "Waiting for the secret store to answer. It may be asking you to unlock it.";

  explicit TSecretWaitBox(quorvel::ui::TSecretStore& store);
  ~TSecretWaitBox();
  TSecretWaitBox(const TSecretWaitBox&) = delete;
  TSecretWaitBox& operator=(const TSecretWaitBox&) = delete;

 private:
  void Show(bool waiting);

  quorvel::ui::TSecretStore& store_;
  QPointer<QDialog> box_;
  int waits_ = 0;  // waits shown, nested ones counted
};
