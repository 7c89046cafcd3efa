#include "base/plmWorkPool.h"

#include <utility>

namespace plm {

TWorkPool::TWorkPool(unsigned threads, size_t queueLimit) {
  if (threads == 0) threads = 1;
  limit_ = queueLimit == 0 ? 2 * static_cast<size_t>(threads) : queueLimit;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TWorkPool::~TWorkPool() {
  Stop();
}

unsigned TWorkPool::DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

bool TWorkPool::Submit(std::function<void()> task) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return Stopping() || tasks_.size() < limit_; });
    if (Stopping()) return false;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void TWorkPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    dropped.swap(tasks_);
  }
  ready_.notify_all();
  room_.notify_all();
  dropped.clear();  // outside the lock: a dropped task may release what its owner waits for
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  idle_.notify_all();
}

void TWorkPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
  if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void TWorkPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return Stopping() || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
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
      nowIdle = running_ == 0 && tasks_.empty();
    }
    if (nowIdle) idle_.notify_all();
  }
}

}  // namespace plm
