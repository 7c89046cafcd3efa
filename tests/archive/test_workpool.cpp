#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "TimeLimits.h"
#include "base/plmWorkPool.h"

namespace plm {
namespace {

using namespace std::chrono_literals;

// A latch a test opens once it has seen what it waits for.
struct Gate {
  std::atomic<bool> open{false};
  void Wait() const {
    while (!open.load()) std::this_thread::sleep_for(1ms);
  }
};

TEST(WorkPool, ResultsComeBackInTheOrderGivenWhateverOrderTheyEnd) {
  TWorkPool pool(8);
  TOrderedWork<int> work(pool, 64);
  // Early tasks take longest, so they end last.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(work.Submit([i](const std::atomic<bool>&) {
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (40 - i)));
      return i;
    }));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(work.TakeNext(), i);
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
  std::atomic<int> started{0};
  TOrderedWork<int> work(pool, 2);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(work.Submit([&, i](const std::atomic<bool>&) {
      ++started;
      gate.Wait();
      return i;
    }));
  EXPECT_TRUE(work.Full());
  EXPECT_FALSE(work.Submit([](const std::atomic<bool>&) { return 99; }));

  // The one worker holds task 0, task 1 fills the queue: a plain submit waits for room.
  while (started.load() == 0) std::this_thread::sleep_for(1ms);
  std::atomic<bool> submitted{false};
  std::thread late([&] {
    pool.Submit([] {});
    submitted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(submitted.load());
  gate.open = true;
  late.join();
  EXPECT_TRUE(submitted.load());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(work.TakeNext(), i);
}

TEST(WorkPool, WaitingGivesTheIdleFunctionItsTurns) {
  TWorkPool pool(1);
  TOrderedWork<int> work(pool, 1);
  work.Submit([](const std::atomic<bool>&) {
    std::this_thread::sleep_for(120ms);
    return 7;
  });
  int turns = 0;
  EXPECT_EQ(work.TakeNext([&] { ++turns; }, 10ms), 7);
  EXPECT_GE(turns, 3);
}

TEST(WorkPool, AbandonStopsTheRunningTaskAndDropsTheRestUnrun) {
  TWorkPool pool(2, 32);  // room for every task: none waits to be queued
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  {
    TOrderedWork<int> work(pool, 20);
    for (int i = 0; i < 20; ++i)
      work.Submit([&](const std::atomic<bool>& stop) {
        ++ran;
        ++running;
        while (!stop.load()) std::this_thread::sleep_for(1ms);  // ends only when told
        --running;
        return 0;
      });
    while (running.load() < 2) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    work.Abandon();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::duration<double>(quorvel::test::kSlowdown));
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
  TOrderedWork<int> work(pool, 8);
  std::atomic<bool> first{false};
  work.Submit([&](const std::atomic<bool>&) {
    first = true;
    gate.Wait();
    return 1;
  });
  for (int i = 0; i < 4; ++i) work.Submit([](const std::atomic<bool>&) { return 2; });
  while (!first.load()) std::this_thread::sleep_for(1ms);
  std::thread stopper([&] { pool.Stop(); });
  std::this_thread::sleep_for(20ms);
  gate.open = true;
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
