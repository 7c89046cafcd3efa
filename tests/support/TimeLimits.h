// Limits of tests that time the engine. The sanitizers slow every step down several times over, so
// a sanitizer build allows ten times as long.
//
// A busy machine stretches the wall clock without bound, so a limit on how much work a step does
// is put on the processor time of the whole process (every thread), which other programs do not
// add to; the wall clock gets only a generous limit that catches a step that waits instead of
// working (a hang, a missed wake-up).
#pragma once

#include <chrono>
#include <ctime>

namespace quorvel::test {

#ifdef QUORVEL_SANITIZED
inline constexpr double kSlowdown = 10.0;
#else
inline constexpr double kSlowdown = 1.0;
#endif

// How much longer than its processor time a step may take on the wall clock of a loaded machine.
inline constexpr double kBusyMachine = 10.0;

// Processor time used by the whole process so far, in seconds.
inline double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The processor time and the wall-clock time since it was started (or restarted).
class Stopwatch {
 public:
  Stopwatch() { Restart(); }
  void Restart() {
    cpu_ = ProcessCpuSeconds();
    wall_ = std::chrono::steady_clock::now();
  }
  double Cpu() const { return ProcessCpuSeconds() - cpu_; }
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  }

 private:
  double cpu_ = 0;
  std::chrono::steady_clock::time_point wall_;
};

}  // namespace quorvel::test
