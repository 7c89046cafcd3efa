// One wait for the secret store's answer, in a local event loop, never longer than its time limit.
//
// For its first moments (the notice time) the wait holds the user's input back (it is delivered
// once the wait has gone on or ended), so that a quick answer shows nothing and no click starts
// anything in the meantime. A wait that goes on past that is told to its notice (the program shows
// that it waits and offers Cancel) and takes every event from then on.
//
// Waits nest when something started during one of them waits for the store in turn. The limit of
// each holds all the same: a wait that ends (at its limit, or cancelled) ends every wait nested in
// it, and the decision is made at that moment: an answer that comes while the loops unwind is late.
#pragma once

#include <chrono>
#include <functional>

class QEventLoop;

namespace quorvel::ui {

class TSecretWait {
 public:
  enum class TEnd { Waiting, Answered, TimedOut, Cancelled };
  // Told true when the wait goes on past the notice time, false when it ends.
  using TNotice = std::function<void(bool waiting)>;

  TSecretWait(std::chrono::milliseconds limit, std::chrono::milliseconds notice, TNotice onWaiting);
  TSecretWait(const TSecretWait&) = delete;
  TSecretWait& operator=(const TSecretWait&) = delete;

  // The answer has come: true when in time, false when the wait had ended before (a late answer).
  bool Answer();
  // Waits until the answer, the time limit or a cancel (at once when the answer came before).
  TEnd Run();
  TEnd End() const { return end_; }
  // Called as the wait ends without its answer (given up or cancelled), at that very moment.
  std::function<void(TEnd end)> OnGivenUp;

  // Ends every wait in progress: each is cancelled.
  static void CancelAll();

 private:
  // Ends this wait and every wait nested in it.
  void Finish(TEnd end);

  std::chrono::milliseconds limit_;
  std::chrono::milliseconds notice_;
  TNotice onWaiting_;
  TEnd end_ = TEnd::Waiting;
  QEventLoop* loop_ = nullptr;  // while Run runs
};

}  // namespace quorvel::ui
