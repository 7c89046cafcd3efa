#include "writer/plmWriteAhead.h"

#include <utility>

#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsVector.h"
#include "writer/plmSteadyRead.h"

namespace plm {

TAheadResult WriteAhead(const TAheadInput& input, const std::atomic<bool>& stop, TByteBuffer buffer) {
  TAheadResult r;
  r.Input = input;
  TFileStream32 source(input.Path, kModeReadShareAll);
  if (source.Handle() < 0) {
    r.Open = TAheadResult::OpenFailed;
    return r;
  }
  if (!TFileState::OfHandle(source.Handle(), r.Before)) {
    r.Open = TAheadResult::StateFailed;
    return r;
  }
  // A file that grew since it was found is left to its turn: its buffer would not fit the budget.
  if (TWriteAhead::Reservation(r.Before.Size) > TWriteAhead::Reservation(input.Size)) {
    r.Open = TAheadResult::Grown;
    return r;
  }
  TEntryRequest request = input.Request;

  // The entry's own cancel flag and byte count: only this thread touches them. The run's wish to
  // stop reaches the codecs through the flag at their next block.
  bool cancel = false;
  int64_t left = 0;
  TEntryHooks hooks;
  hooks.Cancel = &cancel;
  hooks.BytesLeft = &left;
  hooks.Progress = [&](TStream32& s) {
    if (stop.load(std::memory_order_relaxed)) cancel = true;
    try {
      r.Reports.push_back({TAheadReport::Progress, s.Position(), -left});
    } catch (...) {
      // A stream that cannot tell its position makes no report (as on the run's thread).
    }
  };
  hooks.UiTurn = [&] {
    if (stop.load(std::memory_order_relaxed)) cancel = true;
    r.Reports.push_back({TAheadReport::UiTurn, 0, -left});
  };
  auto onRead = [&](const TFileState& state) {
    r.Reports.push_back({TAheadReport::Read, state.Size, -left});
  };
  TVectorStream32 out(std::move(buffer));
  out.Reserve(TWriteAhead::Reservation(r.Before.Size));
  TEntryWriter writer(input.Settings, hooks);
  try {
    r.Outcome =
        WriteSteadyFile(writer, source, r.Before, out, request, r.Result, input.StampFileDate, 2, onRead);
  } catch (...) {
    r.Failure = std::current_exception();
  }
  r.Consumed = -left;
  r.Bytes = out.TakeBytes();
  return r;
}

int64_t TWriteAhead::Reservation(int64_t size) {
  // Header, name and extra blocks, the encryption header or AES salt and MAC, and the worst growth
  // of the data (bzip2's; deflate that grows is stored).
  return size + size / 64 + 65536;
}

// Entries in flight: enough that the workers keep going while the entry whose turn it is, a file
// just below the large-file threshold, takes one of them a while (small files are many and quick);
// the byte budget bounds the memory.
static size_t AheadWindow(unsigned threads) {
  return 64 * static_cast<size_t>(threads) + 256;
}

TAheadLimits WriteAheadLimits(unsigned threads) {
  TAheadLimits limits;
  limits.MemoryBytes = kAheadBudget;
  limits.MemoryEntry = kAheadBudget;
  limits.Jobs = AheadWindow(threads);
  return limits;
}

size_t WriteAheadQueue(unsigned threads) {
  return AheadWindow(threads) + 2 * static_cast<size_t>(threads);
}

TWriteAhead::TWriteAhead(TWorkPool& pool, TAheadBudget& budget, int entries, TPredict predict)
    : budget_(budget), work_(pool, budget.Limits().Jobs), predict_(std::move(predict)), entries_(entries) {}

TWriteAhead::~TWriteAhead() {
  Abandon();
}

void TWriteAhead::Fill(int current) {
  if (next_ < current) next_ = current;
  while (next_ < entries_ && !work_.Full()) {
    std::optional<TAheadInput> input = predict_(next_);
    if (!input) {
      ++next_;
      continue;
    }
    const int64_t reserve = Reservation(input->Size);
    // Over the budget: wait until earlier entries have been taken.
    if (!budget_.Fits(static_cast<uint64_t>(reserve), TAheadPlace::Memory)) return;
    struct TTask {
      TAheadInput Input;
      TByteBuffer Buffer;
    };
    auto task = std::make_shared<TTask>(TTask{std::move(*input), {}});
    if (!spare_.empty()) {
      task->Buffer = std::move(spare_.back());
      spare_.pop_back();
      spareBytes_ -= static_cast<int64_t>(task->Buffer.capacity());
    }
    if (!work_.Submit([task](const std::atomic<bool>& stop) {
          return std::make_unique<TAheadResult>(WriteAhead(task->Input, stop, std::move(task->Buffer)));
        }))
      return;
    slots_.push_back({next_, reserve});
    budget_.Hold(static_cast<uint64_t>(reserve), TAheadPlace::Memory);
    ++next_;
  }
}

std::unique_ptr<TAheadResult> TWriteAhead::Take(int index, const std::function<void()>& idle) {
  while (!slots_.empty() && slots_.front().Index <= index) {
    const TSlot slot = slots_.front();
    slots_.pop_front();
    budget_.Release(static_cast<uint64_t>(slot.Reserved), TAheadPlace::Memory);
    std::unique_ptr<TAheadResult> result;
    try {
      result = work_.TakeNext(idle);
    } catch (...) {
      // Only a task that never ran ends without a result; the entry is written the ordinary way.
    }
    if (slot.Index == index) return result;
    if (result) Recycle(std::move(result->Bytes));
  }
  return nullptr;
}

void TWriteAhead::Recycle(TByteBuffer&& bytes) {
  const auto room = static_cast<int64_t>(bytes.capacity());
  if (room == 0 || static_cast<uint64_t>(spareBytes_ + room) > budget_.Limits().MemoryBytes) return;
  bytes.clear();
  spare_.push_back(std::move(bytes));
  spareBytes_ += room;
}

void TWriteAhead::Abandon() {
  work_.Abandon();
  for (const TSlot& slot : slots_) budget_.Release(static_cast<uint64_t>(slot.Reserved), TAheadPlace::Memory);
  slots_.clear();
}

}  // namespace plm
