#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Gate.h"
#include "TimeLimits.h"
#include "base/plmWorkPool.h"

namespace plm {
namespace {

using namespace std::chrono_literals;
using quorvel::test::Counter;
using quorvel::test::Gate;

// Waits until a condition another thread makes true holds, giving the processor away meanwhile.
template <class Condition>
void AwaitTrue(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(WorkPool, ResultsComeBackInTheOrderGivenWhateverOrderTheyEnd) {
  constexpr int kTasks = 8;
  TWorkPool pool(kTasks);
  TOrderedWork<int> work(pool, kTasks);
  Counter started;
  Gate go[kTasks];
  Gate ended[kTasks];
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(work.Submit([&, i](const std::atomic<bool>&) {
      started.Add();
      go[i].Wait();
      ended[i].Open();
      return i;
    }));
  // Every task runs at once; the test lets them end last first.
  started.WaitFor(kTasks);
  for (int i = kTasks - 1; i >= 0; --i) {
    go[i].Open();
    ended[i].Wait();
  }
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(work.TakeNext(), i);
  EXPECT_TRUE(work.Empty());
}

TEST(WorkPool, AnExceptionReachesTheCallerInItsPlaceAndSparesTheOthers) {
  TWorkPool pool(3);
  TOrderedWork<int> work(pool, 8);
  for (int i = 0; i < 5; ++i)
    work.Submit([i](const std::atomic<bool>&) -> int {
      if (i == 2) throw std::runtime_error("task 2 failed");
      return i * 10;
    });
  EXPECT_EQ(work.TakeNext(), 0);
  EXPECT_EQ(work.TakeNext(), 10);
  EXPECT_THROW(
      {
        try {
          work.TakeNext();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "task 2 failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(work.TakeNext(), 30);
  EXPECT_EQ(work.TakeNext(), 40);
}

TEST(WorkPool, TheWindowAndTheQueueAreBounded) {
  TWorkPool pool(1, 1);
  Gate gate;
  Counter started;
  TOrderedWork<int> work(pool, 2);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(work.Submit([&, i](const std::atomic<bool>&) {
      started.Add();
      gate.Wait();
      return i;
    }));
  EXPECT_TRUE(work.Full());
  EXPECT_FALSE(work.Submit([](const std::atomic<bool>&) { return 99; }));

  // The one worker holds task 0, task 1 fills the queue: a plain submit waits for room, so it
  // can only get through after the gate lets task 0 end. (Were it not to wait, it would get
  // through at once: the test gives it 50 ms to go wrong.)
  started.WaitFor(1);
  Gate submitted;
  std::thread late([&] {
    pool.Submit([] {});
    submitted.Open();
  });
  EXPECT_FALSE(submitted.WaitFor(50ms));
  gate.Open();
  late.join();
  EXPECT_TRUE(submitted.IsOpen());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(work.TakeNext(), i);
}

TEST(WorkPool, WaitingGivesTheIdleFunctionItsTurns) {
  TWorkPool pool(1);
  TOrderedWork<int> work(pool, 1);
  Gate gate;
  work.Submit([&](const std::atomic<bool>&) {
    gate.Wait();
    return 7;
  });
  // The task ends only after the waiting thread has had three turns.
  int turns = 0;
  EXPECT_EQ(work.TakeNext(
                [&] {
                  if (++turns == 3) gate.Open();
                },
                10ms),
            7);
  EXPECT_EQ(turns, 3);
}

TEST(WorkPool, AbandonStopsTheRunningTaskAndDropsTheRestUnrun) {
  TWorkPool pool(2, 32);  // room for every task: none waits to be queued
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  Counter bothRunning;
  {
    TOrderedWork<int> work(pool, 20);
    for (int i = 0; i < 20; ++i)
      work.Submit([&](const std::atomic<bool>& stop) {
        ++ran;
        ++running;
        bothRunning.Add();
        AwaitTrue([&] { return stop.load(); });  // ends only when told
        --running;
        return 0;
      });
    bothRunning.WaitFor(2);
    // The running tasks end only because the flag tells them to: Abandon returning at all shows
    // it; the limit only keeps a fault from hanging the test.
    const quorvel::test::Stopwatch watch;
    work.Abandon();
    EXPECT_LT(watch.Wall(), quorvel::test::kSlowdown * quorvel::test::kBusyMachine);
    EXPECT_TRUE(work.Empty());
    EXPECT_EQ(running.load(), 0);
    // The window is usable again with a fresh stop flag.
    work.Submit([](const std::atomic<bool>& stop) { return stop.load() ? -1 : 5; });
    EXPECT_EQ(work.TakeNext(), 5);
  }
  // Only the tasks that had started ran (at most one more each worker took before the flag).
  EXPECT_LE(ran.load(), 4);
}

TEST(WorkPool, AStoppedPoolDropsQueuedTasksAndTheirWaitsEnd) {
  TWorkPool pool(1, 8);
  Gate gate;
  Gate first;
  TOrderedWork<int> work(pool, 8);
  work.Submit([&](const std::atomic<bool>&) {
    first.Open();
    gate.Wait();
    return 1;
  });
  for (int i = 0; i < 4; ++i) work.Submit([](const std::atomic<bool>&) { return 2; });
  first.Wait();
  // Stop raises its flag and drops the queue in one step; only then may the first task end.
  std::thread stopper([&] { pool.Stop(); });
  AwaitTrue([&] { return pool.Stopping(); });
  gate.Open();
  stopper.join();
  EXPECT_EQ(work.TakeNext(), 1);
  EXPECT_THROW(work.TakeNext(), std::future_error);  // dropped unrun
  EXPECT_FALSE(work.Submit([](const std::atomic<bool>&) { return 3; }));
  EXPECT_FALSE(pool.Submit([] {}));
}

TEST(WorkPool, ManySmallTasksOnEveryCoreAddUp) {
  TWorkPool pool(TWorkPool::DefaultThreads() < 4 ? 4 : TWorkPool::DefaultThreads());
  TOrderedWork<long> work(pool, 32);
  long expected = 0, got = 0;
  for (long i = 0; i < 2000; ++i) {
    if (work.Full()) got += work.TakeNext();
    work.Submit([i](const std::atomic<bool>&) { return i * i % 977; });
    expected += i * i % 977;
  }
  while (!work.Empty()) got += work.TakeNext();
  EXPECT_EQ(got, expected);
  pool.WaitIdle();
}

}  // namespace
}  // namespace plm
