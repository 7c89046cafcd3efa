// Failures are said, never swallowed: a file that cannot be read is not a file of another type, a
// directory that cannot be read is not an empty archive, a task of the pool that fails reaches its
// caller, and a handler that fails ends a restore with a report (a failing drive layer: see the
// drive manager's tests).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "base/plmWorkPool.h"
#include "detect/plmArcType.h"
#include "reader/plmUnZip.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

namespace fs = std::filesystem;

// A stream of 4096 bytes whose reads fail: with a system error, or by raising.
class TFailingStream : public TStream32 {
 public:
  explicit TFailingStream(bool raise) : raise_(raise) {}
  int64_t GetSize() override { return 4096; }
  int64_t Read(void*, int64_t) override {
    if (raise_) throw std::bad_alloc();
    error_ = EIO;
    return 0;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin) override { return offset; }
  int LastError() const override { return error_; }

 private:
  bool raise_;
  int error_ = 0;
};

TEST(FailuresSaid, AFileThatCannotBeReadIsNoArchiveType) {
  TArchiveInfo info;
  TFailingStream eio(false), noMemory(true);
  EXPECT_THROW(DetectArcType(&eio, info), EReadError);
  EXPECT_THROW(DetectArcType(&noMemory, info), std::bad_alloc);
}

// The writer's list editing: a directory whose reading raises is reported, not an empty list.
class TUnreadableZip : public TZip {
 protected:
  bool ReadArchiveHeaders(TStream32&, TCompressHeaderObj&) override {
    throw EReadError(E_READ, "Input/output error");
  }
};

TEST(FailuresSaid, ADirectoryThatCannotBeReadIsNoEmptyArchive) {
  test::TempDir dir;
  test::WriteFileText(dir.path() / "a.zip", "PK\5\6" + std::string(18, '\0'));
  TUnreadableZip z;
  std::vector<int> codes;
  std::string reason;
  z.OnError = [&](TObject*, const std::string&, const std::string& ext, const std::string&, int code) {
    codes.push_back(code);
    reason = ext;
  };
  z.SetArchiveFile((dir.path() / "a.zip").string());
  EXPECT_EQ(z.OpenHeaderList(), 0);
  EXPECT_EQ(codes, std::vector<int>{E_READ});
  EXPECT_EQ(reason, "Input/output error");
}

TEST(FailuresSaid, AFailedTaskOfThePoolReachesItsCaller) {
  TWorkPool pool(2, TStopRule::DropQueued);
  ASSERT_TRUE(pool.Submit([] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(pool.Submit([] {}));
  EXPECT_THROW(pool.WaitIdle(), std::runtime_error);
  EXPECT_NO_THROW(pool.WaitIdle());  // said once
}

TEST(FailuresSaid, AHandlerThatFailsEndsARestoreWithAReport) {
  test::TempDir dir;
  test::WriteFileText(dir.path() / "src" / "a.txt", "a");
  TZip z;
  std::vector<int> zipErrors;
  test::SetUpWriter(z, dir.path() / "src", dir.path() / "a.zip", zipErrors);
  ASSERT_EQ(z.Compress(), 1);

  TUnZip u;
  u.SetArchiveFile((dir.path() / "a.zip").string());
  u.SetExtractDir((dir.path() / "out").string());
  u.SetFileSpec({"*.*"});
  std::vector<std::string> reasons;
  u.OnError = [&](TObject*, const std::string&, const std::string& ext, const std::string&, int) {
    reasons.push_back(ext);
  };
  u.OnActivate = [](TObject*) { throw std::runtime_error("the handler failed"); };
  EXPECT_EQ(u.Extract(), 0);
  EXPECT_EQ(reasons, std::vector<std::string>{"the handler failed"});
}

}  // namespace
}  // namespace plm
