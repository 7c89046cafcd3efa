// The writer on several threads against the writer on one: for a table of source trees, a full and
// an incremental run with 1 and with 8 threads raise the same events with the same arguments, on
// the calling thread only, and give archives that 7-Zip extracts to the same files; archives of
// small files without encryption are byte for byte the same. A large file is deflated in blocks on
// several threads: its progress comes per block, the rest of its events are the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "TimeLimits.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  return b;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* words[] = {"backup ", "archive ", "entry ", "deflate ", "window ", "header\n", "block "};
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    const char* w = words[((seed = seed * 1103515245 + 12345) >> 16) % 7];
    for (; *w != 0 && b.size() < n; ++w) b.push_back(static_cast<uint8_t>(*w));
  }
  return b;
}

void ManySmall(const fs::path& src, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t size = static_cast<size_t>((i * 7919) % 30000);
    const fs::path p = src / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt");
    WriteFileBytes(p,
                   i % 5 == 0 ? Noise(size, static_cast<uint32_t>(i)) : Text(size, static_cast<uint32_t>(i)));
  }
}

struct TreeCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  TCompressMethod method = cmDeflate;
  TDeflateType level = dtDeflateN;
  TEncryptionMethod encryption = emNone;
  bool storeEmptyFolders = false;
  bool identical = true;        // small files, no encryption: the same bytes
  const char* large = nullptr;  // the stored name of a file deflated in blocks
};

std::ostream& operator<<(std::ostream& os, const TreeCase& c) {
  return os << c.name;
}

const TreeCase kTrees[] = {
    {"many small files", [](const fs::path& s) { ManySmall(s, 400); }},
    {"one 64 MiB file",
     [](const fs::path& s) {
       WriteFileBytes(s / "big.bin", Text(64 << 20, 77));
       WriteFileBytes(s / "after.txt", Text(5000, 3));
     },
     cmDeflate, dtDeflateN, emNone, false, false, "big.bin"},
    {"empty files and folders",
     [](const fs::path& s) {
       for (int i = 0; i < 12; ++i) WriteFileBytes(s / ("e" + std::to_string(i)), {});
       WriteFileBytes(s / "one.txt", Text(900, 1));
       fs::create_directories(s / "nothing" / "inside");
     },
     cmDeflate, dtDeflateN, emNone, true},
    {"mixed methods",
     [](const fs::path& s) {
       WriteFileBytes(s / "tiny.bin", Noise(100, 1));       // deflated in memory, stored
       WriteFileBytes(s / "small.bin", Noise(300, 2));      // deflated, cut back, stored
       WriteFileBytes(s / "noise.bin", Noise(2 << 20, 3));  // stored after deflate grew it
       WriteFileBytes(s / "inner.zip", Text(40000, 4));     // stored by its type
       WriteFileBytes(s / "text.txt", Text(3 << 20, 5));
       WriteFileBytes(s / "nine.txt", Text(9 << 20, 6));  // above the large-file threshold
       ManySmall(s / "more", 60);
     },
     cmDeflate, dtDeflateX, emNone, false, false, "nine.txt"},
    {"stored", [](const fs::path& s) { ManySmall(s, 120); }, cmStore},
    {"traditional cipher", [](const fs::path& s) { ManySmall(s, 150); }, cmDeflate, dtDeflateN, emZip_V2,
     false, false},
    {"AES", [](const fs::path& s) { ManySmall(s, 150); }, cmDeflate, dtDeflateF, emAes2_256, false, false},
    {"bzip2", [](const fs::path& s) { ManySmall(s, 150); }, cmBz2},
};

// One writer on the tree, recording every event it raises (and on which thread).
struct Recorded {
  TZip z;
  std::vector<std::string> events;
  std::vector<int> errors;
  bool foreignThread = false;

  Recorded(const TreeCase& c, const fs::path& src, const fs::path& zip, const fs::path& tmp,
           unsigned threads) {
    SetUpWriter(z, src, zip, errors);
    z.SetTempDir(tmp.string());
    z.Threads = threads;
    z.SetCompressMethod(c.method);
    z.DeflateType = c.level;
    z.StoreEmptySubDirs = c.storeEmptyFolders;
    if (c.encryption != emNone) {
      z.SetPassword("pass word");
      z.SetEncryptionMethod(c.encryption);
    }
    const auto me = std::this_thread::get_id();
    auto log = [this, me](std::string line) {
      if (std::this_thread::get_id() != me) foreignThread = true;
      events.push_back(std::move(line));
    };
    z.OnBegin = [log](TObject*, const std::string& name, int count, bool&) {
      log("begin " + name + " " + std::to_string(count));
    };
    z.OnEnd = [log](TObject*, const std::string& name, bool ok) {
      log("end " + name + " " + std::to_string(ok));
    };
    z.OnProgress = [log](TObject*, uint8_t file, uint8_t archive) {
      log("progress " + std::to_string(file) + " " + std::to_string(archive));
    };
    auto onError = z.OnError;
    z.OnError = [log, onError](TObject* s, const std::string& f, const std::string& x, const std::string& v,
                               int code) {
      log("error " + std::to_string(code) + " " + f);
      onError(s, f, x, v, code);
    };
    z.OnReplaceFile = [log](TObject*, const std::string& name, const std::string&, TDateTime, TDateTime,
                            int64_t, int64_t size, int, int, bool& replace) {
      log("replace " + name + " " + std::to_string(size));
      replace = true;
    };
  }
};

// The events with the progress reports of entry `name` taken out; those must rise to 100 % of it.
std::vector<std::string> WithoutProgressOf(const std::vector<std::string>& events, const char* name) {
  if (name == nullptr) return events;
  std::vector<std::string> kept;
  bool inside = false;
  int last = -1;
  for (const std::string& e : events) {
    if (e.rfind("begin " + std::string(name) + " ", 0) == 0) inside = true;
    if (inside && e.rfind("progress ", 0) == 0) {
      const int byFile = std::stoi(e.substr(9));
      EXPECT_GE(byFile, last) << name << ": progress went back";
      last = byFile;
      continue;
    }
    if (e.rfind("end ", 0) == 0) inside = false;
    kept.push_back(e);
  }
  if (last >= 0) {
    EXPECT_EQ(last, 100) << name;
  }
  return kept;
}

// Every file below root with its bytes, by relative path.
std::map<std::string, Bytes> Files(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path());
  return files;
}

// Gives every file an access time an hour ahead, later than its last change, so that the file
// system leaves it alone when the file is read (its access time is part of each entry, and two
// runs must see the same one).
void SettleAccessTimes(const fs::path& root) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec + 3600, 0}, {0, UTIME_OMIT}};
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0) << e.path();
    }
}

struct ParallelWriter : ::testing::TestWithParam<TreeCase> {
  TempDir dir;
  fs::path src = dir.path() / "src";
  fs::path tmp = dir.path() / "tmp";

  void SetUp() override { fs::create_directories(tmp); }

  // Runs 1 and 8 threads over the tree as it is now, into one.zip and eight.zip.
  void CompareRuns(const TreeCase& c, int expected) {
    SettleAccessTimes(src);
    Recorded one(c, src, dir.path() / "one.zip", tmp, 1);
    Recorded eight(c, src, dir.path() / "eight.zip", tmp, 8);
    EXPECT_EQ(one.z.Compress(), expected);
    EXPECT_EQ(eight.z.Compress(), expected);
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(one.errors.empty());
    EXPECT_EQ(eight.errors, one.errors);
    EXPECT_EQ(WithoutProgressOf(eight.events, c.large), WithoutProgressOf(one.events, c.large));
    EXPECT_FALSE(eight.foreignThread) << "a handler ran on a worker thread";
    const Bytes a = ReadFileBytes(dir.path() / "one.zip"), b = ReadFileBytes(dir.path() / "eight.zip");
    if (c.identical) {
      EXPECT_TRUE(a == b) << "the archives differ";
    }
    const std::string password = c.encryption == emNone ? "" : "pass word";
    for (const char* name : {"one", "eight"}) {
      SCOPED_TRACE(name);
      const fs::path out = dir.path() / (std::string("x-") + name);
      fs::remove_all(out);
      ASSERT_EQ(RunQuiet("7z x -y -bd -p" + ShellQuote(password) + " -o" + ShellQuote(out.string()) + " " +
                         ShellQuote((dir.path() / (std::string(name) + ".zip")).string()) + " > /dev/null"),
                0);
      EXPECT_TRUE(Files(out) == Files(src)) << "the extracted files differ from the sources";
    }
  }
};

}  // namespace

TEST_P(ParallelWriter, OneAndEightThreadsGiveTheSameRunAndArchive) {
  const TreeCase& c = GetParam();
  c.make(src);
  int entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file() || (c.storeEmptyFolders && e.is_directory())) ++entries;  // folders of no files
  {
    SCOPED_TRACE("full run");
    CompareRuns(c, entries);
  }
  // Every third file changed (an hour back, so that reading it leaves its access time alone), one
  // new: the changed ones replace their entries.
  int changed = 0;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (size_t i = 0; i < paths.size(); i += 3, ++changed) {
    WriteFileBytes(paths[i], Text(100 + i, static_cast<uint32_t>(i)));
    fs::last_write_time(paths[i], fs::last_write_time(paths[i]) - std::chrono::hours(1));
  }
  WriteFileBytes(src / "new.txt", Text(7000, 9));
  SCOPED_TRACE("incremental run");
  CompareRuns(c, changed + 1);
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelWriter, ::testing::ValuesIn(kTrees), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

namespace {

struct ParallelWriterTurns : ::testing::Test {
  TempDir dir;
  fs::path src = dir.path() / "src";
  fs::path tmp = dir.path() / "tmp";
  TreeCase plain{"plain", nullptr};

  void SetUp() override {
    fs::create_directories(tmp);
    ManySmall(src, 200);
    SettleAccessTimes(src);
  }
};

}  // namespace

// Handlers that skip an entry, give one a name that changes how it is stored, or change a setting
// for the entries after theirs: the work done ahead is thrown away or redone, and the archive is the
// one a single thread writes.
TEST_F(ParallelWriterTurns, WorkAheadThatATurnChangesIsRedone) {
  auto handlers = [](Recorded& r) {
    TZip& z = r.z;
    auto begin = z.OnBegin;
    z.OnBegin = [begin, &z](TObject* s, const std::string& name, int count, bool& extract) {
      begin(s, name, count, extract);
      if (name == "d1/f8.txt") extract = false;
      if (name == "d4/f60.txt") z.DeflateType = dtDeflateX;  // for this entry and the ones after
      if (name == "d5/f110.txt") z.SetCompressMethod(cmStore);
    };
    z.OnRenameFile = [](TObject*, const std::string& name, std::string& newName) {
      if (name == "d2/f9.txt") newName = "d2/f9.zip";  // stored by its type
      if (name == "d3/f10.txt") newName = "renamed.txt";
    };
  };
  Recorded one(plain, src, dir.path() / "one.zip", tmp, 1);
  Recorded eight(plain, src, dir.path() / "eight.zip", tmp, 8);
  handlers(one);
  handlers(eight);
  EXPECT_EQ(one.z.Compress(), 199);
  EXPECT_EQ(eight.z.Compress(), 199);
  EXPECT_EQ(eight.events, one.events);
  EXPECT_FALSE(eight.foreignThread);
  EXPECT_TRUE(ReadFileBytes(dir.path() / "one.zip") == ReadFileBytes(dir.path() / "eight.zip"));
  EXPECT_EQ(
      RunQuiet("unzip -Z1 " + ShellQuote((dir.path() / "eight.zip").string()) + " | grep -qx renamed.txt"),
      0);
  EXPECT_EQ(RunUnzipTest((dir.path() / "eight.zip").string()), 0);
}

// A cancel asked for while workers are busy ends the run within a second, from small files and from
// a large one deflated in blocks alike, and leaves the old archive byte for byte as it was.
TEST_F(ParallelWriterTurns, CancelEndsTheRunWithinASecondAndLeavesTheOldArchive) {
  Recorded first(plain, src, dir.path() / "backup.zip", tmp, 8);
  ASSERT_EQ(first.z.Compress(), 200);
  const Bytes before = ReadFileBytes(dir.path() / "backup.zip");
  WriteFileBytes(src / "m" / "large.bin", Text(48 << 20, 5));
  for (int i = 0; i < 300; ++i) WriteFileBytes(src / "n" / ("g" + std::to_string(i)), Text(60000, i + 1000));
  SettleAccessTimes(src);
  for (const char* at : {"n/g100", "m/large.bin"}) {
    SCOPED_TRACE(at);
    Recorded run(plain, src, dir.path() / "backup.zip", tmp, 8);
    quorvel::test::Stopwatch sinceAsked;
    bool inside = false;
    run.z.OnBegin = [&](TObject*, const std::string& name, int, bool&) { inside = name == at; };
    run.z.OnProgress = [&](TObject*, uint8_t, uint8_t) {
      if (inside && !run.z.Cancel()) {
        sinceAsked.Restart();
        run.z.SetCancel(true);
      }
    };
    EXPECT_EQ(run.z.Compress(), 0);
    // The threads stop working within a second of processor time, and nothing waits long.
    EXPECT_LT(sinceAsked.Cpu(), quorvel::test::kSlowdown);
    EXPECT_LT(sinceAsked.Wall(), quorvel::test::kSlowdown * quorvel::test::kBusyMachine);
    EXPECT_NE(std::find(run.errors.begin(), run.errors.end(), E_USERCANCEL), run.errors.end());
    EXPECT_TRUE(ReadFileBytes(dir.path() / "backup.zip") == before);
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

// A cancel asked for inside a large bzip2 entry ends the run within a second (bzip2 takes several
// seconds for the whole file), on one thread and on eight, and leaves no archive.
TEST_F(ParallelWriterTurns, CancelInsideABzip2EntryEndsTheRunWithinASecond) {
  fs::remove_all(src);
  WriteFileBytes(src / "large.txt", Text(40 << 20, 3));
  SettleAccessTimes(src);
  TreeCase bzip2{"bzip2", nullptr, cmBz2, dtDeflateN};
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    Recorded run(bzip2, src, dir.path() / "backup.zip", tmp, threads);
    quorvel::test::Stopwatch sinceAsked;
    int progress = 0;
    run.z.OnProgress = [&](TObject*, uint8_t, uint8_t) {
      if (++progress == 3) {
        sinceAsked.Restart();
        run.z.SetCancel(true);
      }
    };
    EXPECT_EQ(run.z.Compress(), 0);
    EXPECT_GE(progress, 3);
    EXPECT_LT(sinceAsked.Cpu(), quorvel::test::kSlowdown);
    EXPECT_LT(sinceAsked.Wall(), quorvel::test::kSlowdown * quorvel::test::kBusyMachine);
    EXPECT_NE(std::find(run.errors.begin(), run.errors.end(), E_USERCANCEL), run.errors.end());
    EXPECT_FALSE(fs::exists(dir.path() / "backup.zip"));
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

// A file that grew after it was found is too big for the buffer its turn ahead was given: it is
// written at its turn, as it now is, and the archive is still the one a single thread writes.
TEST_F(ParallelWriterTurns, AFileThatGrewAfterTheScanIsWrittenAtItsTurn) {
  const fs::path grown = src / "d0" / "f7.txt";
  auto grow = [&](Recorded& r) {
    r.z.OnFileScanStatus = [&](TObject*, const std::string&, int count, int64_t) {
      if (count == 200) WriteFileBytes(grown, Text(400000, 42));
    };
  };
  Recorded one(plain, src, dir.path() / "one.zip", tmp, 1);
  Recorded eight(plain, src, dir.path() / "eight.zip", tmp, 8);
  grow(one);
  WriteFileBytes(grown, Text(10, 1));
  SettleAccessTimes(src);
  EXPECT_EQ(one.z.Compress(), 200);
  grow(eight);
  WriteFileBytes(grown, Text(10, 1));
  SettleAccessTimes(src);
  EXPECT_EQ(eight.z.Compress(), 200);
  EXPECT_EQ(eight.events, one.events);
  TempDir out;
  ASSERT_EQ(RunPythonExtract((dir.path() / "eight.zip").string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / "d0" / "f7.txt"), Text(400000, 42));
}

// While the calling thread waits for the blocks of a large file that the workers deflate at the
// maximum level (hundreds of milliseconds a block with this text), the window still gets its turn
// every few milliseconds, not only once a block is written, and on the calling thread only.
TEST_F(ParallelWriterTurns, TheWindowGetsItsTurnWhileBlocksAreDeflated) {
  fs::remove_all(src);
  constexpr int kBlocks = 24;  // of 1 MiB
  WriteFileBytes(src / "large.bin", Text(size_t{kBlocks} << 20, 9));
  SettleAccessTimes(src);
  TreeCase maximum{"maximum", nullptr, cmDeflate, dtDeflateX};
  Recorded run(maximum, src, dir.path() / "backup.zip", tmp, 2);
  const auto me = std::this_thread::get_id();
  bool inside = false, otherThread = false;
  int turns = 0;
  run.z.OnBegin = [&](TObject*, const std::string&, int, bool&) { inside = true; };
  run.z.OnEnd = [&](TObject*, const std::string&, bool) { inside = false; };
  run.z.UiTurn = [&] {
    if (std::this_thread::get_id() != me) otherThread = true;
    if (inside) ++turns;
  };
  ASSERT_EQ(run.z.Compress(), 1);
  EXPECT_FALSE(otherThread);
  EXPECT_GE(turns, 4 * kBlocks) << "turns while the file was written";
  EXPECT_EQ(RunUnzipTest((dir.path() / "backup.zip").string()), 0);
}
