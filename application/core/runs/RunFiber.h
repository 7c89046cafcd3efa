// A run on a stack of its own on the window's thread, so that it goes on whichever event loop that
// thread runs.
//
// A run is driven on the window's thread and gives the window its turns (IRunView::UiTurn). Were its
// code on the stack of the event loop, an event loop opened in one of those turns (a modal dialog: the
// log's Print dialog, the close box's question) would hold the run until it ended: the run's code
// lies beneath it. TRunFiber::Run gives the run a stack of its own instead: the run's turn hands the
// thread back to the event loops (Yield), and a timer resumes the run from whichever loop runs then,
// a modal dialog's among them. The run still runs on the window's thread, and only at its turns, so it
// meets the window's code exactly where it did before.
//
// A run that runs an event loop of its own (a question it asks, such as the password prompt) turns
// that loop itself: Yield refuses there, and the caller gives the turn the usual way.
#pragma once

#include <functional>

class TRunFiber {
 public:
  // Runs work on a stack of its own and returns once it has ended, rethrowing what it threw;
  // meanwhile the thread's event loops run. Without an application object, or off the
  // application's thread, work runs here directly.
  static void Run(const std::function<void()>& work);
  // Inside the work of Run: hands the thread back to its event loops until the run is resumed, and
  // returns True then. False, having done nothing, anywhere else, and inside an event loop that the
  // work itself runs.
  static bool Yield();
  // True inside the work of Run.
  static bool InRun();
};
