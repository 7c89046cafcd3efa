// Entries decoded ahead of their turn, within the run's budget.
//
// While the reader's own thread raises an entry's events and commits it, threads of the run's pool
// decode the entries that come after it, each into a buffer in memory (small entries) or into a
// temporary file of its own (larger ones). Each such job records the progress counts of its
// decoding, so that at the entry's turn the reader's thread can raise the very progress reports a
// decoding on its own thread would have raised, and then take the decoded result, or drop it. A job
// nobody has started yet is dropped when its turn comes: the reader decodes it itself.
//
// The run's budget (base/plmAheadBudget.h) bounds what jobs not yet taken may hold: bytes in
// memory, bytes on disk, and their number. A job reserves its entry's stated size when it is added;
// decoding never goes past that size.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/plmAheadBudget.h"
#include "base/plmWorkPool.h"

namespace plm {

// What a restore's decoding ahead may hold: an entry of up to 4 MiB is decoded into memory.
inline constexpr TAheadLimits kDecodeAheadLimits{16u << 20, 4u << 20, 512u << 20, 1024};

enum class TAheadState { Queued, Running, Done, Dropped };

// One entry decoded ahead. The fields past the state belong to the thread that runs the job until
// it is Done, and to the reader's thread after that.
class TAheadJob {
 public:
  TAheadJob(size_t index, uint64_t size, bool inMemory) : Index(index), Size(size), InMemory(inMemory) {}
  virtual ~TAheadJob() = default;

  const size_t Index;   // the entry's place in the run's list
  const uint64_t Size;  // its stated uncompressed size
  const bool InMemory;  // decoded into memory, else into a temporary file

  std::atomic<TAheadState> State{TAheadState::Queued};
  std::atomic<bool> Stop{false};  // the decoding is to end at its next block

  // The decoding's side: its start (what it decodes with is settled), the bytes produced after
  // each block, and at the end.
  void MarkStarted();
  void AddBlock(uint64_t produced);
  void Finish(uint64_t produced);
  // Finish with the last block's count, unless Finish came already.
  void EnsureFinished();

  // The reader's side: waits until the decoding started or finished (what the job settled before
  // its start may be read then); waits until block k is known or the job has finished; true when block k is
  // there (its count in produced), false when the job finished with fewer blocks.
  void WaitStarted();
  bool WaitBlock(size_t k, uint64_t& produced);
  // After the last block: the count at the end (the job has finished).
  uint64_t FinalCount();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint64_t> blocks_;
  bool started_ = false;
  bool finished_ = false;
  uint64_t final_ = 0;
};

class TDecodeAhead {
 public:
  using TWork = std::function<void(TAheadJob&)>;

  // The run's pool decodes (its stop rule runs the jobs still queued: a dropped one ends at once);
  // the run's budget bounds the jobs not yet taken; work does one job (its decoding, recorded
  // through AddBlock, ended by Finish). A job that runs may outlive this object until the pool is
  // stopped: it holds its own copy of work.
  TDecodeAhead(TWorkPool& pool, TAheadBudget& budget, TWork work);
  ~TDecodeAhead();  // stops and drops every job not yet taken
  TDecodeAhead(const TDecodeAhead&) = delete;
  TDecodeAhead& operator=(const TDecodeAhead&) = delete;

  const TAheadBudget& Budget() const { return budget_; }
  // Whether the jobs not yet taken are few enough for a new batch: jobs are added in batches, so
  // that the threads are woken once per batch rather than once per job.
  bool Hungry() const { return budget_.Hungry(); }
  // Whether a job of this size and kind fits what the jobs not yet taken hold.
  bool Fits(uint64_t size, bool inMemory) const { return budget_.Fits(size, Place(inMemory)); }
  // Queues a job (added in the order of the entries; one to a temporary file goes ahead of those
  // in memory, as it takes longer); its share of the budget is held until it is taken or dropped.
  // Start wakes the threads for the jobs added.
  void Add(std::shared_ptr<TAheadJob> job);
  void Start();
  // The job of entry index once its turn came: null when there is none or it had not started (it is
  // then dropped). Jobs of earlier entries are dropped on the way.
  std::shared_ptr<TAheadJob> Take(size_t index);
  // The job of entry index before its turn takes it, when a thread has begun it (what it settles
  // before its start may be read once its WaitStarted returns): null when there is none or it has
  // not begun.
  TAheadJob* Begun(size_t index) const;
  // Stops and drops every job not yet taken, and returns them: those that had begun to run (State
  // not Dropped) end at their next block.
  std::vector<std::shared_ptr<TAheadJob>> DropAll();

 private:
  static TAheadPlace Place(bool inMemory) { return inMemory ? TAheadPlace::Memory : TAheadPlace::Disk; }
  void Release(const TAheadJob& job) { budget_.Release(job.Size, Place(job.InMemory)); }
  static void Drop(TAheadJob& job);

  TWorkPool& pool_;
  TAheadBudget& budget_;
  std::shared_ptr<const TWork> work_;
  std::deque<std::shared_ptr<TAheadJob>> jobs_;
  size_t added_ = 0;  // jobs added since the last Start
};

}  // namespace plm
