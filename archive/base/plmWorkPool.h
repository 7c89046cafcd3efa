// The engine's one set of worker threads, and the ordered window a driving thread uses to hand
// work to them and take the results back in the order it gave them.
//
//  * TWorkPool runs tasks from a bounded queue: Submit waits while the queue is full. A task goes
//    behind the others of its priority; urgent tasks start before any normal one. A task may be
//    queued without waking a thread, so that a batch of them wakes the threads once (Wake);
//    a Submit that finds the queue full wakes them all before it waits, so a held-back wake-up
//    never leaves the queue stuck. What Stop (also the destructor) does with the tasks no worker
//    has started is the pool's stop rule, chosen by its owner: drop them, or run them all first.
//    Either way it raises the stop flag that tasks may poll, waits for the running ones and joins
//    the threads. Nothing a task does reaches the caller except through its result: an exception
//    is carried to the caller (the first one a bare task raised comes out of WaitIdle).
//  * TOrderedWork<R> is one driving thread's window of at most Limit tasks in flight on a pool.
//    TakeNext waits for the oldest one, calling an idle function at a steady tick meanwhile (the
//    user-interface turn of a run), and returns its result or rethrows its exception. Abandoning
//    the window (also its destructor) stops its tasks: one that has not started never will, and
//    one running is told to stop and waited for, so that nothing a task refers to is gone while it
//    runs. Only running tasks are waited for: a window on a pool whose threads are busy with other
//    work is abandoned at once.
//
// The driving thread alone uses a TOrderedWork; tasks never submit work themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace plm {

// What stopping a pool does with the tasks queued and not started.
enum class TStopRule : uint8_t {
  DropQueued,    // they are dropped unrun (their owners no longer want them)
  FinishQueued,  // they run first (each ends at once when its owner has let it go)
};

enum class TPriority : uint8_t { Normal, Urgent };

// Whether Submit wakes a thread for the task, or leaves that to a later Wake.
enum class TWake : uint8_t { Now, Later };

class TWorkPool {
 public:
  // A queue limit with no bound: the owner bounds its work itself.
  static constexpr size_t kNoQueueLimit = std::numeric_limits<size_t>::max();

  // threads 0 counts as 1; queueLimit 0 counts as twice the threads.
  TWorkPool(unsigned threads, TStopRule rule, size_t queueLimit = 0);
  ~TWorkPool();
  TWorkPool(const TWorkPool&) = delete;
  TWorkPool& operator=(const TWorkPool&) = delete;

  // Queues a task behind the others of its priority; waits while the queue is full. False once
  // the pool is stopping (the task is dropped unrun).
  bool Submit(std::function<void()> task, TPriority priority = TPriority::Normal, TWake wake = TWake::Now);
  // Wakes threads for tasks queued with TWake::Later: one per task, all of them for a batch of at
  // least as many tasks as threads.
  void Wake(size_t tasks);
  // Raises the stop flag, drops or runs the queued tasks by the stop rule, and joins the workers.
  void Stop();
  // Waits until no task is queued or running; then raises the first exception a task submitted
  // here raised since the last call, if any.
  void WaitIdle();

  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
  TStopRule StopRule() const { return rule_; }

  // The number of threads a pool gets when none is asked for: the machine's cores.
  static unsigned DefaultThreads();

 private:
  void Work();
  size_t Queued() const { return urgent_.size() + normal_.size(); }

  TStopRule rule_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a task was queued, or the pool stops
  std::condition_variable room_;   // a task left the queue
  std::condition_variable idle_;   // the last running task ended
  std::deque<std::function<void()>> urgent_;
  std::deque<std::function<void()>> normal_;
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

  // Every task of the window goes to the pool with the given priority.
  TOrderedWork(TWorkPool& pool, size_t limit, TPriority priority = TPriority::Normal)
      : pool_(pool), limit_(limit == 0 ? 1 : limit), priority_(priority) {}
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
    auto result = std::make_shared<TResult>();
    auto slot = std::make_shared<TSlot>(result);
    auto state = std::make_shared<TState>();
    auto stop = stop_;
    // The closure touches nothing but what it holds: once abandoned unstarted, it ends at once.
    auto run = [slot, state, stop, task = std::move(task)] {
      if (!state->Start()) return;
      std::optional<R> value;
      std::exception_ptr error;
      try {
        if (stop->load(std::memory_order_acquire)) throw TAbandoned();
        value.emplace(task(*stop));
      } catch (...) {
        error = std::current_exception();
      }
      // Set once the handler has ended: from here on only the result holds the exception.
      slot->Set(std::move(value), std::move(error));
    };
    slots_.push_back({std::move(result), std::move(state)});
    if (!pool_.Submit(std::move(run), priority_)) {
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
    while (!entry.Result->WaitFor(tick))
      if (idle) idle();
    return entry.Result->Take();
  }

  // Waits until the oldest task has ended, asking stop every tick while it runs; false as soon as
  // stop says so (the task stays in flight). Only with a task in flight.
  bool WaitNext(const std::function<bool()>& stop, std::chrono::milliseconds tick) const {
    TResult& result = *slots_.front().Result;
    while (!result.WaitFor(tick))
      if (stop && stop()) return false;
    return true;
  }

  // True when the oldest task has ended.
  bool NextReady() const {
    return !slots_.empty() && slots_.front().Result->WaitFor(std::chrono::milliseconds(0));
  }

  // Raises the stop flag of every task in flight, lets go of those that have not started and
  // waits until the running ones have ended; their results are discarded. The window can be used
  // again afterwards.
  void Abandon() {
    stop_->store(true, std::memory_order_release);
    for (TEntry& e : slots_)
      if (!e.State->Drop()) e.Result->Wait();
    slots_.clear();
    stop_ = std::make_shared<std::atomic<bool>>(false);
  }

  // What a task that was abandoned as it started throws instead of running.
  struct TAbandoned {};

 private:
  // One task's outcome, handed from the worker to the driving thread. Take moves an exception out
  // before rethrowing it, so the exception is let go of by the thread that caught it and never by
  // the worker as it drops the task: the exception's own count lives in the runtime library, where
  // a race detector can't see it order the two threads.
  struct TResult {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Ready = false;
    std::optional<R> Value;
    std::exception_ptr Error;

    void Set(std::optional<R>&& value, std::exception_ptr&& error) {
      {
        const std::lock_guard<std::mutex> lock(Mutex);
        Value = std::move(value);
        Error = std::move(error);
        Ready = true;
      }
      Done.notify_all();
    }
    // True once the task has ended, waiting for it at most wait.
    bool WaitFor(std::chrono::milliseconds wait) {
      std::unique_lock<std::mutex> lock(Mutex);
      return Done.wait_for(lock, wait, [this] { return Ready; });
    }
    void Wait() {
      std::unique_lock<std::mutex> lock(Mutex);
      Done.wait(lock, [this] { return Ready; });
    }
    R Take() {
      std::unique_lock<std::mutex> lock(Mutex);
      Done.wait(lock, [this] { return Ready; });
      if (std::exception_ptr error = std::move(Error)) {
        lock.unlock();
        std::rethrow_exception(std::move(error));
      }
      return std::move(*Value);
    }
  };
  // The task alone owns its slot: a task dropped unrun breaks it, which ends any wait for it.
  struct TSlot {
    explicit TSlot(std::shared_ptr<TResult> result) : Result(std::move(result)) {}
    ~TSlot() {
      if (!IsSet)
        Result->Set(std::nullopt,
                    std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
    }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;
    void Set(std::optional<R>&& value, std::exception_ptr&& error) {
      IsSet = true;
      Result->Set(std::move(value), std::move(error));
    }
    std::shared_ptr<TResult> Result;
    bool IsSet = false;
  };
  // Whether the task has started, shared by the task and the window.
  struct TState {
    enum : uint8_t { Queued, Started, Dropped };
    std::atomic<uint8_t> Value{Queued};
    // The worker's side: true when the task is to run.
    bool Start() {
      uint8_t queued = Queued;
      return Value.compare_exchange_strong(queued, Started, std::memory_order_acq_rel);
    }
    // The window's side: true when the task had not started and now never will.
    bool Drop() {
      uint8_t queued = Queued;
      return Value.compare_exchange_strong(queued, Dropped, std::memory_order_acq_rel);
    }
  };
  struct TEntry {
    std::shared_ptr<TResult> Result;
    std::shared_ptr<TState> State;
  };

  TWorkPool& pool_;
  size_t limit_;
  TPriority priority_;
  std::deque<TEntry> slots_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace plm
