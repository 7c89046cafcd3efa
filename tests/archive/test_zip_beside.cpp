// The writer's run beside the calling thread: while the old archive's directory is read, the sources
// are scanned, the new directory is written and the archive put in place, the calling thread keeps
// giving the user interface its turns, and every event of the run still reaches its handler on the
// calling thread. A handler that cancels or throws while the sources are scanned ends the run with
// the archive as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

// A writer that calls Inside where it reads the old archive's directory and where it writes the new
// one.
class WatchedZip : public TZip {
 public:
  std::function<void()> Inside;

 protected:
  bool ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) override {
    if (Inside) Inside();
    return TZip::ReadArchiveHeaders(in, list);
  }
  bool WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) override {
    if (Inside) Inside();
    return TZip::WriteCentralDirectory(out, list);
  }
};

// The user-interface turns of the calling thread, which another thread can wait for.
class Turns {
 public:
  void Turn() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // True once `more` turns came after the call; false when none came for a long while (the caller
  // waits for this thread instead of turning).
  bool WaitForMore(int more) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int mark = count_ + more;
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= mark; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class ZipBeside : public ::testing::Test, public WriterRun<WatchedZip> {
 protected:
  void SetUp() override {
    WriteFileText(src / "a.txt", "the first version");
    WriteFileText(src / "b.txt", "stays as it is");
    PrepareWriter("beside.zip");
    ASSERT_EQ(z.Compress(), 2);
    // What the next run meets in its scan: a changed file, and a link that leads nowhere.
    WriteFileText(src / "a.txt", "the second version, longer");
    fs::create_symlink(src / "gone.txt", src / "broken.txt");
    old = ReadFileBytes(zip);
  }

  Bytes old;
};

TEST_F(ZipBeside, TheCallerTurnsWhileTheRunWorksBesideItAndHearsEveryEvent) {
  const std::thread::id caller = std::this_thread::get_id();
  Turns turns;
  std::set<std::string> elsewhere;  // the events that reached a handler on another thread
  const auto heard = [&](const char* event) {
    if (std::this_thread::get_id() != caller) elsewhere.insert(event);
  };
  z.UiTurn = [&] {
    heard("UiTurn");
    turns.Turn();
  };
  std::atomic<int> insideCaller{0}, insideTurned{0}, insideStalled{0};
  z.Inside = [&] {
    if (std::this_thread::get_id() == caller) ++insideCaller;
    (turns.WaitForMore(3) ? insideTurned : insideStalled)++;
  };
  bool replaced = false, skipped = false, moved = false;
  z.OnReplaceFile = [&](TObject*, const std::string&, const std::string&, TDateTime, TDateTime, int64_t,
                        int64_t, int, int, bool& replace) {
    heard("OnReplaceFile");
    replaced = replace = true;
  };
  z.OnSkipSource = [&](TObject*, const std::string&, TScanSkip, const std::string&) {
    heard("OnSkipSource");
    skipped = true;
  };
  z.OnTmpFileMoveBegin = [&](TObject*, const std::string&, const std::string&, bool&) {
    heard("OnTmpFileMoveBegin");
    moved = true;
  };
  // Another source of a stored name the run already holds: it is stored under a numbered name.
  const fs::path other = dir.path() / "other";
  WriteFileText(other / "a.txt", "another source's a.txt");
  z.SetFileSpec({(src / "*.*").string(), (other / "*.*").string()});
  bool renamed = false;
  z.OnNameTaken = [&](TObject*, const std::string&, const std::string&, const std::string&) {
    heard("OnNameTaken");
    renamed = true;
  };
  z.OnActivate = [&](TObject*) { heard("OnActivate"); };
  z.OnDeactivate = [&](TObject*) { heard("OnDeactivate"); };
  z.OnBegin = [&](TObject*, const std::string&, int, bool&) { heard("OnBegin"); };
  z.OnEnd = [&](TObject*, const std::string&, bool) { heard("OnEnd"); };
  z.OnProgress = [&](TObject*, uint8_t, uint8_t) { heard("OnProgress"); };
  z.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
    heard("OnError");
    errors.push_back(code);
  };

  EXPECT_EQ(z.Compress(), 2);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(replaced && skipped && moved && renamed);
  EXPECT_TRUE(elsewhere.empty()) << *elsewhere.begin();
  EXPECT_EQ(insideCaller, 0);
  EXPECT_EQ(insideTurned, 2);
  EXPECT_EQ(insideStalled, 0);
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
}

TEST_F(ZipBeside, AHandlerThatCancelsOrThrowsDuringTheScanLeavesTheArchiveAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TZip&)> handler;
    int expected;  // the code reported for it
  };
  const Case cases[] = {
      {"cancels", [](TZip& zip) { zip.SetCancel(true); }, E_USERCANCEL},
      {"throws", [](TZip&) { throw E_RAISE(E_READ); }, E_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    z.OnSkipSource = [&](TObject*, const std::string&, TScanSkip, const std::string&) { c.handler(z); };
    EXPECT_EQ(z.Compress(), 0);
    EXPECT_EQ(errors.empty() ? 0 : errors.front(), c.expected);
    EXPECT_EQ(ReadFileBytes(zip), old);
  }
}

}  // namespace
