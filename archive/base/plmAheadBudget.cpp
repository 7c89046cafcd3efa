/*
 * Keeps the budget's counts: Fits checks a piece against the limits, Hold adds it, and Release
 * takes the same amounts off.
 */
#include "base/plmAheadBudget.h"

namespace plm {

bool TAheadBudget::Fits(uint64_t bytes, TAheadPlace place) const {
  if (jobs_ >= limits_.Jobs) return false;
  if (place == TAheadPlace::Memory)
    return bytes <= limits_.MemoryEntry && memory_ <= limits_.MemoryBytes &&
           bytes <= limits_.MemoryBytes - memory_;
  // The first disk piece fits whatever its size, as the limits promise.
  return diskJobs_ == 0 || (disk_ <= limits_.DiskBytes && bytes <= limits_.DiskBytes - disk_);
}

void TAheadBudget::Hold(uint64_t bytes, TAheadPlace place) {
  ++jobs_;
  if (place == TAheadPlace::Memory) {
    memory_ += bytes;
  } else {
    disk_ += bytes;
    ++diskJobs_;
  }
}

void TAheadBudget::Release(uint64_t bytes, TAheadPlace place) {
  --jobs_;
  if (place == TAheadPlace::Memory) {
    memory_ -= bytes;
  } else {
    disk_ -= bytes;
    --diskJobs_;
  }
}

}  // namespace plm
