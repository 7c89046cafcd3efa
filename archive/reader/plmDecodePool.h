// A few threads that decode entries while the reader's own thread keeps every event, question and
// report. A task touches only what it was given: its decoder, its source, its output file.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plm {

class TDecodePool {
 public:
  explicit TDecodePool(unsigned threads);
  ~TDecodePool();  // finishes the tasks queued, then joins
  TDecodePool(const TDecodePool&) = delete;
  TDecodePool& operator=(const TDecodePool&) = delete;

  // Queues a task, at the front when urgent; a thread is woken for it unless wake is false
  // (WakeOne or WakeAll then start a batch).
  void Submit(std::function<void()> task, bool wake = true, bool urgent = false);
  void WakeOne();
  void WakeAll();

 private:
  void Work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace plm
