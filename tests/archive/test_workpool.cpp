#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Gate.h"
#include "TimeLimits.h"
#include "base/plmAheadBudget.h"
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
  TWorkPool pool(kTasks, TStopRule::DropQueued);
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
  TWorkPool pool(3, TStopRule::DropQueued);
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
  TWorkPool pool(1, TStopRule::DropQueued, 1);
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
  TWorkPool pool(1, TStopRule::DropQueued);
  TOrderedWork<int> work(pool, 1);
  Gate gate;
  work.Submit([&](const std::atomic<bool>&) {
    gate.Wait();
    return 7;
  });
  // The task ends only after the waiting thread has had three turns (a busy machine may give it
  // another before the task's result arrives).
  int turns = 0;
  EXPECT_EQ(work.TakeNext(
                [&] {
                  if (++turns == 3) gate.Open();
                },
                10ms),
            7);
  EXPECT_GE(turns, 3);
}

TEST(WorkPool, AbandonStopsTheRunningTaskAndDropsTheRestUnrun) {
  TWorkPool pool(2, TStopRule::DropQueued, 32);  // room for every task: none waits to be queued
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
  TWorkPool pool(1, TStopRule::DropQueued, 8);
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

// Stopping a pool: its rule says whether the tasks queued behind the running one are dropped or
// run first; either way the running one ends, nothing more is taken and the threads are joined.
TEST(WorkPool, TheStopRuleDecidesWhatBecomesOfTheQueuedTasks) {
  const struct {
    TStopRule rule;
    int queuedThatRan;
  } cases[] = {{TStopRule::DropQueued, 0}, {TStopRule::FinishQueued, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    TWorkPool pool(1, c.rule, 8);
    EXPECT_EQ(pool.StopRule(), c.rule);
    Gate gate;
    Gate first;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.Submit([&] {
      first.Open();
      gate.Wait();
    }));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Submit([&] { ++ran; }));
    first.Wait();
    std::thread stopper([&] { pool.Stop(); });
    AwaitTrue([&] { return pool.Stopping(); });
    EXPECT_FALSE(pool.Submit([&] { ++ran; }));
    gate.Open();
    stopper.join();
    EXPECT_EQ(ran.load(), c.queuedThatRan);
  }
}

// Urgent tasks start before every normal one queued, each kind in the order given.
TEST(WorkPool, UrgentTasksStartFirstAndEachKindInItsOrder) {
  TWorkPool pool(1, TStopRule::DropQueued, 16);
  Gate gate;
  Gate first;
  std::vector<int> order;  // written by the one worker only, read after WaitIdle
  pool.Submit([&] {
    first.Open();
    gate.Wait();
  });
  first.Wait();
  const struct {
    int id;
    TPriority priority;
  } tasks[] = {{1, TPriority::Normal},
               {2, TPriority::Normal},
               {3, TPriority::Urgent},
               {4, TPriority::Normal},
               {5, TPriority::Urgent}};
  for (const auto& t : tasks) pool.Submit([&order, id = t.id] { order.push_back(id); }, t.priority);
  gate.Open();
  pool.WaitIdle();
  EXPECT_EQ(order, (std::vector<int>{3, 5, 1, 2, 4}));
}

// Tasks queued without a wake-up run once a batch wakes the threads, and a queue they fill wakes
// them by itself: a submit that would wait for room never waits for a wake-up that is not coming.
TEST(WorkPool, TasksQueuedForLaterRunWhenWokenOrWhenTheyFillTheQueue) {
  for (size_t batch : {size_t{1}, size_t{3}, size_t{12}}) {
    SCOPED_TRACE(batch);
    Counter ran;  // outlives the pool: a task may still be inside Add when the count is reached
    TWorkPool pool(3, TStopRule::FinishQueued, TWorkPool::kNoQueueLimit);
    for (size_t i = 0; i < batch; ++i) pool.Submit([&] { ran.Add(); }, TPriority::Normal, TWake::Later);
    pool.Wake(batch);
    ran.WaitFor(static_cast<int>(batch));
  }
  Counter ran;
  TWorkPool small(2, TStopRule::FinishQueued, 2);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(small.Submit([&] { ran.Add(); }, TPriority::Urgent, TWake::Later));
  ran.WaitFor(18);  // the last two may wait for a wake-up, or for the stop that runs them
  small.Stop();
  EXPECT_EQ(ran.Value(), 20);
}

// Abandoning a window waits only for its running tasks: on a pool busy with another window's work,
// its queued tasks are let go at once and never run.
TEST(WorkPool, AbandonLetsGoOfQueuedTasksWithoutWaitingForAThread) {
  TWorkPool pool(1, TStopRule::DropQueued, 8);
  TOrderedWork<int> busy(pool, 1);
  Gate release;
  Gate started;
  busy.Submit([&](const std::atomic<bool>&) {
    started.Open();
    release.Wait();  // does not poll its stop flag
    return 1;
  });
  started.Wait();
  std::atomic<int> ran{0};
  {
    TOrderedWork<int> later(pool, 4, TPriority::Urgent);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(later.Submit([&](const std::atomic<bool>&) { return ++ran; }));
    later.Abandon();  // would wait for the busy thread, and so forever, were the tasks waited for
    EXPECT_TRUE(later.Empty());
  }
  release.Open();
  EXPECT_EQ(busy.TakeNext(), 1);
  pool.WaitIdle();
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkPool, ManySmallTasksOnEveryCoreAddUp) {
  TWorkPool pool(TWorkPool::DefaultThreads() < 4 ? 4 : TWorkPool::DefaultThreads(), TStopRule::DropQueued);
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

// The budget of work ahead: each piece holds its share until released; memory is bounded per piece
// and in all, disk in all (one piece always fits), and the count of pieces bounds both.
TEST(AheadBudget, PiecesHoldTheirShareUntilReleased) {
  TAheadBudget b(TAheadLimits{100, 40, 1000, 3});
  EXPECT_TRUE(b.Fits(40, TAheadPlace::Memory));
  EXPECT_FALSE(b.Fits(41, TAheadPlace::Memory));  // above what one piece may hold
  EXPECT_TRUE(b.Hungry());
  b.Hold(40, TAheadPlace::Memory);
  b.Hold(40, TAheadPlace::Memory);
  EXPECT_FALSE(b.Hungry());
  EXPECT_TRUE(b.Fits(20, TAheadPlace::Memory));
  EXPECT_FALSE(b.Fits(21, TAheadPlace::Memory));  // above what all may hold
  EXPECT_TRUE(b.Fits(5000, TAheadPlace::Disk));   // the first piece on disk, however large
  b.Hold(5000, TAheadPlace::Disk);
  EXPECT_FALSE(b.Fits(1, TAheadPlace::Memory));  // three pieces out
  b.Release(40, TAheadPlace::Memory);
  EXPECT_TRUE(b.Fits(1, TAheadPlace::Memory));
  EXPECT_FALSE(b.Fits(1, TAheadPlace::Disk));  // the disk share is over its limit already
  b.Release(5000, TAheadPlace::Disk);
  EXPECT_TRUE(b.Fits(1000, TAheadPlace::Disk));
  EXPECT_TRUE(b.Hungry());
  EXPECT_EQ(b.Memory(), 40u);
  EXPECT_EQ(b.Disk(), 0u);
  EXPECT_EQ(b.Jobs(), 1u);
}

}  // namespace
}  // namespace plm
