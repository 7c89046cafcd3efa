/*
 * The body runs on a pool of one thread while the caller's thread loops in Run. That loop waits on
 * wake_ until a call is queued, the body ends or the tick is due. Call queues a pointer to a
 * TPending on its own stack and waits on answered_ until Answer marks it Done. calls_, running_,
 * bodyDone_ and the Done and Error flags are read and written under mutex_.
 */
#include "base/plmCallerBridge.h"

#include "base/plmWorkPool.h"

namespace plm {

void TCallerBridge::Run(const std::function<void()>& body, const std::function<void()>& idle,
                        std::chrono::milliseconds tick) {
  std::exception_ptr failure;
  std::exception_ptr idleFailure;  // kept until the body has ended, which may wait for the caller
  {
    TWorkPool pool(1, TStopRule::FinishQueued);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // running_ is set before the body starts, so the body's Calls are queued and not run on its
      // own thread.
      running_ = true;
      bodyDone_ = false;
    }
    pool.Submit([&] {
      try {
        body();
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        bodyDone_ = true;
      }
      wake_.notify_all();
    });
    auto nextTurn = std::chrono::steady_clock::now() + tick;
    for (;;) {
      TPending* call = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // A timeout also returns here; with no call and the body still running, the loop only
        // checks whether the tick is due.
        wake_.wait_until(lock, nextTurn, [this] { return bodyDone_ || !calls_.empty(); });
        if (!calls_.empty()) {
          call = calls_.front();
          calls_.pop_front();
        } else if (bodyDone_) {
          // running_ is cleared as the loop ends, so any later Call runs its function directly.
          running_ = false;
          break;
        }
      }
      if (call != nullptr) Answer(*call);
      // The turn comes at its tick also while calls keep coming.
      if (std::chrono::steady_clock::now() >= nextTurn) {
        // After idle throws once, it is not called again; its exception is rethrown only after the
        // body has ended.
        if (idle && !idleFailure) {
          try {
            idle();
          } catch (...) {
            idleFailure = std::current_exception();
          }
        }
        nextTurn = std::chrono::steady_clock::now() + tick;
      }
    }
  }  // the pool's thread is joined here
  // The body's failure wins over idle's.
  if (failure) std::rethrow_exception(failure);
  if (idleFailure) std::rethrow_exception(idleFailure);
}

void TCallerBridge::Call(const std::function<void()>& fn) {
  TPending pending;
  pending.Fn = &fn;
  std::unique_lock<std::mutex> lock(mutex_);
  // A Call on the caller's thread, or with no body running, runs at once; queuing it would leave
  // the caller waiting on itself.
  if (!running_ || OnCaller()) {
    lock.unlock();
    fn();
    return;
  }
  calls_.push_back(&pending);
  wake_.notify_all();
  // pending stays alive on this stack until Done is set under the lock, and Answer does not touch
  // it after that.
  answered_.wait(lock, [&] { return pending.Done; });
  if (std::exception_ptr error = std::move(pending.Error)) {
    lock.unlock();
    std::rethrow_exception(std::move(error));
  }
}

void TCallerBridge::Answer(TPending& call) {
  std::exception_ptr error;
  // The function runs outside the lock, so a handler on the caller's thread may itself Call, which
  // then runs directly.
  try {
    (*call.Fn)();
  } catch (...) {
    error = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    call.Error = std::move(error);
    call.Done = true;
  }
  answered_.notify_all();
}

}  // namespace plm
