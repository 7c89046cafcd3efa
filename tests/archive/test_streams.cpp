// The stream family: copies (whole source, short source, full disk, cancel),
// file opens, memory growth, the main-comment stream and the codec frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <numeric>

#include "base/plmCrc.h"
#include "streams/plmStreams.h"
#include "streams/plmStreamsVector.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Byte i is i*7 + i/251 cut to 8 bits, so i=1 gives 7 and i=251 gives 1758 mod 256 = 222. The
// i/251 term shifts the cycle every 251 bytes, so a block copied to the wrong multiple of 256
// would not match.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// A memory stream holding a copy of the given bytes.
struct MemSource : TMemoryStream32 {
  // An empty input skips WriteBuffer. Rewinding to 0 lets each test read the bytes from their
  // start.
  explicit MemSource(const Bytes& b) {
    if (!b.empty()) WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    SetPosition(0);
  }
  // Copies the first size_ bytes of the memory block, which are the stream's contents.
  Bytes Data() const { return Bytes(Memory(), Memory() + size_); }
};

// A count of 0 copies the whole source from offset 0, not from position 1234, so all 300000 bytes
// arrive.
TEST(StreamCopy, CountZeroCopiesWholeSourceFromStart) {
  const Bytes data = Pattern(300000);
  MemSource src(data);
  src.SetPosition(1234);
  TMemoryStream32 dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 300000);
  ASSERT_EQ(dst.Size(), 300000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dst.Memory()));
}

// Asking for 2000 bytes from a 1000-byte source raises EReadError with E_READ instead of returning
// a short count.
TEST(StreamCopy, SourceShorterThanCountIsAReadError) {
  MemSource src(Pattern(1000));
  TMemoryStream32 dst;
  try {
    dst.CopyFrom(src, 2000);
    FAIL() << "a short copy must not succeed";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Code(), E_READ);
  }
}

// Writes to /dev/full fail with ENOSPC. The copy turns that failure into EWriteError with
// E_DISKFULL and the text "Disk full". Systems without the device skip the test.
TEST(StreamCopy, FullDiskIsReportedAs25160) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  MemSource src(Pattern(200000));
  TFileStream32 full("/dev/full", kModeWrite);
  ASSERT_TRUE(full.IsOpen());
  try {
    full.CopyFrom(src, 0);
    FAIL() << "writing to a full disk must raise";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Code(), E_DISKFULL);
    EXPECT_STREQ(e.what(), "Disk full");
  }
}

// The source holds three copy blocks. UiTurn sets the flag on its second call, and the result is
// exactly one kCopyBlock, both returned and in the destination.
TEST(StreamCopy, CancelDuringUiTurnStopsBeforeTheNextBlock) {
  MemSource src(Pattern(3 * TStream32::kCopyBlock));
  TMemoryStream32 dst;
  bool cancel = false;
  int turns = 0;
  dst.CancelFlag = &cancel;
  dst.UiTurn = [&] {
    if (++turns == 2) cancel = true;
  };
  EXPECT_EQ(dst.CopyFrom(src, 0), TStream32::kCopyBlock);
  EXPECT_EQ(dst.Size(), TStream32::kCopyBlock);
}

// ActiveProgress is still set after CopyFrom returns, and SignalProgress on it reaches
// ProgressEvent exactly once.
TEST(StreamCopy, ProgressEventIsInForceDuringTheCopy) {
  MemSource src(Pattern(1000));
  TMemoryStream32 dst;
  int calls = 0;
  dst.ProgressEvent = [&](TStream32&) { ++calls; };
  dst.CopyFrom(src, 0);
  ASSERT_TRUE(dst.ActiveProgress);
  TStream32::SignalProgress(dst);
  EXPECT_EQ(calls, 1);
}

// A failed open raises nothing. It leaves a negative handle and ENOENT in LastError, and Read then
// returns 0 even with a null buffer.
TEST(FileStream, OpenFailureGivesNegativeHandleWithoutRaising) {
  test::TempDir dir;
  TFileStream32 missing((dir.path() / "missing.zip").string(), kModeReadShareRead);
  EXPECT_LT(missing.Handle(), 0);
  EXPECT_EQ(missing.LastError(), ENOENT);
  EXPECT_EQ(missing.Read(nullptr, 10), 0);
}

// Every writing mode refuses to open through the link, and the target keeps its 7 bytes. A
// read-only open follows the link.
TEST(FileStream, WritingOpensDoNotFollowASymlink) {
  test::TempDir dir;
  const fs::path victim = dir.path() / "victim";
  const fs::path link = dir.path() / "link";
  test::WriteFileText(victim, "keep me");
  fs::create_symlink(victim, link);
  for (uint16_t mode : {kModeCreate, kModeWrite, kModeReadWrite}) {
    TFileStream32 s(link.string(), mode);
    EXPECT_FALSE(s.IsOpen()) << "mode " << mode;
  }
  EXPECT_EQ(test::ReadFileBytes(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  // Reading through a link is fine.
  TFileStream32 reader(link.string(), kModeReadShareRead);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.Size(), 7);
}

// BytesLeft counts down 5000 → 904 → 0. The final read returns 0 and makes no progress call, so
// the count is 2.
TEST(FileStream, ReadCountsDownBytesLeftAndReportsProgress) {
  test::TempDir dir;
  const fs::path p = dir.path() / "f";
  test::WriteFileBytes(p, Pattern(5000));
  TFileStream32 s(p.string(), kModeRead);
  int64_t left = 5000;
  int calls = 0;
  s.BytesLeft = &left;
  s.ReadProgressEvent = [&](TStream32& sender) {
    EXPECT_EQ(&sender, &s);
    ++calls;
  };
  uint8_t buf[4096];
  EXPECT_EQ(s.Read(buf, sizeof buf), 4096);
  EXPECT_EQ(s.Read(buf, sizeof buf), 904);
  EXPECT_EQ(s.Read(buf, sizeof buf), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(calls, 2);
}

// Writing 100 bytes and then cutting to 40 leaves both size and position at 40.
TEST(FileStream, SetSizeTruncatesAndSeeksThere) {
  test::TempDir dir;
  const fs::path p = dir.path() / "f";
  TFileStream32 s(p.string(), kModeCreate);
  ASSERT_TRUE(s.IsOpen());
  const Bytes data = Pattern(100);
  s.WriteBuffer(data.data(), 100);
  s.SetSize(40);
  EXPECT_EQ(s.Size(), 40);
  EXPECT_EQ(s.Position(), 40);
}

// Capacity is rounded up to a multiple of 8192, so 1 byte gives 8192 and 8193 gives 16384. Growing
// keeps position 1, while shrinking to 100 pulls position 9000 back to 100.
TEST(MemoryStream, GrowsInStepsOf8192) {
  TMemoryStream32 m;
  const uint8_t b = 1;
  m.Write(&b, 1);
  EXPECT_EQ(m.Capacity(), 8192);
  m.SetSize(8193);
  EXPECT_EQ(m.Capacity(), 16384);
  EXPECT_EQ(m.Position(), 1);
  m.SetPosition(9000);
  m.SetSize(100);
  EXPECT_EQ(m.Position(), 100);
}

// Seeking -10 from the end of 50 bytes gives 40, so a 100-byte read returns the 10 bytes left. A
// negative position or a negative count reads 0.
TEST(MemoryStream, ReadAndSeekRules) {
  MemSource m(Pattern(50));
  uint8_t buf[100];
  EXPECT_EQ(m.Seek(-10, TSeekOrigin::soEnd), 40);
  EXPECT_EQ(m.Read(buf, 100), 10);
  m.SetPosition(-1);
  EXPECT_EQ(m.Read(buf, 10), 0);
  m.SetPosition(0);
  EXPECT_EQ(m.Read(buf, -5), 0);
  // Writing past the end leaves a zero-filled gap.
  TMemoryStream32 w;
  w.SetPosition(10);
  w.Write("x", 1);
  ASSERT_EQ(w.Size(), 11);
  EXPECT_EQ(w.Memory()[5], 0);
}

// A load that cannot open its file keeps the 10 bytes already held.
TEST(MemoryStream, LoadFromFileOfAMissingFileLeavesTheStreamUnchanged) {
  MemSource m(Pattern(10));
  m.LoadFromFile("/nonexistent/file");
  EXPECT_EQ(m.Size(), 10);
}

// LoadComment copies 40 bytes from the archive's position 60 and records 60 as SourcePos. The
// later read at 25 returns the comment's first bytes, archive bytes 60..69, and reports position
// 0. A write marks Modified, and LoadFromFile leaves size 40.
TEST(MainCommentStream, LoadsAndReadsFromItsStart) {
  MemSource archive(Pattern(100));
  archive.SetPosition(60);
  TMainCommentStream c;
  EXPECT_EQ(c.LoadComment("a.zip", archive, 40), 40);
  EXPECT_EQ(c.SourcePos, 60);
  EXPECT_EQ(c.Name, "a.zip");
  EXPECT_FALSE(c.Modified);
  uint8_t buf[10];
  c.SetPosition(25);
  EXPECT_EQ(c.Read(buf, 10), 10);
  EXPECT_EQ(c.Position(), 0);
  const Bytes data = Pattern(100);
  EXPECT_TRUE(std::equal(buf, buf + 10, data.begin() + 60));
  c.Write("!", 1);
  EXPECT_TRUE(c.Modified);
  c.LoadFromFile("/etc/hostname");  // does nothing
  EXPECT_EQ(c.Size(), 40);
}

// --- codec frame ----------------------------------------------------------------------------

TEST(CalcStreamCrc, GivesTheRunningCrcAndRewindsTheSource) {
  // 400000 bytes in 131072-byte blocks make 3 full blocks plus 6784, hence 4 progress calls. The
  // result is the running value, and XOR with CrcInitial gives zlib's final crc32. The source is
  // rewound to 0 and the budget counted to 0.
  const Bytes data = Pattern(400000);
  MemSource src(data);
  TCodecParams params;
  int64_t left = 400000;
  params.BytesLeft = &left;
  int progress = 0;
  const uint32_t running = CalcStreamCrc(
      src, params, nullptr, [&](TStream32&) { ++progress; }, 0);
  EXPECT_EQ(running ^ CrcInitial, crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(src.Position(), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(progress, 4);  // one per 131,072-byte block
}

// "123456789" is the usual check input, and 0xBB3D is the CRC-16/ARC check value. The sink only
// takes bytes, so Read and Seek return -1.
TEST(CalcStreamCrc, Width16IsCrc16Arc) {
  MemSource src(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  TCalcStreamCRC sink(src, nullptr, nullptr, TCodecParams{}, 16, 0);
  EXPECT_EQ(sink.Crc, 0xBB3Du);
  uint8_t b;
  EXPECT_EQ(sink.Read(&b, 1), -1);
  EXPECT_EQ(sink.Seek(0, TSeekOrigin::soBeginning), -1);
}

// The data follows the 3 header bytes, so the output is 250003 bytes. 250000 bytes in 102400-byte
// blocks is 102400 + 102400 + 45200, hence 3 progress calls, each naming the source as sender.
TEST(StoreStream, StoresDataWithItsCrcAndCountsDown) {
  const Bytes data = Pattern(250000);
  MemSource src(data);
  TMemoryStream32 out;
  out.Write("HDR", 3);
  int64_t left = 250000;
  TCodecParams params;
  params.BytesLeft = &left;
  TStoreStream store(out, params, 32);
  int progress = 0;
  store.ProgressEvent = [&](TStream32& s) {
    EXPECT_EQ(&s, &src);
    ++progress;
  };
  EXPECT_EQ(store.CopyStore(src), 250000);
  EXPECT_EQ(store.Crc ^ CrcInitial, crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(left, 0);
  EXPECT_EQ(progress, 3);  // blocks of 102,400 bytes
  ASSERT_EQ(out.Size(), 250003);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.Memory() + 3));
}

// With a cipher set, Crc stays the value passed in params and the stored bytes are each data byte
// XOR 0x5A. The source's memory is unchanged, so the cipher runs on a separate buffer.
TEST(StoreStream, EnciphersWithoutTakingTheCrc) {
  const Bytes data = Pattern(1000);
  MemSource src(data);
  TMemoryStream32 out;
  TCodecParams params;
  params.Crc = 0x12345678;  // the CRC computed before the data
  params.Encryption = emZip_V2;
  params.Cipher = [](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] ^= 0x5A;
  };
  TStoreStream store(out, params, 32);
  EXPECT_EQ(store.StoreFrom(src, 0), 1000);
  EXPECT_EQ(store.Crc, 0x12345678u);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out.Memory()[i], data[i] ^ 0x5A);
  // the caller's bytes are left as they were
  EXPECT_EQ(src.Data(), data);
}

// Asking for 9000 bytes from a 5000-byte source raises EReadError. In the second case the flag
// turns on once anything has been written, so one kStoreBlock is stored.
TEST(StoreStream, ShortSourceIsAnErrorAndCancelStops) {
  MemSource src(Pattern(5000));
  TMemoryStream32 out;
  TStoreStream store(out, TCodecParams{}, 32);
  EXPECT_THROW(store.StoreFrom(src, 9000), EReadError);

  MemSource big(Pattern(300000));
  TMemoryStream32 out2;
  TStoreStream store2(out2, TCodecParams{}, 32);
  bool cancel = false;
  store2.CancelFlag = &cancel;
  store2.UiTurn = [&] { cancel = out2.Size() > 0; };
  EXPECT_EQ(store2.StoreFrom(big, 0), TStoreStream::kStoreBlock);
}

// Only a zero move from the current position answers, with 0; other seeks give -1. An offset of
// 2^31 raises ERangeError instead.
TEST(StoreStream, SeekRules) {
  TMemoryStream32 out;
  TStoreStream store(out, TCodecParams{}, 32);
  EXPECT_EQ(store.Seek(0, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(store.Seek(5, TSeekOrigin::soBeginning), -1);
  EXPECT_THROW(store.Seek(int64_t{1} << 31, TSeekOrigin::soBeginning), ERangeError);
}

// The store writes at offset 10, where the target's end was when it was created, not at the moved
// position 2. So 10 more bytes make size 20.
TEST(StoreStream, PutsTheTargetBackWhereItLeftIt) {
  MemSource src(Pattern(10));
  TMemoryStream32 out;
  out.Write("0123456789", 10);
  TStoreStream store(out, TCodecParams{}, 32);
  out.SetPosition(2);  // someone else moved the target
  store.StoreFrom(src, 0);
  EXPECT_EQ(out.Size(), 20);
}

}  // namespace
}  // namespace plm

namespace plm {
namespace {

// The vector stream a worker writes an entry into: writes past the end leave zeros in the gap,
// growing by SetSize gives zeros, and a buffer handed in is emptied but keeps its room.
TEST(VectorStream, GapsAreZerosAndAReusedBufferStartsEmpty) {
  // The 100 bytes of 0x55 and a capacity of at least 4096 are moved in. The stream starts at size
  // 0 with that capacity kept, and none of the old 0x55 bytes show in the gaps.
  TByteBuffer reused(100, 0x55);
  reused.reserve(4096);
  TVectorStream32 s(std::move(reused));
  EXPECT_EQ(s.Size(), 0);
  EXPECT_GE(s.Bytes().capacity(), 4096u);
  s.SetPosition(3);
  s.WriteBuffer("ab", 2);
  s.SetSize(8);
  const std::vector<uint8_t> want{0, 0, 0, 'a', 'b', 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(s.Bytes().begin(), s.Bytes().end()), want);
}

}  // namespace
}  // namespace plm
