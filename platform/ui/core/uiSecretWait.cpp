#include "uiSecretWait.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

namespace quorvel::ui {

namespace {

// The waits in progress on the program's thread, the outermost first.
std::vector<TSecretWait*>& Waits() {
  static std::vector<TSecretWait*> waits;
  return waits;
}

}  // namespace

TSecretWait::TSecretWait(std::chrono::milliseconds limit, std::chrono::milliseconds notice, TNotice onWaiting)
    : limit_(limit), notice_(notice), onWaiting_(std::move(onWaiting)) {}

bool TSecretWait::Answer() {
  if (end_ != TEnd::Waiting) return false;
  end_ = TEnd::Answered;
  if (loop_) loop_->quit();
  return true;
}

void TSecretWait::Finish(TEnd end) {
  std::vector<TSecretWait*>& waits = Waits();
  const auto self = std::find(waits.begin(), waits.end(), this);
  // Copied first: the list must not change under the walk, whatever the handlers do.
  const std::vector<TSecretWait*> ending(self, waits.end());
  for (TSecretWait* wait : ending) {
    if (wait->end_ != TEnd::Waiting) continue;
    wait->end_ = end;
    if (wait->loop_) wait->loop_->quit();
    if (wait->OnGivenUp) wait->OnGivenUp(end);
  }
}

void TSecretWait::CancelAll() {
  if (!Waits().empty()) Waits().front()->Finish(TEnd::Cancelled);
}

TSecretWait::TEnd TSecretWait::Run() {
  if (end_ != TEnd::Waiting) return end_;
  QEventLoop loop;
  loop_ = &loop;
  Waits().push_back(this);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [this] { Finish(TEnd::TimedOut); });
  limit.start(limit_);
  if (notice_.count() > 0) {
    QTimer notice;
    notice.setSingleShot(true);
    QObject::connect(&notice, &QTimer::timeout, &loop, &QEventLoop::quit);
    notice.start(std::min(notice_, limit_));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  bool told = false;
  if (end_ == TEnd::Waiting && onWaiting_) {
    onWaiting_(true);
    told = true;
  }
  // A quit asked for before the loop runs is lost: look first.
  if (end_ == TEnd::Waiting) loop.exec();
  // Ended from outside (the program quits, which ends every loop): given up like a cancel.
  if (end_ == TEnd::Waiting) Finish(TEnd::Cancelled);
  if (told) onWaiting_(false);
  Waits().erase(std::find(Waits().begin(), Waits().end(), this));
  loop_ = nullptr;
  return end_;
}

}  // namespace quorvel::ui
