/*
 * Runs queued tasks on a fixed set of threads that share one deque under one mutex. Submit adds a
 * task at either end, each thread's Work loop takes from the front, and the destructor sets
 * stopping_ and joins.
 */
#include "reader/plmDecodePool.h"

namespace plm {

TDecodePool::TDecodePool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TDecodePool::~TDecodePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TDecodePool::Submit(std::function<void()> task, bool wake, bool urgent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (urgent) {
      tasks_.push_front(std::move(task));
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  // Without a wake the task waits until WakeOne, WakeAll or a later Submit rouses a thread.
  if (wake) ready_.notify_one();
}

void TDecodePool::WakeOne() {
  ready_.notify_one();
}

void TDecodePool::WakeAll() {
  ready_.notify_all();
}

void TDecodePool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // A thread leaves only when stopping and the queue is empty, so tasks still queued at
      // destruction are run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so other threads can take tasks meanwhile.
    task();
  }
}

}  // namespace plm
