// What the work done ahead of its turn may hold at once, in one run.
//
// A run that writes or decodes entries on worker threads before their turn makes one budget and
// asks it before each piece of work it hands out. A piece holds its share from when it is handed
// out until its turn takes it or drops it: bytes in memory or bytes in a temporary file, and one
// place in the count of pieces. A piece reserves its most (an entry's stated size, a buffer's
// worst growth) and never goes past it. The run's own thread alone uses its budget.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plm {

struct TAheadLimits {
  uint64_t MemoryBytes = 0;  // held in memory by all pieces together
  uint64_t MemoryEntry = 0;  // the most one piece may hold in memory
  uint64_t DiskBytes = 0;    // held in temporary files by all pieces together (one piece always fits)
  size_t Jobs = 0;           // pieces handed out and not yet taken or dropped
};

// Where a piece of work ahead keeps what it makes.
enum class TAheadPlace : uint8_t { Memory, Disk };

class TAheadBudget {
 public:
  explicit TAheadBudget(const TAheadLimits& limits) : limits_(limits) {}

  const TAheadLimits& Limits() const { return limits_; }
  // Whether a piece of this size fits beside what the pieces handed out hold.
  bool Fits(uint64_t bytes, TAheadPlace place) const;
  // A piece handed out; its share until Release (with the same size and place).
  void Hold(uint64_t bytes, TAheadPlace place);
  void Release(uint64_t bytes, TAheadPlace place);
  // Whether the pieces handed out hold at most half the count and half the memory: room for a
  // batch of pieces, so that the threads are woken once per batch rather than once per piece.
  bool Hungry() const { return jobs_ <= limits_.Jobs / 2 && memory_ <= limits_.MemoryBytes / 2; }

  uint64_t Memory() const { return memory_; }
  uint64_t Disk() const { return disk_; }
  size_t Jobs() const { return jobs_; }

 private:
  TAheadLimits limits_;
  uint64_t memory_ = 0;
  uint64_t disk_ = 0;
  size_t diskJobs_ = 0;
  size_t jobs_ = 0;
};

}  // namespace plm
