// The temporary output archive: commit replaces the archive, everything else
// (cancel, discard, destruction, failure) leaves it byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "streams/plmStreams.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Collects what a TTempStreamOwner reports. The owner gets pointers into this object and lambdas
// that capture this, so a Recorder must outlive every stream built from its Owner. The tests'
// streams are locals, so they are gone before the fixture's members.
struct Recorder {
  // The stream reads this through CancelFlag. If it is set before Commit, the commit fails and the
  // archive stays. A file stream's move-begin cancel also lands here.
  bool cancel = false;
  int64_t bytesLeft = 0;
  // This is what the ArchiveSize callback answers, not the file's real size. Tests keep it equal
  // to the old archive's size, so the move-end rule is decided by the value the stream sees.
  int64_t archiveSize = 0;
  std::vector<std::string> events;
  std::vector<int> errors;
  // When set, the move-begin handler answers cancel.
  bool cancelInBegin = false;

  TTempStreamOwner Owner(const fs::path& tempDir) {
    TTempStreamOwner o;
    o.CancelFlag = &cancel;
    o.ArchiveBytesLeft = &bytesLeft;
    o.ArchiveSize = [this] { return archiveSize; };
    o.TempDir = [tempDir] { return tempDir.string(); };
    // Temporary file names differ from run to run, so any name other than
    // TTempMemStream::kTempName is logged as "file". Only the archive's file name is kept.
    o.MoveBegin = [this](TObject*, const std::string& archive, const std::string& temp, bool& c) {
      events.push_back("begin " + fs::path(archive).filename().string() + " " +
                       (temp == TTempMemStream::kTempName ? temp : "file"));
      if (cancelInBegin) c = true;
    };
    o.MoveEnd = [this](TObject*) { events.push_back("end"); };
    // Only the code is kept; the volume is checked on the spot and must be "0".
    o.DoError = [this](const std::string&, const std::string&, const std::string& vol, int code) {
      EXPECT_EQ(vol, "0");
      errors.push_back(code);
    };
    return o;
  }
};

class TempStreamTest : public ::testing::Test {
 protected:
  // The temporary folder is kept apart from the archive's folder, so TempFiles counts temporaries
  // only.
  void SetUp() override {
    archive = dir.path() / "backup.zip";
    tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
  }
  // The distinct mode 0640 lets tests check that a replaced archive keeps the old archive's bits.
  void MakeOldArchive(size_t size) {
    old.assign(size, 'o');
    test::WriteFileBytes(archive, old);
    fs::permissions(archive, fs::perms(0640));
  }
  static void WriteNew(TStream32& s) { s.WriteBuffer("NEW", 3); }
  // Counts every entry in the temporary folder.
  size_t TempFiles() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp), {})); }

  test::TempDir dir;
  fs::path archive, tmp;
  Bytes old;
  Recorder rec;
};

// The temporary file has no name in its folder while it is written (where the file system
// refuses unnamed files, a hidden name of its own), and only its owner may read it.
TEST_F(TempStreamTest, TemporaryFileIsPrivateAndUnnamed) {
  // Runs once with unnamed files allowed and once with them refused, to cover the hidden-name
  // fallback.
  for (const bool unnamed : {true, false}) {
    TRunTempFile::AllowUnnamed(unnamed);
    {
      TTempFileStream s(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
      ASSERT_TRUE(s.IsOpen());
      EXPECT_TRUE(s.IsTemp());
      // An unnamed file leaves the folder empty; the fallback shows exactly one entry.
      EXPECT_EQ(TempFiles(), unnamed ? 0u : 1u);
      if (!unnamed) {
        // rfind from position 0 can only match at the start, so this checks that the name begins
        // with ".plm".
        EXPECT_EQ(fs::path(s.TempName()).filename().string().rfind(".plm", 0), 0u);
      }
      struct stat st {};
      ASSERT_EQ(fstat(s.Handle(), &st), 0);
      // Only the nine permission bits are compared; 0600 is owner read and write.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Destroying an uncommitted stream removes its temporary in both modes.
    EXPECT_EQ(TempFiles(), 0u);
  }
  // The switch is global; setting it back to true keeps later tests on unnamed files.
  TRunTempFile::AllowUnnamed(true);
}

// Move-end follows move-begin only for an old archive above 65,536 bytes.
TEST_F(TempStreamTest, CommitReplacesTheArchiveWithMoveEvents) {
  struct Case {
    size_t oldSize;
    bool expectEnd;
  };
  // Zero means there is no archive at all. 65,536 is exactly at the limit and still gets no
  // move-end; 70,000 is above it.
  for (const Case c : {Case{0, false}, Case{65536, false}, Case{70000, true}}) {
    rec.events.clear();
    if (c.oldSize > 0)
      MakeOldArchive(c.oldSize);
    else
      fs::remove(archive);
    // The stream takes the size from the ArchiveSize callback, so it must match the case.
    rec.archiveSize = static_cast<int64_t>(c.oldSize);
    {
      TTempFileStream s(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
      WriteNew(s);
      EXPECT_TRUE(s.Commit());
    }
    EXPECT_EQ(test::ReadFileBytes(archive), Bytes({'N', 'E', 'W'}));
    // Move-begin comes in every case, even when there was no old archive.
    std::vector<std::string> want{"begin backup.zip file"};
    if (c.expectEnd) want.push_back("end");
    EXPECT_EQ(rec.events, want) << c.oldSize;
    EXPECT_EQ(TempFiles(), 0u);
  }
  // The replaced archive kept its permission bits.
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(TempStreamTest, CancelDiscardAndDestructionLeaveTheArchive) {
  MakeOldArchive(70000);
  rec.archiveSize = 70000;
  {  // cancelled run
    TTempFileStream s(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
    WriteNew(s);
    // The flag is set after writing, so only Commit sees it. It is cleared again so the next block
    // is not cancelled.
    rec.cancel = true;
    EXPECT_FALSE(s.Commit());
    rec.cancel = false;
  }
  {  // explicit discard
    TTempFileStream s(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
    WriteNew(s);
    s.Discard();
    EXPECT_FALSE(s.Commit());
  }
  {  // never committed
    TTempFileStream s(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
    WriteNew(s);
  }
  // None of the three runs reached move-begin.
  EXPECT_TRUE(rec.events.empty());
  {  // the move-begin handler cancels: the component's flag itself is set
    // For a file stream, the handler's cancel answer sets rec.cancel itself, unlike TTempMemStream
    // below.
    rec.cancelInBegin = true;
    TTempFileStream s(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
    WriteNew(s);
    EXPECT_FALSE(s.Commit());
    EXPECT_TRUE(rec.cancel);
  }
  // All four runs left the old bytes in place and removed their temporaries.
  EXPECT_EQ(test::ReadFileBytes(archive), old);
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(TempStreamTest, FailedMoveKeepsTheArchiveAndReportsAFullDisk) {
  MakeOldArchive(70000);
  rec.archiveSize = 70000;
  TTempStreamOwner owner = rec.Owner(tmp);
  // Stands for a move that fills the disk: ShortWriteError with ENOSPC.
  owner.MoveTempFile = [](TTempFileStream&, const std::string&, const std::string&, bool) {
    throw ShortWriteError(ENOSPC);
  };
  TTempFileStream s(owner, kModeCreate, archive.string(), tmp.string());
  WriteNew(s);
  // The failure is reported once through DoError as E_DISKFULL, and Commit still throws. Move-end
  // follows move-begin even though the move failed.
  EXPECT_THROW(s.Commit(), EWriteError);
  EXPECT_EQ(rec.errors, std::vector<int>{E_DISKFULL});
  EXPECT_EQ(rec.events, (std::vector<std::string>{"begin backup.zip file", "end"}));
  EXPECT_EQ(test::ReadFileBytes(archive), old);
  EXPECT_EQ(TempFiles(), 0u);
}

// The temporary stays uncommitted. ReplaceArchiveFile copies its content over the archive through
// a file made beside it; the directory count below shows that this file is gone afterwards.
TEST_F(TempStreamTest, CopyPathReplacesThroughAFileBesideTheArchive) {
  MakeOldArchive(1000);
  TTempFileStream temp(rec.Owner(tmp), kModeCreate, archive.string(), tmp.string());
  const Bytes data(300000, 'n');
  temp.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // The copy counts this down to zero.
  int64_t left = 300000;
  int progress = 0;
  TReplaceHooks hooks;
  hooks.BytesLeft = &left;
  hooks.Progress = [&](TStream32&) { ++progress; };
  ReplaceArchiveFile(temp, archive.string(), false, hooks);
  EXPECT_EQ(test::ReadFileBytes(archive), Bytes(300000, 'n'));
  EXPECT_EQ(left, 0);
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
  // Only the archive and the temporary folder are left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);

  // A target folder that does not exist: an error, nothing created.
  EXPECT_THROW(ReplaceArchiveFile(temp, (dir.path() / "no" / "a.zip").string(), false), E_RAISE);
  // The failed call, made without hooks, creates no folder on its way.
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// Opening for reading makes no temporary: the stream is the archive itself, it names no archive to
// replace, and Commit refuses and changes nothing.
TEST_F(TempStreamTest, ReadingModeOpensTheArchiveItself) {
  MakeOldArchive(100);
  TTempFileStream s(rec.Owner(tmp), kModeReadShareRead, archive.string(), tmp.string());
  ASSERT_TRUE(s.IsOpen());
  EXPECT_FALSE(s.IsTemp());
  EXPECT_EQ(s.TempName(), archive.string());
  EXPECT_TRUE(s.ArchiveName().empty());
  EXPECT_FALSE(s.Commit());
  EXPECT_EQ(test::ReadFileBytes(archive), old);
}

TEST_F(TempStreamTest, MemoryTemporaryWritesTheArchiveOnCommit) {
  MakeOldArchive(10);
  rec.archiveSize = 10;
  {
    // A memory stream takes no temporary folder; its content reaches the archive only on Commit.
    TTempMemStream m(rec.Owner(tmp), kModeCreate, archive.string());
    WriteNew(m);
    EXPECT_TRUE(m.Commit());
  }
  EXPECT_EQ(test::ReadFileBytes(archive), Bytes({'N', 'E', 'W'}));
  // Move-end comes even though the archive is only 10 bytes, below the file stream's limit.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"begin backup.zip NoName", "end"}));

  // A begin handler that cancels answers only for this move: the component's
  // flag stays clear, the archive stays, and move-end still comes.
  rec.events.clear();
  // Stays set for the rest of the test.
  rec.cancelInBegin = true;
  {
    TTempMemStream m(rec.Owner(tmp), kModeCreate, archive.string());
    m.WriteBuffer("XYZW", 4);
    EXPECT_FALSE(m.Commit());
  }
  EXPECT_FALSE(rec.cancel);
  EXPECT_EQ(test::ReadFileBytes(archive), Bytes({'N', 'E', 'W'}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"begin backup.zip NoName", "end"}));
  // Nothing was left beside the archive; only it and the temporary folder remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace plm
