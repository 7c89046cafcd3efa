#include "codecs/plmParallelDeflate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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
  std::exception_ptr Error;
  bool Done = false;  // guarded by the workers' mutex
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

// The threads that compress blocks. With fewer than two threads, a block is compressed on the
// calling thread as soon as it is submitted.
class TBlockWorkers {
 public:
  TBlockWorkers(unsigned threads, int level);
  ~TBlockWorkers();  // queued blocks are dropped; running ones finish; every thread is joined
  TBlockWorkers(const TBlockWorkers&) = delete;
  TBlockWorkers& operator=(const TBlockWorkers&) = delete;

  void Submit(TBlock& b);
  bool IsDone(const TBlock& b);
  // Waits until b is done; false when cancelled() said so first.
  bool Wait(const TBlock& b, const std::function<bool()>& cancelled);

 private:
  void Stop();
  void Run();
  static void CompressInto(std::optional<TBlockDeflater>& z, int level, TBlock& b);

  int level_;
  std::optional<TBlockDeflater> inline_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<TBlock*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

TBlockWorkers::TBlockWorkers(unsigned threads, int level) : level_(level) {
  if (threads < 2) return;
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  } catch (...) {
    Stop();
    throw;
  }
}

TBlockWorkers::~TBlockWorkers() {
  Stop();
}

void TBlockWorkers::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void TBlockWorkers::CompressInto(std::optional<TBlockDeflater>& z, int level, TBlock& b) {
  try {
    if (!z) z.emplace(level);
    z->Compress(b);
  } catch (...) {
    b.Error = std::current_exception();
  }
}

void TBlockWorkers::Submit(TBlock& b) {
  b.Error = nullptr;
  if (threads_.empty()) {
    CompressInto(inline_, level_, b);
    b.Done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    b.Done = false;
    queue_.push_back(&b);
  }
  work_.notify_one();
}

bool TBlockWorkers::IsDone(const TBlock& b) {
  std::lock_guard<std::mutex> lock(mutex_);
  return b.Done;
}

bool TBlockWorkers::Wait(const TBlock& b, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!b.Done) {
    done_.wait_for(lock, kWaitSlice);
    if (b.Done || !cancelled) continue;
    lock.unlock();
    const bool stop = cancelled();
    lock.lock();
    if (stop) return false;
  }
  return true;
}

void TBlockWorkers::Run() {
  std::optional<TBlockDeflater> z;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    TBlock* b = queue_.front();
    queue_.pop_front();
    lock.unlock();
    CompressInto(z, level_, *b);
    lock.lock();
    b->Done = true;
    done_.notify_all();
  }
}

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
// has been written.
class TDeflateRun {
 public:
  TDeflateRun(const TDeflateOutput& output, const TParallelDeflateOptions& options, unsigned threads)
      : output_(output),
        options_(options),
        blocks_(threads < 2 ? 2 : 2 * size_t{threads}),
        workers_(threads, options.Level) {
    for (TBlock& b : blocks_) free_.push_back(&b);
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

  const TDeflateOutput& output_;
  const TParallelDeflateOptions& options_;
  std::vector<TBlock> blocks_;
  std::vector<TBlock*> free_;
  std::deque<TBlock*> inflight_;
  TBlockWorkers workers_;  // after the blocks: its threads are joined before the blocks go
};

TBlock* TDeflateRun::Take() {
  while (free_.empty())
    if (!WriteOldest(true)) return nullptr;
  TBlock* b = free_.back();
  free_.pop_back();
  return b;
}

void TDeflateRun::Submit(TBlock& b) {
  inflight_.push_back(&b);
  workers_.Submit(b);
}

bool TDeflateRun::Flush(bool wait) {
  while (!inflight_.empty()) {
    if (!wait && !workers_.IsDone(*inflight_.front())) return true;
    if (!WriteOldest(wait)) return false;
  }
  return true;
}

bool TDeflateRun::WriteOldest(bool wait) {
  TBlock& b = *inflight_.front();
  if (wait && !workers_.Wait(b, options_.Cancelled)) return false;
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
