// Extraction on several threads gives what one thread gives: the same files with the same modes and
// dates, and the same events (questions, progress, verdicts, errors, user-interface turns) in the
// same order with the same arguments.
#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "Gate.h"
#include "TimeLimits.h"
#include "TmpfsMount.h"
#include "osUniqueFd.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

struct TUnZipProbe : TUnZip {
  using TUnZip::AheadEnded;
  using TUnZip::AheadQueued;
  using TUnZip::AheadStarted;
  using TUnZip::DecodedAhead;
};

// Bytes that deflate a little: words from a small vocabulary, in an order that depends on seed.
Bytes Words(size_t size, uint32_t seed) {
  static const char* const words[] = {"alpha ",   "beta ",  "gamma\n", "delta ",
                                      "epsilon ", "zeta\t", "eta ",    "theta "};
  Bytes out;
  out.reserve(size + 8);
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    const char* w = words[x >> 29];
    out.insert(out.end(), w, w + std::strlen(w));
    if ((x & 0xFF) == 7) out.push_back(static_cast<uint8_t>(x >> 8));
  }
  out.resize(size);
  return out;
}

Bytes Bzipped(const Bytes& data) {
  std::vector<char> out(data.size() + data.size() / 100 + 700);
  unsigned length = static_cast<unsigned>(out.size());
  std::vector<char> in(data.begin(), data.end());
  BZ2_bzBuffToBuffCompress(out.data(), &length, in.data(), static_cast<unsigned>(in.size()), 9, 0, 30);
  return Bytes(out.begin(), out.begin() + length);
}

// An entry of method 8 whose stored CRC and sizes are those of data.
BuiltEntry DeflatedEntry(const std::string& name, const Bytes& data) {
  BuiltEntry e(name, Deflated(data), 8);
  e.crc = CrcOf(data);
  e.unpacked = data.size();
  return e;
}

fs::path SaveZip(const TempDir& dir, const std::vector<BuiltEntry>& entries) {
  const fs::path zip = dir.path() / "a.zip";
  WriteFileBytes(zip, BuildZip(entries));
  return zip;
}

// 240 files of 0 to 9 KB in 6 folders, deflated and stored, with their folder entries.
fs::path ManySmallFiles(const TempDir& dir) {
  std::vector<BuiltEntry> entries;
  for (int d = 0; d < 6; ++d)
    entries.emplace_back("d" + std::to_string(d) + "/", Bytes{}, 0, 0x031E, 040755u << 16);
  for (int i = 0; i < 240; ++i) {
    const std::string name = "d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".txt";
    const Bytes data = Words(static_cast<size_t>(i * 37 % 9000), static_cast<uint32_t>(i));
    if (i % 4 == 3) {
      entries.emplace_back(name, data, 0, 0x031E, (i % 8 == 3 ? 0100755u : 0100600u) << 16);
    } else {
      entries.push_back(DeflatedEntry(name, data));
    }
  }
  return SaveZip(dir, entries);
}

// Large entries (decoded ahead into temporary files) among small ones.
fs::path LargeFiles(const TempDir& dir) {
  return SaveZip(dir,
                 {BuiltEntry("first.txt", Text("first")), DeflatedEntry("big.txt", Words(12u << 20, 1)),
                  BuiltEntry("stored.bin", Words(5u << 20, 2)), DeflatedEntry("small.txt", Words(3000, 3)),
                  DeflatedEntry("big2.txt", Words(6u << 20, 4))});
}

// Every method the reader decodes here, and entries that fail: damaged data, a wrong CRC, a size
// that the data exceeds, a method without decoder.
fs::path MixedMethods(const TempDir& dir) {
  std::vector<BuiltEntry> entries;
  for (int i = 0; i < 12; ++i) {
    const Bytes data = Words(static_cast<size_t>(1000 + i * 70000), static_cast<uint32_t>(100 + i));
    const std::string name = "m" + std::to_string(i);
    if (i % 3 == 0) entries.emplace_back(name + ".stored", data);
    if (i % 3 == 1) entries.push_back(DeflatedEntry(name + ".deflated", data));
    if (i % 3 == 2) {
      BuiltEntry e(name + ".bz2", Bzipped(data), 12);
      e.crc = CrcOf(data);
      e.unpacked = data.size();
      entries.push_back(e);
    }
  }
  BuiltEntry damaged = DeflatedEntry("damaged.txt", Words(200000, 7));
  for (size_t i = 100; i < damaged.data.size(); i += 97) damaged.data[i] ^= 0x5A;
  BuiltEntry wrongCrc = DeflatedEntry("wrongcrc.txt", Words(50000, 8));
  wrongCrc.crc = 12345;
  BuiltEntry tooLong = DeflatedEntry("toolong.txt", Words(90000, 9));
  tooLong.unpacked = 40000;
  BuiltEntry noDecoder("lzma.bin", Words(500, 10), 14);
  entries.insert(entries.begin() + 3, damaged);
  entries.insert(entries.begin() + 7, wrongCrc);
  entries.push_back(tooLong);
  entries.insert(entries.begin() + 5, noDecoder);
  entries.emplace_back("empty.txt", Bytes{});
  return SaveZip(dir, entries);
}

// Files written by TZip with a password, one of them large.
fs::path Encrypted(const TempDir& dir, TEncryptionMethod method, TCompressMethod compress, size_t large) {
  TZip z;
  const fs::path src = dir.path() / "src";
  for (int i = 0; i < 40; ++i) {
    WriteFileBytes(src / ("e" + std::to_string(i) + ".txt"), Words(static_cast<size_t>(i * 3100), 200u + i));
  }
  WriteFileBytes(src / "large.txt", Words(large, 300));
  std::vector<int> errors;
  const fs::path zip = dir.path() / "enc.zip";
  SetUpWriter(z, src, zip, errors);
  z.SetStoredDirNames(sdNone);
  z.SetCompressMethod(compress);
  z.SetPassword("right");
  z.SetEncryptionMethod(method);
  EXPECT_EQ(z.Compress(), 41);
  return zip;
}

// Encrypted's archive with 20 more files added under a second password.
fs::path TwoPasswords(const TempDir& dir) {
  const fs::path zip = Encrypted(dir, emAes2_256, cmDeflate, 100000);
  const fs::path src = dir.path() / "src2";
  for (int i = 0; i < 20; ++i)
    WriteFileBytes(src / ("s" + std::to_string(i) + ".txt"), Words(4000, 500u + i));
  TZip z;
  std::vector<int> errors;
  SetUpWriter(z, src, zip, errors);
  z.SetStoredDirNames(sdNone);
  z.SetPassword("second");
  z.SetEncryptionMethod(emAes1_192);
  EXPECT_EQ(z.Compress(), 20);
  return zip;
}

// One extraction with every event written down as a line; output paths relative to the target.
struct RecordedRun {
  TUnZipProbe u;
  std::vector<std::string> log;
  fs::path out;
  unsigned threads;
  int begins = 0;
  // On several threads, the second entry's turn waits until a thread has started an entry ahead,
  // so that the run on several threads really decodes ahead.
  bool waitAhead = false;
  quorvel::test::Gate aheadStarted;
  fs::path other;  // a folder outside the target that names are shown relative to

  RecordedRun(fs::path target, unsigned threadCount) : out(std::move(target)), threads(threadCount) {
    u.DecodeThreads = threads;
    u.UiTurn = [this] { log.push_back("ui"); };
    u.AheadStarted = [this] { aheadStarted.Open(); };
    u.OnProgress = [this](TObject*, uint8_t file, uint8_t archive) {
      log.push_back("progress " + std::to_string(file) + " " + std::to_string(archive));
    };
    u.OnBegin = [this](TObject*, const std::string& file, int count, bool& extract) {
      log.push_back("begin " + Rel(file) + " " + std::to_string(count));
      if (Skip && Skip(file, count)) extract = false;
      if (waitAhead && ++begins == 2) {
        EXPECT_TRUE(aheadStarted.WaitFor(std::chrono::minutes(2)));
      }
    };
    u.OnRenameFile = [this](TObject*, const std::string& file, std::string& name) {
      log.push_back("rename " + Rel(file));
      if (Rename) name = Rename(file);
    };
    u.OnEnd = [this](TObject*, const std::string& file, bool pass) {
      log.push_back("end " + Rel(file) + (pass ? " pass" : " fail"));
    };
    u.OnError = [this](TObject*, const std::string& file, const std::string& ext, const std::string&,
                       int code) {
      log.push_back("error " + std::to_string(code) + " " + Rel(file) + " " + ext);
    };
  }

  std::string Rel(const std::string& path) const {
    const std::string root = out.string() + "/";
    if (path.rfind(root, 0) == 0) return "<out>/" + path.substr(root.size());
    const std::string elsewhere = other.string() + "/";
    if (!other.empty() && path.rfind(elsewhere, 0) == 0) return "<other>/" + path.substr(elsewhere.size());
    return path;
  }

  int Extract(const fs::path& zip) {
    u.SetArchiveFile(zip.string());
    u.SetExtractDir(out.string());
    u.SetFileSpec({"*.*"});
    const int n = u.Extract();
    log.push_back("extracted " + std::to_string(n));
    return n;
  }

  std::function<bool(const std::string&, int)> Skip;
  std::function<std::string(const std::string&)> Rename;
};

// Every file below root with its modification time (folders get the time they were made).
std::map<std::string, time_t> Times(const fs::path& root) {
  std::map<std::string, time_t> times;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) times[fs::relative(e.path(), root).string()] = MTime(e.path());
  }
  return times;
}

void AnswerPasswords(RecordedRun& run) {
  run.u.OnGetPassword = [&run](TObject*, const std::string& file, std::string& pw, TSeedKeyRecord&,
                               TSeedKeyRecord&, bool&) {
    run.log.push_back("password " + run.Rel(file));
    pw = run.log.size() % 2 == 0 ? "wrong" : "right";
  };
}

// Files that stand in the target before the run: every third entry of ManySmallFiles.
void ExistingFiles(const fs::path& out) {
  for (int i = 0; i < 240; i += 3) {
    const fs::path file = out / ("d" + std::to_string(i % 6)) / ("f" + std::to_string(i) + ".txt");
    WriteFileText(file, "old");
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

struct Case {
  const char* name;
  std::function<fs::path(const TempDir&)> archive;
  std::function<void(RecordedRun&)> setUp;
  std::function<void(const fs::path&)> before;  // what stands in the target before the run
  bool ahead;                                   // entries are decoded ahead on several threads
};

TEST(UnZipThreads, OneAndEightThreadsGiveTheSameFilesAndEvents) {
  auto none = [](RecordedRun&) {};
  const Case cases[] = {
      {"many small files", ManySmallFiles, none, {}, true},
      {"large files", LargeFiles, none, {}, true},
      {"mixed methods and damaged entries", MixedMethods, none, {}, true},
      {"AES, password asked once",
       [](const TempDir& d) { return Encrypted(d, emAes2_256, cmDeflate, 6u << 20); },
       AnswerPasswords,
       {},
       true},
      {"AE-1 bzip2 with the password listed",
       [](const TempDir& d) { return Encrypted(d, emAes1_128, cmBz2, 100000); },
       [](RecordedRun& r) {
         r.u.SetPasswords({"other", "right"});
       },
       {},
       true},
      {"AES under two passwords, both listed",
       TwoPasswords,
       [](RecordedRun& r) {
         r.u.SetPasswords({"second", "right"});
       },
       {},
       true},
      {"AES under two passwords, the second asked",
       TwoPasswords,
       [](RecordedRun& r) {
         r.u.SetPasswords({"right"});
         r.u.OnGetPassword = [&r](TObject*, const std::string& file, std::string& pw, TSeedKeyRecord&,
                                  TSeedKeyRecord&, bool&) {
           r.log.push_back("password " + r.Rel(file));
           pw = "second";
         };
       },
       {},
       true},
      {"traditional cipher",
       [](const TempDir& d) { return Encrypted(d, emZip_V2, cmDeflate, 6u << 20); },
       AnswerPasswords,
       {},
       true},
      {"skipped and renamed from the events",
       ManySmallFiles,
       [](RecordedRun& r) {
         r.Skip = [](const std::string& file, int) {
           return fs::path(file).filename().string().find('7') != std::string::npos;
         };
         r.Rename = [&r](const std::string& file) -> std::string {
           const std::string name = fs::path(file).filename().string();
           if (name == "f10.txt") return (r.out / "elsewhere" / "ten.txt").string();
           if (name.size() > 6 && name[1] == '5')
             return (fs::path(file).parent_path() / ("renamed-" + name)).string();
           return file;
         };
       },
       {},
       true},
      {"existing files overwritten", ManySmallFiles, none, ExistingFiles, true},
      {"existing files skipped, every file left out", ManySmallFiles,
       [](RecordedRun& r) { r.u.SetOverwriteMode(omSkip); }, ExistingFiles, false},
      {"existing files put to the question", ManySmallFiles,
       [](RecordedRun& r) {
         r.u.SetConfirmOverwrites(true);
         r.u.OnFileExists = [&r](TObject*, const std::string& file, std::string& name, TOverwriteMode& mode) {
           r.log.push_back("exists " + r.Rel(file));
           const int kind = static_cast<int>(r.log.size() % 3);
           if (kind == 1) mode = omSkip;
           if (kind == 2) name = "answered-" + fs::path(file).filename().string();
         };
       },
       ExistingFiles, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path zip = c.archive(dir);
    std::vector<std::string> logs[2];
    std::map<std::string, TreeFile> trees[2];
    std::map<std::string, time_t> times[2];
    for (int k = 0; k < 2; ++k) {
      const unsigned threads = k == 0 ? 1 : 8;
      RecordedRun run(dir.path() / ("out" + std::to_string(threads)), threads);
      fs::create_directories(run.out);
      if (c.before) c.before(run.out);
      c.setUp(run);
      run.waitAhead = threads > 1 && c.ahead;
      run.Extract(zip);
      logs[k] = run.log;
      trees[k] = ReadTree(run.out);
      times[k] = Times(run.out);
      if (k == 1) {
        EXPECT_EQ(run.u.DecodedAhead > 0, c.ahead) << run.u.DecodedAhead;
      }
    }
    ASSERT_EQ(logs[0].size(), logs[1].size());
    for (size_t i = 0; i < logs[0].size(); ++i) ASSERT_EQ(logs[0][i], logs[1][i]) << "event " << i;
    EXPECT_TRUE(trees[0] == trees[1]);
    EXPECT_EQ(times[0], times[1]);
    EXPECT_GT(trees[0].size(), 2u);
  }
}

// A cancel from the progress handler on eight threads: the run ends at once with the events of a
// run on one thread, and no file or temporary file is left of the entries not finished.
TEST(UnZipThreads, CancelEndsAtOnceAsOnOneThread) {
  TempDir dir;
  std::vector<BuiltEntry> entries;
  for (int i = 0; i < 16; ++i)
    entries.push_back(DeflatedEntry("f" + std::to_string(i), Words(3u << 20, 50u + i)));
  const fs::path zip = SaveZip(dir, entries);
  std::vector<std::string> logs[2];
  for (int k = 0; k < 2; ++k) {
    const unsigned threads = k == 0 ? 1 : 8;
    RecordedRun run(dir.path() / ("out" + std::to_string(threads)), threads);
    int progress = 0;
    quorvel::test::Stopwatch sinceCancel;
    run.u.OnProgress = [&](TObject*, uint8_t file, uint8_t archive) {
      run.log.push_back("progress " + std::to_string(file) + " " + std::to_string(archive));
      if (++progress == 300) {
        sinceCancel.Restart();
        run.u.SetCancel(true);
      }
    };
    EXPECT_EQ(run.Extract(zip), 3);
    // The threads stop working within a second of processor time, and nothing waits long.
    EXPECT_LT(sinceCancel.Cpu(), quorvel::test::kSlowdown);
    EXPECT_LT(sinceCancel.Wall(), quorvel::test::kSlowdown * quorvel::test::kBusyMachine);
    logs[k] = run.log;
    const auto tree = ReadTree(run.out);
    EXPECT_EQ(tree.size(), 3u);  // f0, f1, f2: the fourth was cancelled
    for (const auto& [name, file] : tree) EXPECT_EQ(name.rfind(".qv-", 0), std::string::npos) << name;
  }
  EXPECT_EQ(logs[0], logs[1]);
}

// A large entry (decoded ahead into a temporary file of the target) that the rename question sends
// to another file system is copied there: the same file and the same events as on one thread.
TEST(UnZipThreads, ALargeEntryRenamedOntoAnotherFileSystem) {
  TempDir dir;
  std::string tmpl = "/dev/shm/qvtestXXXXXX";
  struct stat here {
  }, there{};
  if (::mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path shm = tmpl;
  struct TRemove {
    fs::path p;
    ~TRemove() { fs::remove_all(p); }
  } remove{shm};
  stat(dir.path().c_str(), &here);
  stat(shm.c_str(), &there);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
  const fs::path zip = LargeFiles(dir);
  std::vector<std::string> logs[2];
  for (int k = 0; k < 2; ++k) {
    const unsigned threads = k == 0 ? 1 : 8;
    RecordedRun run(dir.path() / ("out" + std::to_string(threads)), threads);
    run.other = shm / std::to_string(threads);
    run.Rename = [&run](const std::string& file) {
      return fs::path(file).filename() == "big.txt" ? (run.other / "moved.txt").string() : file;
    };
    run.waitAhead = threads > 1;
    run.Extract(zip);
    logs[k] = run.log;
    EXPECT_TRUE(ReadFileBytes(run.other / "moved.txt") == Words(12u << 20, 1));
    EXPECT_EQ(ReadTree(run.other).size(), 1u);  // no temporary file left beside it
    EXPECT_EQ(ReadTree(run.out).size(), 4u);
    if (k == 1) {
      EXPECT_GT(run.u.DecodedAhead, 0u);
    }
  }
  EXPECT_EQ(logs[0], logs[1]);
}

// Ten files of 5 MiB restored over themselves on a file system with room for one file more: one
// thread restores every file, each replacing its old copy in turn. Several threads give the same
// files and events, although the entries decoded ahead hold room in the target: the first entry's
// turn waits until the work ahead begun by then has ended, so that it meets a target those files
// have filled.
TEST(UnZipThreads, RestoreInPlaceWithRoomForOneFileMoreAsOnOneThread) {
  TempDir dir;
  std::vector<BuiltEntry> entries;
  for (int i = 0; i < 10; ++i)
    entries.push_back(DeflatedEntry("f" + std::to_string(i) + ".bin", Words(5u << 20, 500u + i)));
  const fs::path zip = SaveZip(dir, entries);
  std::vector<std::string> logs[2];
  std::map<std::string, TreeFile> trees[2];
  for (int k = 0; k < 2; ++k) {
    const unsigned threads = k == 0 ? 1 : 4;
    const fs::path target = dir.path() / ("target" + std::to_string(threads));
    quorvel::test::TmpfsMount small(target, "64m");
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << small.Error();
    for (int i = 0; i < 10; ++i)
      WriteFileBytes(target / ("f" + std::to_string(i) + ".bin"), Words(5u << 20, 500u + i));
    struct statvfs room {};
    ASSERT_EQ(statvfs(target.c_str(), &room), 0);
    const uint64_t free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
    ASSERT_GT(free, 7u << 20);
    WriteFileBytes(target / "filler", Bytes(free - (7u << 20), 0));

    RecordedRun run(target, threads);
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, ended = 0;
    const auto count = [&](int& n) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++n;
      }
      changed.notify_all();
    };
    run.u.AheadStarted = [&] { count(started); };
    run.u.AheadEnded = [&] { count(ended); };
    const TOnBegin record = run.u.OnBegin;
    run.u.OnBegin = [&, record](TObject* sender, const std::string& file, int n, bool& extract) {
      record(sender, file, n, extract);
      if (threads == 1 || n != 1) return;
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(
          changed.wait_for(lock, std::chrono::minutes(2), [&] { return ended > 0 && ended == started; }));
    };
    EXPECT_EQ(run.Extract(zip), 10);
    logs[k] = run.log;
    trees[k] = ReadTree(target);
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_TRUE(trees[0] == trees[1]);
  EXPECT_EQ(trees[0].size(), 11u);
}

// One entry of a restore in place: its size in the archive, and the size of the file of its name
// that stands in the target before the run (0: none).
struct SizedEntry {
  size_t now, old;
};

uint64_t Pages(uint64_t bytes) {
  return (bytes + 4095) / 4096;
}

// The room (whole pages of 4 KiB, beyond what the old files take) that a restore on one thread
// needs at its fullest: at each entry's turn the new files before it, the old files from it on,
// and its own new file beside its old one.
uint64_t RoomOneThreadNeeds(const std::vector<SizedEntry>& entries) {
  uint64_t most = 0, old = 0;
  for (const SizedEntry& e : entries) old += Pages(e.old);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t pages = Pages(entries[i].now);
    for (size_t k = 0; k < entries.size(); ++k) pages += Pages(k < i ? entries[k].now : entries[k].old);
    most = std::max(most, pages);
  }
  return (most - old) * 4096;
}

// Every file below root with its size, CRC-32 and permission bits: what two runs restored,
// compared without holding the files' bytes.
std::map<std::string, std::string> Digests(const fs::path& root) {
  std::map<std::string, std::string> digests;
  std::vector<uint8_t> block(1u << 20);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    quorvel::os::UniqueFd fd(::open(e.path().c_str(), O_RDONLY | O_CLOEXEC));
    uLong crc = 0;
    uint64_t size = 0;
    for (ssize_t n; (n = ::read(fd.Get(), block.data(), block.size())) > 0; size += static_cast<uint64_t>(n))
      crc = crc32_z(crc, block.data(), static_cast<size_t>(n));
    struct stat st {};
    ::fstat(fd.Get(), &st);
    digests[fs::relative(e.path(), root).string()] =
        std::to_string(size) + " " + std::to_string(crc) + " " + std::to_string(st.st_mode & 07777);
  }
  return digests;
}

// The first event in which a run's events differ from another's ("" when they do not).
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
    if (x != y) return "event " + std::to_string(i) + ": " + x + " | " + y;
  }
  return "";
}

// A restore in place, on a file system with exactly the room one thread needs, or a page less:
// on several threads it restores the same files, and says the same, as on one thread, whatever the
// sizes of the entries. Every entry's turn waits until the work queued ahead by then has ended, so
// that the files decoded ahead fill the target as far as they can before the turn writes.
TEST(UnZipThreads, ShortOfRoomThreadsRestoreWhatOneThreadDoes) {
  const auto small = [](size_t i) { return SizedEntry{1000 + i * 37 % 3000, 900 + i * 53 % 2000}; };
  // Large enough to be decoded ahead into a file; each 1.5 MB larger than its old copy.
  const auto large = [](size_t now) { return SizedEntry{now, now - 1500000}; };
  struct Shape {
    const char* name;
    std::vector<SizedEntry> entries;
  };
  std::vector<Shape> shapes(5);
  shapes[0].name = "equal sizes";
  shapes[0].entries = {small(0)};
  for (int i = 0; i < 5; ++i) shapes[0].entries.push_back(large(4500000));
  shapes[1].name = "one large among small and empty ones";
  for (size_t i = 0; i < 24; ++i) shapes[1].entries.push_back(i % 5 == 2 ? SizedEntry{0, 100} : small(i));
  shapes[1].entries.insert(shapes[1].entries.begin() + 12, large(9000000));
  shapes[2].name = "growing";
  shapes[2].entries = {small(1)};
  for (size_t i = 0; i < 5; ++i) shapes[2].entries.push_back(large(4300000 + i * 400000));
  shapes[3].name = "shrinking";
  shapes[3].entries = {small(2)};
  for (size_t i = 5; i-- > 0;) shapes[3].entries.push_back(large(4300000 + i * 400000));
  shapes[4].name = "many tiny";
  for (size_t i = 0; i < 300; ++i) shapes[4].entries.push_back(small(i));

  for (const Shape& shape : shapes) {
    TempDir dir;
    std::vector<BuiltEntry> entries;
    for (size_t i = 0; i < shape.entries.size(); ++i)
      entries.emplace_back("f" + std::to_string(i),
                           Bytes(shape.entries[i].now, static_cast<uint8_t>('a' + i % 26)));
    const fs::path zip = SaveZip(dir, entries);
    entries.clear();
    uint64_t old = 0;
    for (const SizedEntry& e : shape.entries) old += Pages(e.old) * 4096;
    const uint64_t need = RoomOneThreadNeeds(shape.entries);
    for (const bool enough : {true, false}) {
      const uint64_t room = enough ? need : need - 4096;
      std::vector<std::string> logs[3];
      std::map<std::string, std::string> trees[3];
      const unsigned threadCounts[] = {1, 2, 4};
      for (int k = 0; k < 3; ++k) {
        const unsigned threads = threadCounts[k];
        SCOPED_TRACE(std::string(shape.name) + (enough ? ", exactly the room" : ", a page short") + ", " +
                     std::to_string(threads) + " threads");
        const fs::path target = dir.path() / ("target" + std::to_string(k));
        quorvel::test::TmpfsMount mount(target, std::to_string((old + room) / 1024 + 1024) + "k");
        if (!mount.Mounted()) GTEST_SKIP() << "no tmpfs to be had: " << mount.Error();
        for (size_t i = 0; i < shape.entries.size(); ++i) {
          if (shape.entries[i].old > 0)
            WriteFileBytes(target / ("f" + std::to_string(i)), Bytes(shape.entries[i].old, 'o'));
        }
        struct statvfs st {};
        ASSERT_EQ(statvfs(target.c_str(), &st), 0);
        const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        ASSERT_GE(free, room);
        WriteFileBytes(target / "filler", Bytes(free - room, 0));

        RecordedRun run(target, threads);
        quorvel::test::Counter queued, ended;
        run.u.AheadQueued = [&queued] { queued.Add(); };
        run.u.AheadEnded = [&ended] { ended.Add(); };
        const TOnBegin record = run.u.OnBegin;
        run.u.OnBegin = [&, record](TObject* sender, const std::string& file, int n, bool& extract) {
          record(sender, file, n, extract);
          ended.WaitFor(queued.Value());
        };
        const int restored = run.Extract(zip);
        if (threads == 1 && enough) {
          EXPECT_EQ(restored, static_cast<int>(shape.entries.size()));
        }
        logs[k] = std::move(run.log);
        trees[k] = Digests(target);
        if (k > 0) {
          EXPECT_EQ(FirstDifference(logs[k], logs[0]), "");
          EXPECT_EQ(trees[k], trees[0]);
        }
      }
    }
  }
}

}  // namespace
