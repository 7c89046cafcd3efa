// Gates that order a test's threads: one thread waits until another opens the gate, or until a
// count reaches a mark. Nothing here sleeps for a while and hopes.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvel::test {

// Closed until Open; Wait returns at once once it is open.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits at most `limit`; true when the gate opened. Only for a check that something does NOT
  // happen: a correct program passes it however busy the machine is.
  template <class Duration>
  bool WaitFor(Duration limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A count that threads raise or lower and another waits on until it reaches a mark.
class Counter {
 public:
  void Add(int n = 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ += n;
    }
    changed_.notify_all();
  }
  void WaitFor(int mark) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return value_ >= mark; });
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

}  // namespace quorvel::test
