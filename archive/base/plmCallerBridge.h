// Work of a run on a thread beside the thread that drives the run.
//
// A run is driven by one thread, the caller: every event of the run is raised there, and there
// the user interface gets its turns. TCallerBridge runs a part of the run's work on the one thread
// of a pool of its own meanwhile, so that what that work waits for (folders listed and files
// looked at, an archive and its folder flushed to disk, the run's data freed) never holds the
// caller up:
//
//  * Run(body, idle, tick) runs body on that thread and returns once it has ended, rethrowing
//    what it threw. Meanwhile the caller runs the calls the body hands it (Call), in the order
//    they come, and calls idle (the user interface's turn) once every tick.
//  * Call(fn) runs fn on the caller's thread and returns once it ran, rethrowing what it threw:
//    at once when it is called there (or while no body runs), otherwise handed to the caller, the
//    thread that called waiting meanwhile. An event the body raises through Call therefore reaches
//    its handler on the caller's thread, with the body paused until the handler has answered, as
//    if both ran on one thread.
//
// The body and the caller run at once only while the caller waits or calls idle: idle must not
// touch what the body works on.
//
// TBridgedEvents puts a component's events through a bridge for one run: each event handler (a
// std::function member) is replaced by one that hands the call to the caller, and put back as it
// was when the run ends; the user-interface turn is given on the caller's thread only. Copies the
// run takes of an event meanwhile behave alike.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plm {

class TCallerBridge {
 public:
  // The thread that makes the bridge is its caller.
  TCallerBridge() = default;
  TCallerBridge(const TCallerBridge&) = delete;
  TCallerBridge& operator=(const TCallerBridge&) = delete;

  bool OnCaller() const { return std::this_thread::get_id() == caller_; }
  // Only on the caller's thread, one body at a time.
  void Run(const std::function<void()>& body, const std::function<void()>& idle,
           std::chrono::milliseconds tick);
  void Call(const std::function<void()>& fn);

 private:
  struct TPending {
    const std::function<void()>* Fn = nullptr;
    bool Done = false;
    std::exception_ptr Error;
  };
  void Answer(TPending& call);

  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;      // a call was handed over, or the body ended
  std::condition_variable answered_;  // a call handed over has run
  std::deque<TPending*> calls_;
  bool running_ = false;
  bool bodyDone_ = false;
};

class TBridgedEvents {
 public:
  explicit TBridgedEvents(std::shared_ptr<TCallerBridge> bridge) : bridge_(std::move(bridge)) {}
  // Every event and turn as it was before.
  ~TBridgedEvents() {
    for (auto restore = restore_.rbegin(); restore != restore_.rend(); ++restore) (*restore)();
  }
  TBridgedEvents(const TBridgedEvents&) = delete;
  TBridgedEvents& operator=(const TBridgedEvents&) = delete;

  // The event's handler, when it has one, runs on the caller's thread.
  template <class... A>
  void Bridge(std::function<void(A...)>& event) {
    if (!event) return;
    restore_.push_back([&event, saved = event] { event = saved; });
    event = [bridge = bridge_, handler = event](A... args) { bridge->Call([&] { handler(args...); }); };
  }
  // The user-interface turn is given on the caller's thread, and nowhere else.
  void Turn(std::function<void()>& turn) {
    if (!turn) return;
    restore_.push_back([&turn, saved = turn] { turn = saved; });
    turn = [bridge = bridge_, saved = turn] {
      if (bridge->OnCaller()) saved();
    };
  }

 private:
  std::shared_ptr<TCallerBridge> bridge_;
  std::vector<std::function<void()>> restore_;
};

}  // namespace plm
