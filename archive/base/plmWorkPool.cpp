#include "base/plmWorkPool.h"

#include <utility>

namespace plm {

TWorkPool::TWorkPool(unsigned threads, TStopRule rule, size_t queueLimit) : rule_(rule) {
  if (threads == 0) threads = 1;
  limit_ = queueLimit == 0 ? 2 * static_cast<size_t>(threads) : queueLimit;
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    Stop();
    throw;
  }
}

TWorkPool::~TWorkPool() {
  Stop();
}

unsigned TWorkPool::DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

bool TWorkPool::Submit(std::function<void()> task, TPriority priority, TWake wake) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Stopping() && Queued() >= limit_) {
      // Tasks queued without a wake-up may be what fills the queue: the threads take them now.
      ready_.notify_all();
      room_.wait(lock, [this] { return Stopping() || Queued() < limit_; });
    }
    if (Stopping()) return false;
    (priority == TPriority::Urgent ? urgent_ : normal_).push_back(std::move(task));
  }
  if (wake == TWake::Now) ready_.notify_one();
  return true;
}

void TWorkPool::Wake(size_t tasks) {
  if (tasks >= threads_.size()) {
    ready_.notify_all();
    return;
  }
  for (size_t i = 0; i < tasks; ++i) ready_.notify_one();
}

void TWorkPool::Stop() {
  std::deque<std::function<void()>> dropped[2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    if (rule_ == TStopRule::DropQueued) {
      dropped[0].swap(urgent_);
      dropped[1].swap(normal_);
    }
  }
  ready_.notify_all();
  room_.notify_all();
  for (auto& d : dropped) d.clear();  // outside the lock: a dropped task may release what its owner waits for
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  idle_.notify_all();
}

void TWorkPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return Queued() == 0 && running_ == 0; });
  if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void TWorkPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return Stopping() || Queued() > 0; });
      if (Queued() == 0) return;  // stopping, nothing left
      std::deque<std::function<void()>>& queue = urgent_.empty() ? normal_ : urgent_;
      task = std::move(queue.front());
      queue.pop_front();
      ++running_;
    }
    room_.notify_one();
    try {
      task();
    } catch (...) {
      // Kept for the caller: WaitIdle raises it (TOrderedWork's tasks carry their own instead).
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    task = nullptr;  // released before the pool counts the task as done
    bool nowIdle = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      nowIdle = running_ == 0 && Queued() == 0;
    }
    if (nowIdle) idle_.notify_all();
  }
}

}  // namespace plm
