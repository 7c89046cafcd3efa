/*
 * Implements the two halves of decoding ahead: the handshake of one job, and the queue of jobs
 * that hold a share of the budget. A TAheadJob guards its progress with one mutex and one
 * condition variable. MarkStarted, AddBlock and Finish publish under the lock and wake every
 * waiter, and WaitStarted, WaitBlock and FinalCount block until the state they need is there.
 * TDecodeAhead holds a job's budget share from Add until Take or DropAll releases it. A
 * compare-exchange from Queued decides whether the pool thread runs a job or the reader drops it,
 * so exactly one side proceeds for a job not yet begun.
 */
#include "reader/plmDecodeAhead.h"

#include <utility>

namespace plm {

void TAheadJob::MarkStarted() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
}

void TAheadJob::WaitStarted() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Finished counts too, so a job that ends without ever calling MarkStarted still releases this
  // waiter.
  changed_.wait(lock, [&] { return started_ || finished_; });
}

void TAheadJob::AddBlock(uint64_t produced) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(produced);
  }
  changed_.notify_all();
}

void TAheadJob::Finish(uint64_t produced) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    final_ = produced;
    finished_ = true;
  }
  changed_.notify_all();
}

void TAheadJob::EnsureFinished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    // Reached when the work threw or returned without Finish: the last block's count becomes the
    // final one, and 0 when no block was recorded.
    final_ = blocks_.empty() ? 0 : blocks_.back();
    finished_ = true;
  }
  changed_.notify_all();
}

bool TAheadJob::WaitBlock(size_t k, uint64_t& produced) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return blocks_.size() > k || finished_; });
  // False only once the job finished with k or fewer blocks: with blocks {10, 20} and finished, k
  // = 2 gives false and k = 1 gives 20.
  if (blocks_.size() <= k) return false;
  produced = blocks_[k];
  return true;
}

uint64_t TAheadJob::FinalCount() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return finished_; });
  return final_;
}

TDecodeAhead::TDecodeAhead(TWorkPool& pool, TAheadBudget& budget, TWork work)
    : pool_(pool), budget_(budget), work_(std::make_shared<const TWork>(std::move(work))) {}

TDecodeAhead::~TDecodeAhead() {
  DropAll();
}

void TDecodeAhead::Add(std::shared_ptr<TAheadJob> job) {
  // The share is held before the job is queued; Take or DropAll gives it back.
  budget_.Hold(job->Size, Place(job->InMemory));
  jobs_.push_back(job);
  ++added_;
  pool_.Submit(
      [work = work_, job] {
        TAheadState queued = TAheadState::Queued;
        // When Take or Drop already moved the job to Dropped, the task returns at once, without
        // the work and without EnsureFinished.
        if (!job->State.compare_exchange_strong(queued, TAheadState::Running)) return;
        try {
          (*work)(*job);
        } catch (...) {
          // The work records its own failure; nothing may leave a thread of the pool.
        }
        job->EnsureFinished();
        // Done comes after EnsureFinished, so a reader that sees Done finds the final count
        // already set.
        job->State = TAheadState::Done;
      },
      job->InMemory ? TPriority::Normal : TPriority::Urgent, TWake::Later);
}

void TDecodeAhead::Start() {
  // One wake for each job queued since the last Start, as Add queues with TWake::Later.
  pool_.Wake(added_);
  added_ = 0;
}

void TDecodeAhead::Drop(TAheadJob& job) {
  job.Stop = true;
  TAheadState queued = TAheadState::Queued;
  // Stop reaches a decoding already running; the exchange changes only a job no thread has picked
  // up.
  job.State.compare_exchange_strong(queued, TAheadState::Dropped);
}

std::shared_ptr<TAheadJob> TDecodeAhead::Take(size_t index) {
  // Jobs are added in entry order, so the front holds the lowest index and the loop stops at the
  // first later entry.
  while (!jobs_.empty() && jobs_.front()->Index <= index) {
    std::shared_ptr<TAheadJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The share is released whichever way the job leaves: dropped, taken, or found not begun.
    Release(*job);
    if (job->Index < index) {
      Drop(*job);
      continue;
    }
    TAheadState queued = TAheadState::Queued;
    // Still queued at its turn: it is marked Dropped so no thread will run it, and the reader
    // decodes the entry itself.
    if (job->State.compare_exchange_strong(queued, TAheadState::Dropped)) return nullptr;
    return job;
  }
  return nullptr;
}

TAheadJob* TDecodeAhead::Begun(size_t index) const {
  for (const std::shared_ptr<TAheadJob>& job : jobs_) {
    // Sorted by index, so nothing past a later entry can match.
    if (job->Index > index) break;
    const TAheadState state = job->State;
    if (job->Index == index && (state == TAheadState::Running || state == TAheadState::Done))
      return job.get();
  }
  return nullptr;
}

std::vector<std::shared_ptr<TAheadJob>> TDecodeAhead::DropAll() {
  for (const std::shared_ptr<TAheadJob>& job : jobs_) {
    Release(*job);
    Drop(*job);
  }
  // The dropped jobs are handed back so the caller can wait on those still running.
  std::vector<std::shared_ptr<TAheadJob>> dropped(jobs_.begin(), jobs_.end());
  jobs_.clear();
  return dropped;
}

}  // namespace plm
