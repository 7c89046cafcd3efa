// The writer's buffered stream views: any sequence of the writer's moves
// (placeholder header, data in pieces small and large, header completed in
// place, cut back, raw copies) leaves the same bytes as plain writes; the
// target sees few large writes; a failing target surfaces as the engine's
// write error; read-ahead returns what the source holds with few reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>
#include <vector>

#include "streams/plmStreams.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

using test::Bytes;

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

// A plain stream over a vector (a memory stream grows in small steps, too
// slowly for tens of MiB), counting its reads.
struct VecStream : TStream32 {
  VecStream() = default;
  explicit VecStream(Bytes b) : data(std::move(b)) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(data.size()) - pos, 0, count);
    std::copy_n(data.begin() + pos, n, static_cast<uint8_t*>(buffer));
    pos += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (static_cast<int64_t>(data.size()) < pos + count) data.resize(static_cast<size_t>(pos + count));
    std::copy_n(static_cast<const uint8_t*>(buffer), count, data.begin() + pos);
    pos += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos = (origin == TSeekOrigin::soBeginning ? 0
           : origin == TSeekOrigin::soCurrent ? pos
                                              : static_cast<int64_t>(data.size())) +
          offset;
    return pos;
  }
  int64_t GetSize() override { return static_cast<int64_t>(data.size()); }
  void SetSize(int64_t n) override { data.resize(static_cast<size_t>(n)); }
  Bytes data;
  int64_t pos = 0;
  int reads = 0;
};

// A target that counts its writes, records write-back hints and can run out
// of room after a number of bytes.
struct Target : VecStream {
  int64_t Write(const void* buffer, int64_t count) override {
    ++writes;
    int64_t n = count;
    if (room >= 0) {
      n = std::min(count, room);
      room -= n;
      if (n < count) error = ENOSPC;
    }
    return n > 0 ? VecStream::Write(buffer, n) : 0;
  }
  int LastError() const override { return error; }
  void StartWriteBack(int64_t offset, int64_t count) override { hints.emplace_back(offset, count); }
  int writes = 0;
  int64_t room = -1;
  int error = 0;
  std::vector<std::pair<int64_t, int64_t>> hints;
};

// Applies the same moves to a plain memory stream and to a buffered view of
// another, checking size and position on the way.
TEST(WriteBufferStream, WriterMovesLeaveTheSameBytesAsPlainWrites) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    VecStream plain;
    Target target;
    TWriteBufferStream view(target);
    auto both = [&](auto&& move) {
      move(static_cast<TStream32&>(plain));
      move(static_cast<TStream32&>(view));
      ASSERT_EQ(view.Size(), plain.Size());
      ASSERT_EQ(view.Position(), plain.Position());
    };
    for (int entry = 0; entry < 30; ++entry) {
      const int64_t at = plain.Size();
      const Bytes header = Noise(static_cast<size_t>(pick(30, 90)), seed * 1000 + entry);
      both([&](TStream32& s) {
        s.SetPosition(at);
        s.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
      });
      const int kind = static_cast<int>(pick(0, 3));
      if (kind == 3) {
        // A raw copy of an old entry.
        const Bytes old = Noise(static_cast<size_t>(pick(1, 1300000)), seed * 7 + entry);
        VecStream a(old), b(old);
        both([&](TStream32& s) { s.CopyFrom(&s == &plain ? a : b, static_cast<int64_t>(old.size())); });
        continue;
      }
      const int pieces = static_cast<int>(pick(1, 6));
      for (int p = 0; p < pieces; ++p) {
        const int64_t n = pick(0, 4) == 0
                              ? pick(TWriteBufferStream::kBlock, TWriteBufferStream::kBlock + 300000)
                              : pick(1, 150000);
        const Bytes data = Noise(static_cast<size_t>(n), seed * 31 + entry * 7 + p);
        both([&](TStream32& s) { s.WriteBuffer(data.data(), n); });
      }
      if (kind == 0) {
        // Cut back: the entry failed.
        both([&](TStream32& s) {
          s.SetSize(at);
          s.SetPosition(at);
        });
      } else {
        // Completed in place.
        const int64_t end = plain.Size();
        Bytes done = header;
        done[14] ^= 0xFF;
        both([&](TStream32& s) {
          s.SetPosition(at);
          s.WriteBuffer(done.data(), static_cast<int64_t>(done.size()));
          s.SetPosition(end);
        });
      }
    }
    view.Flush();
    ASSERT_EQ(target.data, plain.data);
    // Write-back is asked for in large pieces, from the start on.
    ASSERT_FALSE(target.hints.empty());
    EXPECT_EQ(target.hints.front().first, 0);
    for (const auto& [offset, count] : target.hints) EXPECT_GE(count, TWriteBufferStream::kWriteBehind);
  }
}

TEST(WriteBufferStream, SmallPiecesReachTheTargetInFewWrites) {
  Target target;
  TWriteBufferStream view(target);
  const Bytes piece = Noise(46, 3);
  for (int i = 0; i < 20000; ++i) {
    const int64_t at = view.Size();
    view.WriteBuffer(piece.data(), 30);
    view.WriteBuffer(piece.data(), 16);
    view.SetPosition(at);  // header completed in place
    view.WriteBuffer(piece.data(), 30);
    view.SetPosition(at + 46);
  }
  view.Flush();
  EXPECT_EQ(target.data.size(), 20000u * 46);
  EXPECT_LE(target.writes, 2);
}

TEST(WriteBufferStream, AFullTargetRaisesTheDiskFullError) {
  for (const int64_t piece : {int64_t{100000}, TWriteBufferStream::kBlock + 5}) {
    SCOPED_TRACE(piece);
    Target target;
    target.room = 1500000;
    TWriteBufferStream view(target);
    const Bytes data = Noise(static_cast<size_t>(piece), 9);
    int code = 0;
    try {
      for (int i = 0; i < 40; ++i) view.WriteBuffer(data.data(), piece);
      view.Flush();
    } catch (const EWriteError& e) {
      code = e.Code();
    }
    EXPECT_EQ(code, E_DISKFULL);
  }
}

TEST(ReadAheadStream, ReturnsWhatTheSourceHoldsWithFewReads) {
  const Bytes data = Noise(1300000, 5);
  VecStream source(data);
  TReadAheadStream view(source);
  EXPECT_EQ(view.Size(), static_cast<int64_t>(data.size()));
  // A header walk: small records one after the other.
  Bytes got;
  Bytes record(46);
  for (;;) {
    const int64_t n = view.Read(record.data(), 46);
    got.insert(got.end(), record.begin(), record.begin() + n);
    if (n < 46) break;
  }
  EXPECT_EQ(got, data);
  EXPECT_LE(source.reads, static_cast<int>(data.size() / TReadAheadStream::kBlock) + 2);

  // Jumps, reads across the held block, large reads, reads past the end.
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    const int64_t pos =
        std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(data.size()) + 10)(rng);
    const int64_t n = std::uniform_int_distribution<int64_t>(0, 3)(rng) == 0
                          ? std::uniform_int_distribution<int64_t>(TReadAheadStream::kBlock, 700000)(rng)
                          : std::uniform_int_distribution<int64_t>(1, 5000)(rng);
    ASSERT_EQ(view.Seek(pos, TSeekOrigin::soBeginning), pos);
    Bytes buf(static_cast<size_t>(n));
    const int64_t want = std::clamp<int64_t>(static_cast<int64_t>(data.size()) - pos, 0, n);
    ASSERT_EQ(view.Read(buf.data(), n), want) << pos << " " << n;
    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + want, data.begin() + pos));
    ASSERT_EQ(view.Position(), pos + want);
  }
}

}  // namespace
}  // namespace plm
