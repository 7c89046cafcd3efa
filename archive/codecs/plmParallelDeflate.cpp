#include "codecs/plmParallelDeflate.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/plmWorkPool.h"
#include "codecs/plmDeflateCodec.h"

namespace plm {

namespace {

constexpr size_t kMaxBlock = size_t{1} << 30;  // zlib counts in 32-bit units
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// One block of the input and its compressed form. The buffers are reused from block to block.
struct TBlock {
  std::vector<uint8_t> Dict;  // the input before the block, at most kDeflateWindow bytes
  std::vector<uint8_t> In;
  std::vector<uint8_t> Out;
  size_t InSize = 0;
  size_t OutSize = 0;
  bool Last = false;
  uint32_t Crc = 0;
  std::exception_ptr Error;  // what compressing it on the calling thread raised
};

// One raw deflate stream, reset for every block it compresses.
class TBlockDeflater {
 public:
  explicit TBlockDeflater(int level) {
    const int r = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK) throw EZlibError("deflate initialisation failed", r);
  }
  ~TBlockDeflater() { deflateEnd(&z_); }
  TBlockDeflater(const TBlockDeflater&) = delete;
  TBlockDeflater& operator=(const TBlockDeflater&) = delete;

  void Compress(TBlock& b);

 private:
  void Prime(const TBlock& b);
  z_stream z_{};
};

void TBlockDeflater::Prime(const TBlock& b) {
  int r = deflateReset(&z_);
  if (r == Z_OK && !b.Dict.empty())
    r = deflateSetDictionary(&z_, b.Dict.data(), static_cast<uInt>(b.Dict.size()));
  if (r != Z_OK) throw EZlibError("deflate reset failed", r);
}

// A block that is not the last ends with a sync flush: its data ends on a byte boundary after an
// empty stored block, and no block of it is marked final, so the next block's data follows on.
void TBlockDeflater::Compress(TBlock& b) {
  Prime(b);
  const size_t bound = deflateBound(&z_, static_cast<uLong>(b.InSize)) + 64;
  if (b.Out.size() < bound) b.Out.resize(bound);
  z_.next_in = b.In.data();
  z_.avail_in = static_cast<uInt>(b.InSize);
  const int flush = b.Last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t produced = 0;
  for (;;) {
    if (produced == b.Out.size()) b.Out.resize(b.Out.size() * 2);
    z_.next_out = b.Out.data() + produced;
    z_.avail_out = static_cast<uInt>(b.Out.size() - produced);
    const int r = deflate(&z_, flush);
    produced = b.Out.size() - z_.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) throw EZlibError("deflate failed", r);
    if (z_.avail_out > 0) {
      if (!b.Last && z_.avail_in == 0) break;  // the flush is complete
      throw EZlibError("deflate made no progress", r);
    }
  }
  b.OutSize = produced;
  b.Crc = static_cast<uint32_t>(crc32_z(0, b.In.data(), b.InSize));
}

// The deflate streams of one run, one per block being compressed at a time: a stream is taken for a
// block and given back after it, so that its state (some 256 KiB) is made once per thread rather
// than once per block.
class TDeflaters {
 public:
  explicit TDeflaters(int level) : level_(level) {}

  void Compress(TBlock& b) {
    std::unique_ptr<TBlockDeflater> z = Take();
    z->Compress(b);
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(z));
  }

 private:
  std::unique_ptr<TBlockDeflater> Take() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<TBlockDeflater> z = std::move(free_.back());
        free_.pop_back();
        return z;
      }
    }
    return std::make_unique<TBlockDeflater>(level_);
  }

  int level_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TBlockDeflater>> free_;
};

// Reads up to want bytes into b.In; fewer only at the end of the input.
void FillBlock(const TDeflateInput& input, TBlock& b, size_t want) {
  if (b.In.size() < want) b.In.resize(want);
  size_t got = 0;
  while (got < want) {
    const size_t n = input(b.In.data() + got, want - got);
    if (n == 0) break;
    if (n > want - got) throw std::length_error("deflate input gave more than it was asked for");
    got += n;
  }
  b.InSize = got;
}

// The last kDeflateWindow bytes of window followed by the block's input.
void SlideWindow(std::vector<uint8_t>& window, const TBlock& b) {
  if (b.InSize >= kDeflateWindow) {
    window.assign(b.In.begin() + static_cast<std::ptrdiff_t>(b.InSize - kDeflateWindow),
                  b.In.begin() + static_cast<std::ptrdiff_t>(b.InSize));
    return;
  }
  window.insert(window.end(), b.In.begin(), b.In.begin() + static_cast<std::ptrdiff_t>(b.InSize));
  if (window.size() > kDeflateWindow)
    window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(kDeflateWindow));
}

// The run's state on the calling thread: blocks in flight in input order, free blocks, and what
// has been written. With fewer than two threads a block is compressed on the calling thread as soon
// as it is submitted.
class TDeflateRun {
 public:
  TDeflateRun(const TDeflateOutput& output, const TParallelDeflateOptions& options, unsigned threads)
      : output_(output),
        options_(options),
        blocks_(threads < 2 ? 2 : 2 * size_t{threads}),
        deflaters_(options.Level) {
    for (TBlock& b : blocks_) free_.push_back(&b);
    if (threads < 2) return;
    // Every block in flight fits the queue of a pool made here: submitting never waits.
    if (options.Pool == nullptr) ownPool_.emplace(threads, TStopRule::DropQueued, blocks_.size());
    work_.emplace(options.Pool != nullptr ? *options.Pool : *ownPool_, blocks_.size(), TPriority::Urgent);
  }

  bool Cancelled() const { return options_.Cancelled && options_.Cancelled(); }
  // A free block, after writing finished ones to make room; null when cancelled meanwhile.
  TBlock* Take();
  void Give(TBlock& b) { free_.push_back(&b); }
  void Submit(TBlock& b);
  // Writes every block that is done, in order; with wait, every block in flight.
  bool Flush(bool wait);

  TParallelDeflateResult Result;

 private:
  bool WriteOldest(bool wait);
  bool NextDone() const { return !work_ || work_->NextReady(); }

  const TDeflateOutput& output_;
  const TParallelDeflateOptions& options_;
  std::vector<TBlock> blocks_;
  std::vector<TBlock*> free_;
  std::deque<TBlock*> inflight_;
  TDeflaters deflaters_;
  std::optional<TWorkPool> ownPool_;
  // Last: abandoned first, so that no block runs once the blocks and the pool made here are gone.
  std::optional<TOrderedWork<TBlock*>> work_;
};

TBlock* TDeflateRun::Take() {
  while (free_.empty())
    if (!WriteOldest(true)) return nullptr;
  TBlock* b = free_.back();
  free_.pop_back();
  return b;
}

void TDeflateRun::Submit(TBlock& b) {
  b.Error = nullptr;
  if (!work_) {
    try {
      deflaters_.Compress(b);
    } catch (...) {
      b.Error = std::current_exception();
    }
    inflight_.push_back(&b);
    return;
  }
  TBlock* block = &b;
  if (!work_->Submit([this, block](const std::atomic<bool>&) {
        deflaters_.Compress(*block);
        return block;
      }))
    throw std::logic_error("deflate block refused by its pool");
  inflight_.push_back(&b);
}

bool TDeflateRun::Flush(bool wait) {
  while (!inflight_.empty()) {
    if (!wait && !NextDone()) return true;
    if (!WriteOldest(wait)) return false;
  }
  return true;
}

bool TDeflateRun::WriteOldest(bool wait) {
  TBlock& b = *inflight_.front();
  if (work_) {
    if (wait && !work_->WaitNext(options_.Cancelled, kWaitSlice)) return false;
    work_->TakeNext();  // rethrows what compressing the block raised
  }
  inflight_.pop_front();
  if (b.Error) std::rethrow_exception(b.Error);
  output_(b.Out.data(), b.OutSize);
  Result.Crc = static_cast<uint32_t>(crc32_combine(Result.Crc, b.Crc, static_cast<z_off_t>(b.InSize)));
  Result.BytesIn += b.InSize;
  Result.BytesOut += b.OutSize;
  Give(b);
  if (options_.Progress) options_.Progress(Result.BytesIn, Result.BytesOut);
  return true;
}

}  // namespace

TParallelDeflateResult ParallelDeflate(const TDeflateInput& input, const TDeflateOutput& output,
                                       const TParallelDeflateOptions& options) {
  const size_t blockSize = std::clamp<size_t>(options.BlockSize, 1, kMaxBlock);
  TDeflateRun run(output, options, std::max(options.Threads, 1u));
  std::vector<uint8_t> window;
  // A full block is held back until the next read shows whether it is the last one.
  TBlock* held = nullptr;
  for (;;) {
    if (run.Cancelled()) return run.Result;
    TBlock* b = run.Take();
    if (b == nullptr) return run.Result;
    b->Dict = window;
    FillBlock(input, *b, blockSize);
    if (held != nullptr) {
      held->Last = b->InSize == 0;
      run.Submit(*held);
      held = nullptr;
      if (b->InSize == 0) {
        run.Give(*b);
        break;
      }
    }
    SlideWindow(window, *b);
    if (b->InSize < blockSize) {
      b->Last = true;
      run.Submit(*b);
      break;
    }
    held = b;
    if (!run.Flush(false)) return run.Result;
  }
  if (!run.Flush(true)) return run.Result;
  run.Result.Completed = true;
  return run.Result;
}

}  // namespace plm
