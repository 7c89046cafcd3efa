// Deflate of one input on several threads: one valid raw deflate stream whatever the sizes and the
// thread count, close to a single stream's size, cancellable, and failures passed on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "TimeLimits.h"
#include "base/plmWorkPool.h"
#include "codecs/plmParallelDeflate.h"

namespace plm {
namespace {

using Bytes = std::vector<uint8_t>;

// Text of pseudo-random words: compressible as source code or documents are.
Bytes Words(size_t n, unsigned seed) {
  static const char* const kWords[] = {
      "backup", "archive", "entry ", "folder/", "the ", "of ", "int ", "return ", "{\n", "}\n", "const ",
      "std::",  "file",    "name",   "size ",   "= ",   "0x",  "; ",   "(",       ")",   "\n",  "    "};
  std::mt19937 rng(seed);
  Bytes d;
  d.reserve(n + 16);
  while (d.size() < n) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
    d.insert(d.end(), w, w + std::strlen(w));
    if (rng() % 7 == 0) {
      const std::string num = std::to_string(rng() % 100000);
      d.insert(d.end(), num.begin(), num.end());
    }
  }
  d.resize(n);
  return d;
}

Bytes Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  return d;
}

// Reads data in pieces of an odd size, as a file read may come short.
struct Reader {
  const Bytes& data;
  size_t at = 0;
  size_t calls = 0;
  size_t operator()(uint8_t* p, size_t n) {
    ++calls;
    n = std::min({n, data.size() - at, size_t{777777}});
    if (n > 0) std::memcpy(p, data.data() + at, n);
    at += n;
    return n;
  }
};

struct Packed {
  Bytes bytes;
  TParallelDeflateResult result;
};

Packed Deflate(const Bytes& data, unsigned threads, size_t block, int level = 6, TWorkPool* pool = nullptr) {
  Packed p;
  Reader reader{data};
  TParallelDeflateOptions o;
  o.Level = level;
  o.Threads = threads;
  o.BlockSize = block;
  o.Pool = pool;
  p.result = ParallelDeflate(
      std::ref(reader), [&](const uint8_t* d, size_t n) { p.bytes.insert(p.bytes.end(), d, d + n); }, o);
  return p;
}

// Raw inflate of a whole stream: the data, or an empty optional-like flag when it is not exactly
// one complete stream.
bool Inflate(const Bytes& packed, size_t expected, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.assign(expected + 1, 0);
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  const bool whole = r == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return whole;
}

size_t SingleStreamSize(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

void ExpectRoundTrip(const Bytes& data, const Packed& p) {
  Bytes back;
  ASSERT_TRUE(Inflate(p.bytes, data.size(), back));
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(p.result.Completed);
  EXPECT_EQ(p.result.Crc, static_cast<uint32_t>(crc32_z(0, data.data(), data.size())));
  EXPECT_EQ(p.result.BytesIn, data.size());
  EXPECT_EQ(p.result.BytesOut, p.bytes.size());
}

TEST(ParallelDeflate, SizesAroundBlockBoundariesGiveOneStreamWhateverTheThreads) {
  struct Case {
    size_t block;
    size_t size;
  } cases[] = {{65536, 0},          {65536, 1},     {65536, 65535},
               {65536, 65536},      {65536, 65537}, {65536, 5 * 65536 + 3},
               {1000, 100000},  // blocks smaller than the window
               {1u << 20, 3u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.block) + ", size " + std::to_string(c.size));
    const Bytes data = Words(c.size, static_cast<unsigned>(c.size));
    const Packed one = Deflate(data, 1, c.block);
    ExpectRoundTrip(data, one);
    const Packed four = Deflate(data, 4, c.block);
    ExpectRoundTrip(data, four);
    EXPECT_TRUE(four.bytes == one.bytes);  // the thread count never changes the stream
    // Nor do a run's pool of two threads and other work queued there before the blocks.
    TWorkPool pool(2, TStopRule::DropQueued, 64);
    std::atomic<int> other{0};
    for (int i = 0; i < 16; ++i) pool.Submit([&other] { ++other; });
    const Packed shared = Deflate(data, 4, c.block, 6, &pool);
    EXPECT_TRUE(shared.bytes == one.bytes);
    pool.WaitIdle();
    EXPECT_EQ(other.load(), 16);
  }
}

// On a run's pool whose threads are all busy with other work, the blocks wait for a thread while
// the calling thread keeps asking for its turns; a cancel then ends the run at once, the blocks
// that never started dropped, though the other work runs on.
TEST(ParallelDeflate, ACancelOnABusyPoolDoesNotWaitForItsThreads) {
  const Bytes data = Words(4u << 20, 8);
  quorvel::test::Gate release;
  quorvel::test::Counter busy;
  TWorkPool pool(2, TStopRule::DropQueued, 32);
  TOrderedWork<int> other(pool, 2);
  for (int i = 0; i < 2; ++i)
    other.Submit([&](const std::atomic<bool>&) {
      busy.Add();
      release.Wait();  // does not poll its stop flag
      return 1;
    });
  busy.WaitFor(2);
  Reader reader{data};
  int turns = 0;
  TParallelDeflateOptions o;
  o.Threads = 4;
  o.BlockSize = 65536;
  o.Pool = &pool;
  o.Cancelled = [&] { return ++turns > 20; };
  const auto r = ParallelDeflate(
      std::ref(reader), [](const uint8_t*, size_t) { ADD_FAILURE() << "no block was compressed"; }, o);
  EXPECT_FALSE(r.Completed);
  EXPECT_EQ(r.BytesIn, 0u);
  EXPECT_GT(turns, 20);
  release.Open();
  EXPECT_EQ(other.TakeNext() + other.TakeNext(), 2);
}

// 64 MiB on 8 threads: within 1 % of one deflate stream's size at the same level; incompressible
// data and stored blocks (level 0) too.
TEST(ParallelDeflate, LargeInputStaysWithinOnePercentOfASingleStream) {
  struct Case {
    const char* what;
    Bytes data;
    int level;
  } cases[] = {{"64 MiB of text", Words(64u << 20, 1), 6},
               {"8 MiB of noise", Noise(8u << 20, 2), 6},
               {"8 MiB at level 0", Words(8u << 20, 3), 0},
               {"8 MiB at level 9", Words(8u << 20, 4), 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Packed p = Deflate(c.data, 8, size_t{1} << 20, c.level);
    ExpectRoundTrip(c.data, p);
    const size_t single = SingleStreamSize(c.data, c.level);
    EXPECT_LE(static_cast<double>(p.bytes.size()), static_cast<double>(single) * 1.01)
        << p.bytes.size() << " against " << single;
  }
}

TEST(ParallelDeflate, ProgressIsReportedOnTheCallingThreadInOrder) {
  const Bytes data = Words(10u << 20, 5);
  const auto caller = std::this_thread::get_id();
  std::vector<uint64_t> seen;
  uint64_t lastOut = 0;
  Reader reader{data};
  TParallelDeflateOptions o;
  o.Threads = 4;
  o.Progress = [&](uint64_t in, uint64_t out) {
    EXPECT_TRUE(std::this_thread::get_id() == caller);
    EXPECT_GE(out, lastOut);
    lastOut = out;
    seen.push_back(in);
  };
  size_t written = 0;
  const auto r = ParallelDeflate(
      std::ref(reader),
      [&](const uint8_t*, size_t n) {
        EXPECT_TRUE(std::this_thread::get_id() == caller);
        written += n;
      },
      o);
  ASSERT_EQ(seen.size(), 10u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], (i + 1) << 20);
  EXPECT_EQ(lastOut, written);
  EXPECT_EQ(r.BytesOut, written);
}

// A cancel stops reading and returns soon, with the threads joined; the stream is incomplete.
TEST(ParallelDeflate, CancelStopsSoon) {
  const Bytes data = Words(32u << 20, 6);
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    Reader reader{data};
    std::atomic<bool> cancel{false};
    TParallelDeflateOptions o;
    o.Threads = threads;
    o.Level = 9;
    o.Cancelled = [&] { return cancel.load(); };
    o.Progress = [&](uint64_t in, uint64_t) {
      if (in >= (3u << 20)) cancel = true;
    };
    const quorvel::test::Stopwatch watch;
    const auto r = ParallelDeflate(
        std::ref(reader), [](const uint8_t*, size_t) {}, o);
    EXPECT_LT(watch.Cpu(), 20 * quorvel::test::kSlowdown);
    EXPECT_FALSE(r.Completed);
    EXPECT_LT(r.BytesIn, data.size());
    // Reading stopped with no more blocks ahead than may be in flight (two per thread) and held.
    EXPECT_LE(reader.at, (3u + 2 * threads + 2) << 20);
  }
}

// What the input or the output raises reaches the caller once the workers are stopped.
TEST(ParallelDeflate, FailuresOfInputAndOutputPassToTheCaller) {
  const Bytes data = Words(8u << 20, 7);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Reader reader{data};
    TParallelDeflateOptions o;
    o.Threads = threads;
    auto failingInput = [&](uint8_t* p, size_t n) -> size_t {
      if (reader.at >= (3u << 20)) throw std::runtime_error("read failed");
      return reader(p, n);
    };
    EXPECT_THROW(ParallelDeflate(
                     failingInput, [](const uint8_t*, size_t) {}, o),
                 std::runtime_error);

    Reader again{data};
    int pieces = 0;
    auto failingOutput = [&](const uint8_t*, size_t) {
      if (++pieces == 2) throw std::length_error("disk full");
    };
    EXPECT_THROW(ParallelDeflate(std::ref(again), failingOutput, o), std::length_error);
  }
}

}  // namespace
}  // namespace plm
