// A fixed set of worker threads, and the ordered window a driving thread uses to hand work to
// them and take the results back in the order it gave them.
//
//  * TWorkPool runs tasks from a bounded queue: Submit waits while the queue is full. Stop (also
//    the destructor) raises the stop flag that tasks may poll, drops the tasks no worker has
//    started, waits for the running ones and joins the threads. Nothing a task does reaches the
//    caller except through its result: an exception is carried to the caller (the first one a
//    bare task raised comes out of WaitIdle).
//  * TOrderedWork<R> is one driving thread's window of at most Limit tasks in flight on a pool.
//    TakeNext waits for the oldest one, calling an idle function at a steady tick meanwhile (the
//    user-interface turn of a run), and returns its result or rethrows its exception. Destroying
//    the window stops its tasks that have not started and waits for those running, so that nothing
//    a task refers to is gone while it runs.
//
// The driving thread alone uses a TOrderedWork; tasks never submit work themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plm {

class TWorkPool {
 public:
  // threads 0 counts as 1; queueLimit 0 counts as twice the threads.
  explicit TWorkPool(unsigned threads, size_t queueLimit = 0);
  ~TWorkPool();
  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

  // Queues a task; waits while the queue is full. False once the pool is stopping (the task is
  // dropped unrun).
  bool Submit(std::function<void()> task);
  // Raises the stop flag, drops the queued tasks and joins the workers (after their running task).
  void Stop();
  // Waits until no task is queued or running; then raises the first exception a task submitted
  // here raised since the last call, if any.
  void WaitIdle();

  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

  // The number of threads a pool gets when none is asked for: the machine's cores.
  static unsigned DefaultThreads();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;  // a task was queued, or the pool stops
  std::condition_variable room_;   // a task left the queue
  std::condition_variable idle_;   // the last running task ended
  std::deque<std::function<void()>> tasks_;
  size_t limit_;
  size_t running_ = 0;
  std::atomic<bool> stopping_{false};
  std::exception_ptr failure_;  // the first exception of a bare task, under mutex_
  std::vector<std::thread> threads_;
};

template <class R>
class TOrderedWork {
 public:
  using Task = std::function<R(const std::atomic<bool>& stop)>;

  TOrderedWork(TWorkPool& pool, size_t limit) : pool_(pool), limit_(limit == 0 ? 1 : limit) {}
  ~TOrderedWork() { Abandon(); }
  TOrderedWork(const TOrderedWork&) = delete;
  TOrderedWork& operator=(const TOrderedWork&) = delete;

  size_t InFlight() const { return slots_.size(); }
  bool Full() const { return slots_.size() >= limit_; }
  bool Empty() const { return slots_.empty(); }

  // Queues a task behind the others. The task sees a stop flag that Abandon raises. Refused
  // (false) while the window is full or the pool stops.
  bool Submit(Task task) {
    if (Full()) return false;
    auto slot = std::make_shared<TSlot>();
    auto stop = stop_;
    std::future<R> result = slot->Promise.get_future();
    auto run = [slot, stop, task = std::move(task)] {
      try {
        if (stop->load(std::memory_order_acquire)) throw TAbandoned();
        slot->Promise.set_value(task(*stop));
      } catch (...) {
        slot->Promise.set_exception(std::current_exception());
      }
    };
    slots_.push_back({std::move(result)});
    if (!pool_.Submit(std::move(run))) {
      slots_.pop_back();
      return false;
    }
    return true;
  }

  // Waits for the oldest task, calling idle every tick while it runs; returns its result or
  // rethrows what it threw. Only with a task in flight.
  R TakeNext(const std::function<void()>& idle = {},
             std::chrono::milliseconds tick = std::chrono::milliseconds(50)) {
    TEntry entry = std::move(slots_.front());
    slots_.pop_front();
    while (entry.Result.wait_for(tick) != std::future_status::ready)
      if (idle) idle();
    return entry.Result.get();
  }

  // True when the oldest task has ended.
  bool NextReady() const {
    return !slots_.empty() &&
           slots_.front().Result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // Raises the stop flag of every task in flight and waits until each has ended or was dropped;
  // their results are discarded. The window can be used again afterwards.
  void Abandon() {
    stop_->store(true, std::memory_order_release);
    for (TEntry& e : slots_) e.Result.wait();
    slots_.clear();
    stop_ = std::make_shared<std::atomic<bool>>(false);
  }

  // What a task that was abandoned before it started throws instead of running.
  struct TAbandoned {};

 private:
  struct TSlot {
    std::promise<R> Promise;
  };
  // The task alone owns its promise: a task dropped unrun breaks it, which ends any wait for it.
  struct TEntry {
    std::future<R> Result;
  };

  TWorkPool& pool_;
  size_t limit_;
  std::deque<TEntry> slots_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace plm
