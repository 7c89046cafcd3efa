// The replacement of an archive by the writer's temporary archive, under injected failures.
//
// Faults are injected by defining linkat, renameat, write and openat in this test program: the
// engine's calls bind to these definitions, which pass through to the C library unless a fault is
// armed.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "UnprivilegedRun.h"
#include "streams/plmStreamsTemp.h"
#include "writerTestUtil.h"
#include "zipcommon/plmBase.h"

namespace {

// Each linkat takes the front errno from this queue. A nonzero value fails that call, a 0 lets
// that one call reach the C library, and an empty queue lets every call through.
std::deque<int> g_linkErrors;    // errno for each coming linkat; 0 lets that call through
std::deque<int> g_renameErrors;  // the same for renameat
// Only writes to descriptors above 2 count against the budget, so the test's own output on the
// standard streams is never cut.
int64_t g_writeBudget = -1;      // bytes writes may still store; -1 no limit
// Applies only to openat calls that make a file, meaning those with O_TMPFILE or O_EXCL.
int g_createError = 0;           // errno for the making of a temporary file

// RTLD_NEXT finds the next definition after this program's, which is the C library's.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Pops one queued value and sets errno to it, even when it is 0. The call fails only for a nonzero
// value.
bool TakeError(std::deque<int>& errors) {
  if (errors.empty()) return false;
  const int error = errors.front();
  errors.pop_front();
  errno = error;
  return error != 0;
}

}  // namespace

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (TakeError(g_linkErrors)) return -1;
  // The lookup is static, so it is done once per process.
  static const auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (TakeError(g_renameErrors)) return -1;
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  // Example: with a budget of 150000 and a write of 300000 bytes, the count is cut to 150000 and
  // the budget falls to 0. The next write then gets ENOSPC, giving a short write followed by disk
  // full.
  if (g_writeBudget >= 0 && fd > 2) {
    if (g_writeBudget == 0) {
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<int64_t>(count) > g_writeBudget) count = static_cast<size_t>(g_writeBudget);
    const ssize_t n = real(fd, buffer, count);
    if (n > 0) g_writeBudget -= n;
    return n;
  }
  return real(fd, buffer, count);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode is read from the variable arguments only when the flags create a file, because only
  // then does a caller pass one. O_TMPFILE is tested as a whole mask because it spans several
  // bits, one of them shared with O_DIRECTORY.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Plain opens, such as reading the existing archive, are never failed here.
  const bool creates = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL) != 0;
  if (creates && g_createError != 0) {
    errno = g_createError;
    return -1;
  }
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The temporary folder and the archive folder are separate. The old archive (200000 bytes) and the
// new one (300000 bytes) use different byte patterns, so any mix of the two shows up. The old
// archive's mode is 0640 so its preservation can be checked, and OnError records every error code.
class MoveTempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tempDir = tmp.path() / "temp";
    archiveDir = tmp.path() / "archives";
    fs::create_directories(tempDir);
    fs::create_directories(archiveDir);
    archive = (archiveDir / "backup.zip").string();
    oldBytes = Pattern(200000, 3);
    newBytes = Pattern(300000, 11);
    WriteFileBytes(archive, oldBytes);
    fs::permissions(archive, fs::perms(0640));
    writer.SetTempDir(tempDir.string());
    writer.ArchiveSize = static_cast<int64_t>(oldBytes.size());
    writer.OnError = [this](TObject*, const std::string&, const std::string&, const std::string&, int code) {
      codes.push_back(code);
    };
  }
  // Resets every fault. It also runs inside Commit right after the commit, so the checks that
  // follow read files and list folders through the real calls.
  void TearDown() override {
    g_linkErrors.clear();
    g_renameErrors.clear();
    g_writeBudget = -1;
    g_createError = 0;
  }

  // Byte i is i*step modulo 256. Steps 3 and 11 give different contents at almost every offset.
  static Bytes Pattern(size_t n, int step) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * step);
    return b;
  }

  // Writes the new archive into a temporary archive and commits it. True when the commit raised.
  bool Commit(const std::function<void()>& arm) {
    // The new archive is written completely before arm() runs, so an armed fault, a write budget
    // included, hits only the commit.
    TTempFileStream out(writer.TempStreamOwner(), kModeCreate, archive, writer.GetTempDir());
    EXPECT_TRUE(out.IsOpen());
    out.WriteBuffer(newBytes.data(), static_cast<int64_t>(newBytes.size()));
    arm();
    try {
      out.Commit();
    } catch (...) {
      // Faults are cleared on both paths before the caller inspects the folders.
      TearDown();
      return true;
    }
    TearDown();
    return false;
  }

  // Files of both folders but the archive: temporary files left behind.
  std::vector<std::string> Leftovers() const {
    // Lists everything in both folders except the archive itself. After a commit, finished or
    // failed, this must be empty.
    std::vector<std::string> found;
    for (const auto& dir : {tempDir, archiveDir}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path() != fs::path(archive)) found.push_back(e.path().string());
      }
    }
    return found;
  }

  TempDir tmp;
  fs::path tempDir, archiveDir;
  std::string archive;
  Bytes oldBytes, newBytes;
  TZipCommon writer;
  std::vector<int> codes;
};

// A good commit replaces the bytes, keeps mode 0640, places the temporary file inside tempDir, and
// calls the begin and end events once each.
TEST_F(MoveTempFileTest, ReplacesTheArchiveAndKeepsItsPermissions) {
  int begins = 0, ends = 0;
  writer.OnTmpFileMoveBegin = [&](TObject*, const std::string& a, const std::string& t, bool&) {
    EXPECT_EQ(a, archive);
    EXPECT_EQ(t.rfind(tempDir.string() + "/", 0), 0u);
    ++begins;
  };
  writer.OnTmpFileMoveEnd = [&](TObject*) { ++ends; };
  EXPECT_FALSE(Commit([] {}));
  EXPECT_EQ(ReadFileBytes(archive), newBytes);
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(Leftovers().empty());
}

// Each case fails a different step. EXDEV from linkat sends the engine to its copy path, where the
// write budget (half of the 300000 bytes), the refused creation of the copy, and the copy's final
// rename are tried in turn. Every case must raise, keep the old bytes and leave nothing behind.
// Only the half-way copy must end with E_DISKFULL.
TEST_F(MoveTempFileTest, FailuresLeaveTheOldArchiveAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void()> arm;
    bool diskFull;
  };
  const Case cases[] = {
      {"rename fails", [] { g_renameErrors = {EACCES}; }, false},
      {"target folder read-only (link)", [] { g_linkErrors = {EROFS}; }, false},
      {"copy fails half-way",
       [] {
         g_linkErrors = {EXDEV};
         g_writeBudget = 150000;
       },
       true},
      {"target folder read-only (copy)",
       [] {
         g_linkErrors = {EXDEV};
         g_createError = EACCES;
       },
       false},
      {"final rename of the copy fails",
       [] {
         g_linkErrors = {EXDEV};
         g_renameErrors = {EIO};
       },
       false},
  };
  for (const Case& c : cases) {
    // The fixture is shared by all cases, so codes are cleared here. Commit's own TearDown has
    // already cleared the faults.
    codes.clear();
    EXPECT_TRUE(Commit(c.arm)) << c.what;
    EXPECT_EQ(ReadFileBytes(archive), oldBytes) << c.what;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(!codes.empty() && codes.back() == E_DISKFULL, c.diskFull) << c.what;
  }
}

TEST_F(MoveTempFileTest, ReadOnlyFolderForAnUnprivilegedUser) {
  // The archive folder is made 0555, so for a user without privileges only the replacement in it
  // can fail. The temporary folder is made 0777 so that user can still write the temporary
  // archive. "1" means Commit raised and no expectation failed in the unprivileged run.
  fs::permissions(tmp.path(), fs::perms(0755));
  fs::permissions(tempDir, fs::perms(0777));
  fs::permissions(archiveDir, fs::perms(0555));
  fs::permissions(archive, fs::perms(0644));
  // The temporary archive is made (in the writable temporary folder); only the replacement fails.
  const std::optional<std::string> raised = quorvel::test::RunUnprivileged(
      [this] { return std::to_string(Commit([] {})) + (HasFailure() ? " after a failure" : ""); });
  // Made writable again before the checks on the folder.
  fs::permissions(archiveDir, fs::perms(0755));
  EXPECT_EQ(raised, "1");
  EXPECT_EQ(ReadFileBytes(archive), oldBytes);
  EXPECT_TRUE(Leftovers().empty());
}

// Cancel is requested at the first progress report of the copy, which is forced by EXDEV. The copy
// still finishes, so progress is reported at least twice and the archive holds all the new bytes.
TEST_F(MoveTempFileTest, CancelDuringTheCopyIsNotHonoured) {
  int progress = 0;
  writer.OnTmpFileProgress = [&](TObject*, uint8_t, uint8_t) {
    if (++progress == 1) writer.SetCancel(true);
  };
  EXPECT_FALSE(Commit([] { g_linkErrors = {EXDEV}; }));
  EXPECT_GE(progress, 2);
  EXPECT_EQ(ReadFileBytes(archive), newBytes);  // whole: never a part of it
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(MoveTempFileTest, CancelBeforeTheReplacementKeepsTheArchive) {
  // Setting cancel in OnTmpFileMoveBegin makes Commit return without raising. The old archive
  // stays, and the temporary archive is removed.
  writer.OnTmpFileMoveBegin = [&](TObject*, const std::string&, const std::string&, bool& cancel) {
    cancel = true;
  };
  EXPECT_FALSE(Commit([] {}));
  EXPECT_EQ(ReadFileBytes(archive), oldBytes);
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace plm
