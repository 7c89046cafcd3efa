// A run on a stack of its own (TRunFiber): its turns hand the thread back to the event loops, any of
// which resumes it, a loop opened meanwhile (as a modal dialog opens one) among them; it ends there
// while that loop still runs; what it threw comes back to the caller; a catch block of its own keeps
// its exception across the turns whatever the other stack throws meanwhile; and inside an event loop
// of its own it does not hand the thread over.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <stdexcept>
#include <string>

#include "CoreApp.h"
#include "RunFiber.h"

namespace {

class RunFiber : public ::testing::Test {
 protected:
  void SetUp() override { EnsureCoreApplication(); }
};

TEST_F(RunFiber, TurnsComeBackAndErrorsReachTheCaller) {
  EXPECT_FALSE(TRunFiber::Yield());
  EXPECT_FALSE(TRunFiber::InRun());
  int turns = 0;
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  TRunFiber::Run([&] {
    EXPECT_TRUE(TRunFiber::InRun());
    while (!timerRan && turns < 1000) turns += TRunFiber::Yield();
  });
  EXPECT_TRUE(timerRan);
  EXPECT_GT(turns, 0);
  EXPECT_THROW(TRunFiber::Run([] { throw std::runtime_error("run failed"); }), std::runtime_error);
  EXPECT_FALSE(TRunFiber::InRun());
}

// A loop opened on the window's side while the run waits in a turn (as a modal dialog opens one):
// the run goes on inside it and ends while it still runs.
TEST_F(RunFiber, ARunEndsWhileALoopOpenedMeanwhileRuns) {
  bool ended = false;
  bool endedInsideTheLoop = false;
  int turns = 0;
  QTimer::singleShot(0, [&] {
    QEventLoop modal;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (!ended && turns < 100000) return;
      endedInsideTheLoop = ended;
      modal.quit();
    });
    check.start(1);
    modal.exec();
  });
  TRunFiber::Run([&] {
    for (int i = 0; i < 200; ++i) turns += TRunFiber::Yield();
    ended = true;
  });
  EXPECT_TRUE(endedInsideTheLoop);
}

// The run hands the thread over inside a catch block; the other side, inside a catch block of its own,
// runs a loop that resumes the run meanwhile. Each side rethrows what it caught.
TEST_F(RunFiber, EachStackKeepsTheExceptionItHandles) {
  std::string mainSide;
  QTimer noise;
  QObject::connect(&noise, &QTimer::timeout, [&] {
    try {
      try {
        throw std::logic_error("window");
      } catch (...) {
        QEventLoop inside;
        QTimer::singleShot(3, &inside, &QEventLoop::quit);
        inside.exec();
        throw;
      }
    } catch (const std::logic_error& e) {
      mainSide = e.what();
    }
  });
  noise.start(0);
  std::string runSide;
  TRunFiber::Run([&] {
    try {
      try {
        throw std::runtime_error("run");
      } catch (...) {
        for (int i = 0; i < 20; ++i) TRunFiber::Yield();
        EXPECT_EQ(std::uncaught_exceptions(), 0);
        throw;
      }
    } catch (const std::runtime_error& e) {
      runSide = e.what();
    }
  });
  noise.stop();
  EXPECT_EQ(runSide, "run");
  EXPECT_EQ(mainSide, "window");
}

// A loop the run runs itself (a question it asks) is turned by that loop: no hand-over there.
TEST_F(RunFiber, InsideItsOwnLoopTheRunKeepsTheThread) {
  bool yieldedInside = true;
  TRunFiber::Run([&] {
    QEventLoop question;
    QTimer::singleShot(0, [&] {
      yieldedInside = TRunFiber::Yield();
      question.quit();
    });
    question.exec();
    EXPECT_TRUE(TRunFiber::Yield());
  });
  EXPECT_FALSE(yieldedInside);
}

}  // namespace
