// Round trips of the deflate and bzip2 codecs through our code and through
// Python's zlib and bz2 as the outside judge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/plmBzip2Codec.h"
#include "codecs/plmDeflateCodec.h"
#include "toolRun.h"
#include "writerTestUtil.h"

namespace fs = std::filesystem;
using plm::test::Bytes;
using plm::test::Python3;
using plm::test::ReadFileBytes;
using plm::test::WriteFileBytes;

namespace {

// Kinds with no branch here, "empty" among them, return an empty vector. "text" appends numbered
// lines until the size reaches at least 300000, so the last line may run past it. "random" is
// seeded with 7, so every run gets the same mostly incompressible bytes.
Bytes MakeData(const std::string& kind) {
  Bytes d;
  if (kind == "tiny") {
    d = {'a'};
  } else if (kind == "text") {
    const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\n";
    for (int i = 0; d.size() < 300000; ++i) {
      std::string l = std::to_string(i) + " " + line;
      d.insert(d.end(), l.begin(), l.end());
    }
  } else if (kind == "random") {
    std::mt19937 rng(7);
    d.resize(200000);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
  }
  return d;
}

// The -15 must match the raw stream that Python reads with zlib.decompress(d,-15). Write sizes
// grow as step*3+1 (7, 22, 67, 202, ...), so chunk ends fall at varied offsets and the final chunk
// is cut short by the remaining input.
Bytes Deflate(const Bytes& in, int level) {
  Bytes out;
  plm::TDeflater z(level, -15, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  // Feed in uneven blocks to exercise the buffer boundaries.
  size_t pos = 0, step = 7;
  while (pos < in.size()) {
    size_t n = std::min(step, in.size() - pos);
    // Each Write must report that it accepted the whole chunk. A short count fails the test.
    EXPECT_EQ(z.Write(in.data() + pos, n), n);
    pos += n;
    step = step * 3 + 1;
  }
  z.Finish();
  return out;
}

// The pull callback copies at most what is left of in, returning 0 once it is spent. The result is
// 0 when the stream ended, Read's negative code on error, or -99 when Read makes no progress
// before the end.
int64_t Inflate(const Bytes& in, Bytes& out, size_t piece = 32768) {
  size_t pos = 0;
  plm::TInflater z(-15, [&](uint8_t* p, size_t n) {
    n = std::min(n, in.size() - pos);
    std::copy_n(in.data() + pos, n, p);
    pos += n;
    return n;
  });
  out.clear();
  Bytes buf(65536);
  for (;;) {
    int64_t r = z.Read(buf.data(), buf.size(), piece);
    if (r < 0) return r;
    out.insert(out.end(), buf.begin(), buf.begin() + r);
    if (z.Ended()) return 0;
    // Without this check a Read that keeps returning 0 without ending would loop forever.
    if (r == 0) return -99;
  }
}

// An empty input makes no Write call at all. The Bzip2 test expects that to give empty output.
Bytes Bzip(const Bytes& in, int block) {
  Bytes out;
  plm::TBzCompressor z(block, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  for (size_t pos = 0; pos < in.size(); pos += plm::kBz2Piece)
    z.Write(in.data() + pos, std::min(plm::kBz2Piece, in.size() - pos));
  z.Finish();
  return out;
}

// packed is the compressed size told to the decompressor; by default it is the whole input. The
// guard stops after 100000 reads, so a decompressor that never ends fails instead of hanging.
// Success needs a zero-byte read together with Ended().
bool Bunzip(const Bytes& in, Bytes& out, int64_t packed = -1) {
  size_t pos = 0;
  plm::TBzDecompressor z(packed < 0 ? static_cast<int64_t>(in.size()) : packed, [&](uint8_t* p, size_t n) {
    n = std::min(n, in.size() - pos);
    std::copy_n(in.data() + pos, n, p);
    pos += n;
    return n;
  });
  out.clear();
  Bytes buf(plm::kBz2Piece);
  for (int guard = 0; guard < 100000; ++guard) {
    size_t n = z.Read(buf.data(), buf.size());
    if (z.DataError) return false;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (n == 0) return z.Ended();
  }
  return false;
}

// Runs python3 with a small program over in/out files.
Bytes Python(const std::string& code, const Bytes& in) {
  plm::test::TempDir dir;
  fs::path src = dir.path() / "in.bin", dst = dir.path() / "out.bin";
  WriteFileBytes(src, in);
  // The code must set r. Passing the data through files keeps binary bytes off the command line,
  // and the quoted paths survive spaces.
  std::string cmd = Python3() + " -c \"import sys,zlib,bz2; d=open(sys.argv[1],'rb').read(); " + code +
                    "; open(sys.argv[2],'wb').write(r)\" '" + src.string() + "' '" + dst.string() + "'";
  // A nonzero exit fails the test and prints the command.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFileBytes(dst);
}

const char* kKinds[] = {"empty", "tiny", "text", "random"};

}  // namespace

TEST(DeflateCodec, RoundTripsWithPythonZlibForEveryLevel) {
  // -1 is zlib's default level. Each level is checked our-to-Python, our-to-our and Python-to-our.
  for (int level : {0, 1, -1, 9}) {
    for (const char* kind : kKinds) {
      SCOPED_TRACE(std::string(kind) + " level " + std::to_string(level));
      Bytes data = MakeData(kind);
      Bytes ours = Deflate(data, level);
      EXPECT_FALSE(ours.empty());  // even an empty input gives a final block
      EXPECT_EQ(Python("r=zlib.decompress(d,-15)", ours), data);
      Bytes back;
      ASSERT_EQ(Inflate(ours, back), 0);
      EXPECT_EQ(back, data);
      Bytes theirs = Python(
          "c=zlib.compressobj(" + std::to_string(level) + ",zlib.DEFLATED,-15); r=c.compress(d)+c.flush()",
          data);
      ASSERT_EQ(Inflate(theirs, back, 1000), 0);
      EXPECT_EQ(back, data);
      // Level 0 only stores, so block headers make the output larger than any non-empty input.
      if (level == 0 && !data.empty()) {
        EXPECT_GT(ours.size(), data.size());
      }
    }
  }
}

// The CRC hook starts at all ones and the final XOR must give zlib's crc32. BytesLeft counts down
// to 0. A cancel flag set before Write makes it accept 0 bytes.
TEST(DeflateCodec, CrcHookMatchesZlibAndCancelStopsFeeding) {
  Bytes data = MakeData("text");
  uint32_t crc = 0xFFFFFFFFu;
  bool cancel = false;
  Bytes out;
  int64_t left = static_cast<int64_t>(data.size());
  {
    plm::TDeflater z(6, -15, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    z.Hooks.Crc = &crc;
    z.Hooks.BytesLeft = &left;
    z.Hooks.Cancel = &cancel;
    EXPECT_EQ(z.Write(data.data(), 1000), 1000u);
    EXPECT_EQ(z.Write(data.data() + 1000, data.size() - 1000), data.size() - 1000);
    z.Finish();
  }
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, ::crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(left, 0);
  cancel = true;
  plm::TDeflater z(6, -15, [](const uint8_t*, size_t) {});
  z.Hooks.Cancel = &cancel;
  EXPECT_EQ(z.Write(data.data(), data.size()), 0u);
}

// Input cut in half and empty input both run out early and give Z_BUF_ERROR. Bytes of 0xFF are
// rejected as Z_DATA_ERROR.
TEST(DeflateCodec, DamagedAndTruncatedInputEndWithAnError) {
  Bytes data = MakeData("text");
  Bytes packed = Deflate(data, 6);
  Bytes back;
  Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_EQ(Inflate(cut, back), Z_BUF_ERROR);
  EXPECT_EQ(Inflate(Bytes{}, back), Z_BUF_ERROR);
  Bytes junk(5000, 0xFF);
  EXPECT_EQ(Inflate(junk, back), Z_DATA_ERROR);
}

// One byte of data is followed by 4 foreign bytes. pos minus Unused() is what the inflater
// consumed, which must equal the deflate stream alone.
TEST(DeflateCodec, InflaterLeavesUnusedInputAfterTheData) {
  Bytes data = MakeData("tiny");
  Bytes packed = Deflate(data, 6);
  Bytes stream = packed;
  stream.insert(stream.end(), {'P', 'K', 1, 2});
  size_t pos = 0;
  plm::TInflater z(-15, [&](uint8_t* p, size_t n) {
    n = std::min(n, stream.size() - pos);
    std::copy_n(stream.data() + pos, n, p);
    pos += n;
    return n;
  });
  Bytes buf(100);
  EXPECT_EQ(z.Read(buf.data(), buf.size()), 1);
  EXPECT_TRUE(z.Ended());
  EXPECT_EQ(pos - z.Unused(), packed.size());
}

TEST(Bzip2Codec, RoundTripsWithPythonBz2ForEveryBlockSize) {
  for (int block : {9, 2, 6}) {
    for (const char* kind : kKinds) {
      SCOPED_TRACE(std::string(kind) + " block " + std::to_string(block));
      Bytes data = MakeData(kind);
      Bytes ours = Bzip(data, block);
      // For empty input our compressor emits nothing, so Python decoding and our own round trip
      // are skipped. Python's stream for empty data is still decoded.
      if (data.empty()) {
        EXPECT_TRUE(ours.empty());
      } else {
        EXPECT_EQ(Python("r=bz2.decompress(d)", ours), data);
      }
      Bytes back;
      if (!data.empty()) {
        ASSERT_TRUE(Bunzip(ours, back));
        EXPECT_EQ(back, data);
      }
      Bytes theirs = Python("r=bz2.compress(d," + std::to_string(block) + ")", data);
      ASSERT_TRUE(Bunzip(theirs, back));
      EXPECT_EQ(back, data);
    }
  }
}

// Four failures are covered: half the stream, half with a stated size ten times the full one,
// bytes 100 to 199 XORed with 0x5A, and 300 bytes of 'x'.
TEST(Bzip2Codec, TruncatedOrDamagedDataEndsWithDataError) {
  Bytes data = MakeData("text");
  Bytes packed = Bzip(data, 9);
  Bytes back;
  Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
  EXPECT_FALSE(Bunzip(cut, back));
  // A stated size beyond the data that exists ends too.
  EXPECT_FALSE(Bunzip(cut, back, static_cast<int64_t>(packed.size()) * 10));
  Bytes bad = packed;
  for (size_t i = 100; i < 200; ++i) bad[i] ^= 0x5A;
  EXPECT_FALSE(Bunzip(bad, back));
  EXPECT_FALSE(Bunzip(Bytes(300, 'x'), back));
}
