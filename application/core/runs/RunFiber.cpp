#include "RunFiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstddef>
#include <exception>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_FIBER_ASAN 1
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace {

// Room for the run, the engine's calls and the dialogs a run asks (the sanitizers' frames are large);
// pages are taken only as they are used.
constexpr std::size_t kStackBytes = std::size_t(8) << 20;

// The exceptions being handled on a thread are the C++ runtime's per thread, in a chain that each
// catch block pushes and pops. A run may hand the thread over inside a catch block (it writes a
// failed run's end there), so each stack keeps its own chain across a switch.
struct TEhChain {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

TEhChain* ThreadEhChain() {
#if defined(__GLIBCXX__)
  return reinterpret_cast<TEhChain*>(abi::__cxa_get_globals());
#else
  return nullptr;
#endif
}

int LoopLevel() {
  return QThread::currentThread()->loopLevel();
}

class TFiber {
 public:
  explicit TFiber(const std::function<void()>& work);
  ~TFiber() { ::munmap(mapping_, mappingBytes_); }
  TFiber(const TFiber&) = delete;
  TFiber& operator=(const TFiber&) = delete;

  // Runs the fiber until it suspends itself or ends.
  void Resume();
  // On the fiber: back to the stack that resumed it.
  void Suspend();

  bool Done() const { return done_; }
  bool Running() const { return running_; }
  // The event-loop level at which the fiber was resumed: it may suspend itself only there.
  int ResumedAtLevel() const { return resumedAt_; }
  const std::exception_ptr& Error() const { return error_; }

  static TFiber*& Current() {
    thread_local TFiber* current = nullptr;
    return current;
  }

 private:
  static void Entry();
  void SwapEhChain();

  const std::function<void()>& work_;
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  char* stackBottom_ = nullptr;
  ucontext_t context_{};
  ucontext_t resumer_{};
  TEhChain ehChain_;  // the other stack's chain while one runs
  bool done_ = false;
  bool running_ = false;
  int resumedAt_ = 0;
  std::exception_ptr error_;
#ifdef QUORVEL_FIBER_ASAN
  void* fakeStack_ = nullptr;
  const void* resumerBottom_ = nullptr;
  std::size_t resumerBytes_ = 0;
#endif
};

TFiber::TFiber(const std::function<void()>& work) : work_(work) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  mappingBytes_ = kStackBytes + page;
  mapping_ = ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  // The lowest page guards against the stack running over.
  ::mprotect(mapping_, page, PROT_NONE);
  stackBottom_ = static_cast<char*>(mapping_) + page;
  ::getcontext(&context_);
  context_.uc_stack.ss_sp = stackBottom_;
  context_.uc_stack.ss_size = kStackBytes;
  context_.uc_link = nullptr;
  ::makecontext(&context_, &TFiber::Entry, 0);
}

void TFiber::SwapEhChain() {
  if (TEhChain* chain = ThreadEhChain()) std::swap(*chain, ehChain_);
}

void TFiber::Resume() {
  TFiber* outer = Current();
  Current() = this;
  running_ = true;
  resumedAt_ = LoopLevel();
  SwapEhChain();
#ifdef QUORVEL_FIBER_ASAN
  void* resumerFake = nullptr;
  __sanitizer_start_switch_fiber(&resumerFake, stackBottom_, kStackBytes);
#endif
  ::swapcontext(&resumer_, &context_);
#ifdef QUORVEL_FIBER_ASAN
  __sanitizer_finish_switch_fiber(resumerFake, nullptr, nullptr);
#endif
  SwapEhChain();
  running_ = false;
  Current() = outer;
}

void TFiber::Suspend() {
#ifdef QUORVEL_FIBER_ASAN
  __sanitizer_start_switch_fiber(&fakeStack_, resumerBottom_, resumerBytes_);
#endif
  ::swapcontext(&context_, &resumer_);
#ifdef QUORVEL_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fakeStack_, &resumerBottom_, &resumerBytes_);
#endif
}

void TFiber::Entry() {
  TFiber* self = Current();
#ifdef QUORVEL_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &self->resumerBottom_, &self->resumerBytes_);
#endif
  try {
    self->work_();
  } catch (...) {
    self->error_ = std::current_exception();
  }
  self->done_ = true;
#ifdef QUORVEL_FIBER_ASAN
  __sanitizer_start_switch_fiber(nullptr, self->resumerBottom_, self->resumerBytes_);
#endif
  ::setcontext(&self->resumer_);
}

}  // namespace

void TRunFiber::Run(const std::function<void()>& work) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread() || InRun()) {
    work();
    return;
  }
  TFiber fiber(work);
  QEventLoop wait;
  QTimer resume;
  resume.setInterval(0);
  // Resumed from whichever event loop runs; the timer waits while the run runs, so that a loop the
  // run itself runs (a question it asks) does not spin.
  const auto step = [&] {
    if (fiber.Running() || fiber.Done()) return;
    resume.stop();
    fiber.Resume();
    if (fiber.Done()) {
      wait.quit();
    } else {
      resume.start();
    }
  };
  QObject::connect(&resume, &QTimer::timeout, &resume, step);
  step();
  while (!fiber.Done()) {
    // Once the application ends, loops no longer run: the run is driven from here to its end.
    if (wait.exec() < 0 && !fiber.Done()) {
      step();
      QCoreApplication::processEvents();
    }
  }
  if (fiber.Error()) std::rethrow_exception(fiber.Error());
}

bool TRunFiber::Yield() {
  TFiber* fiber = TFiber::Current();
  if (fiber == nullptr || LoopLevel() != fiber->ResumedAtLevel()) return false;
  fiber->Suspend();
  return true;
}

bool TRunFiber::InRun() {
  return TFiber::Current() != nullptr;
}
