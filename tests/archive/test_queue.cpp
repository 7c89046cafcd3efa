// Queueing found files against the old archive's entries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "TimeLimits.h"
#include "base/plmDosTime.h"
#include "writer/plmFileQueue.h"

using namespace plm;

namespace {

// Entry info kept in the first bytes of a header block for the test.
void PutInfo(std::vector<uint8_t>& b, const TEntryInfo& e) {
  // The block is sized to 46 bytes, the header template's size, and TEntryInfo is copied into its
  // start. The copy relies on TEntryInfo fitting in those 46 bytes.
  b.resize(46);
  std::memcpy(b.data(), &e, sizeof e);
}
TEntryInfo GetInfo(const std::vector<uint8_t>& b) {
  TEntryInfo e;
  std::memcpy(&e, b.data(), sizeof e);
  return e;
}

// The queue writes into list. Entry info is read and written through the test blocks, and
// ReplaceFile counts how often it is asked and answers with replaceAnswer.
struct QueueFixture : ::testing::Test {
  TCompressHeaderObj list;
  TFileQueue q{list};
  uint8_t header[46] = {};
  int replaceAsked = 0;
  bool replaceAnswer = true;

  void SetUp() override {
    // With ArchiveIsNew false, every found file is looked up among the old entries.
    q.ArchiveIsNew = false;
    q.HeaderTemplate = header;
    q.GetEntryInfo = [this](int i) { return GetInfo(list.HeaderBlock(i)); };
    q.SetEntryInfo = [](std::vector<uint8_t>& b, const TEntryInfo& e) { PutInfo(b, e); };
    q.ReplaceFile = [this](const std::string&, const TFoundFile&, const TEntryInfo&, uint32_t) {
      ++replaceAsked;
      return replaceAnswer;
    };
  }
  // An old entry as read from the archive.
  void AddOld(const std::string& name, int64_t size, uint32_t time, uint32_t attr, uint64_t ntfs = 0) {
    // The old entry is marked acCopy. Its stored info is the size, half the size, the DOS stamp,
    // the attributes, a 0, and the NTFS ticks.
    TCompressFileInfo info;
    info.Action = acCopy;
    std::vector<uint8_t> b;
    PutInfo(b, {size, size / 2, time, attr, 0, ntfs});
    list.Add(1, info, name, b.data(), 0, 46);
  }
  static TFoundFile File(const std::string& name, int64_t size, uint32_t time, uint32_t attr = 0x20,
                         int64_t ns = 0) {
    // Every found file sits in "/src/", so a queued new entry's name is "/src/" followed by the
    // name.
    TFoundFile f;
    f.Folder = "/src/";
    f.Name = name;
    f.Size = size;
    f.DosDateTime = time;
    f.ModifiedNs = ns;
    f.Attributes = attr;
    return f;
  }
};

}  // namespace

TEST_F(QueueFixture, UnchangedChangedAndNewFiles) {
  const uint32_t t = 0x5A210000;
  struct Case {
    const char* what;
    TFoundFile found;
    bool changed;
  } cases[] = {
      {"same", File("a", 10, t), false},
      {"stored attribute bits beyond the kept ones are ignored", File("a", 10, t, 0x20), false},
      {"size", File("a", 11, t), true},
      {"time", File("a", 10, t + 1), true},
      {"read-only", File("a", 10, t, 0x21), true},
      {"attribute outside the kept bits", File("a", 10, t, 0x2020), true},
  };
  // A changed file turns the old entry into acDrop and appends an acCompress entry with Replaces
  // 0. That entry is named "/src/a", gets base length 5, and takes its size from the found file.
  // An unchanged file leaves the single acCopy entry untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list.Clear();
    // The stored attributes carry 0x10000, a bit beyond the kept ones. A found 0x20 still compares
    // equal, but a found 0x2020 counts as changed.
    AddOld("a", 10, t, 0x20 | 0x10000);
    replaceAsked = 0;
    q.QueueFile(c.found, "a", 5);
    if (c.changed) {
      EXPECT_EQ(replaceAsked, 1);
      ASSERT_EQ(list.Count(), 2);
      EXPECT_EQ(list.GetFileInfo(0).Action, acDrop);
      EXPECT_EQ(list.GetFileInfo(1).Action, acCompress);
      EXPECT_EQ(list.GetFileInfo(1).Replaces, 0);
      EXPECT_EQ(list.Name(1), "/src/a");
      EXPECT_EQ(list.BaseLen(1), 5);
      EXPECT_EQ(GetInfo(list.HeaderBlock(1)).Size, c.found.Size);
    } else {
      EXPECT_EQ(replaceAsked, 0);
      EXPECT_EQ(list.Count(), 1);
      EXPECT_EQ(list.GetFileInfo(0).Action, acCopy);
    }
  }
  // A name absent from the archive is appended last, and FilesQueued is set.
  q.QueueFile(File("new", 1, t), "new", 5);
  EXPECT_EQ(list.IndexOf("/src/new"), list.Count() - 1);
  EXPECT_TRUE(q.FilesQueued);
}

// An entry with an NTFS time block is compared by that time (UTC, 100 ns);
// one without it by its DOS stamp.
TEST_F(QueueFixture, TheNtfsTimeDecidesWhenTheEntryHasOne) {
  const uint32_t dos = 0x5A210000;
  const int64_t ns = 1772600767123456789;  // ...07.1234567 89
  // ns+10 falls in the same 100 ns tick as ns, so it counts as the same time even when the DOS
  // stamp differs. ns+100 is the next tick and counts as changed. With no NTFS ticks stored, only
  // the DOS stamp is compared, so even ns+900000000 keeps the entry. Under refresh, the NTFS order
  // decides over the DOS order.
  const uint64_t ticks = UnixNsToNtfsTicks(ns);
  struct Case {
    const char* what;
    TSwitch sw;
    uint64_t oldTicks;
    TFoundFile found;
    uint8_t action;  // of the old entry afterwards
  } cases[] = {
      {"same time, DOS stamp of another clock offset", swAdd, ticks,
       File("a", 10, dos + 0x800, 0x20, ns + 10), acCopy},
      {"100 ns later in the same DOS slot", swAdd, ticks, File("a", 10, dos, 0x20, ns + 100), acDrop},
      {"no NTFS time: the DOS stamp alone", swAdd, 0, File("a", 10, dos, 0x20, ns + 900000000), acCopy},
      {"no NTFS time, other DOS stamp", swAdd, 0, File("a", 10, dos + 1, 0x20, ns), acDrop},
      {"refresh: newer by the NTFS time only", swRefresh, ticks, File("a", 10, dos, 0x20, ns + 100),
       acCompress},
      {"refresh: older by the NTFS time, newer DOS stamp", swRefresh, ticks,
       File("a", 10, dos + 2, 0x20, ns - 100), acCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list.Clear();
    q.Switch = c.sw;
    AddOld("a", 10, dos, 0x20, c.oldTicks);
    q.QueueFile(c.found, "a", 5);
    EXPECT_EQ(list.GetFileInfo(0).Action, c.action);
  }
}

// When replacement is refused, nothing is added and FilesQueued stays false.
TEST_F(QueueFixture, ChangedFileKeptWhenReplaceIsRefused) {
  AddOld("a", 10, 100, 0x20);
  replaceAnswer = false;
  q.QueueFile(File("a", 99, 100), "a", 5);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetFileInfo(0).Action, acCopy);
  EXPECT_FALSE(q.FilesQueued);
}

// Replacement is refused, so the old entry is renamed instead. "a2" is already taken and the
// handler is asked again. "a3" is accepted: the old entry becomes acCopyRenamed under "a3", and
// the found file is appended at index 2.
TEST_F(QueueFixture, DuplicateGetsRenamedOrKept) {
  AddOld("a", 10, 100, 0x20);
  AddOld("a2", 10, 100, 0x20);
  replaceAnswer = false;
  std::vector<std::string> answers = {"a2", "a3"};
  size_t asked = 0;
  q.RenameDupeFile = [&](const std::string& name, std::string& newName, bool&) {
    EXPECT_EQ(name, "a");
    newName = answers.at(asked++);
  };
  q.QueueFile(File("a", 99, 100), "a", 5);
  EXPECT_EQ(asked, 2u);  // "a2" is taken, asked again
  EXPECT_EQ(list.GetFileInfo(0).Action, acCopyRenamed);
  EXPECT_EQ(list.Name(0), "a3");
  EXPECT_EQ(list.IndexOf("/src/a"), 2);
  // A handler that gives the old name back ends the questions.
  list.Clear();
  AddOld("b", 10, 100, 0x20);
  // Giving back the old name ends the renaming and keeps the old entry as acCopy, with nothing
  // added.
  q.RenameDupeFile = [](const std::string&, std::string& newName, bool&) { newName = "b"; };
  q.QueueFile(File("b", 99, 100), "b", 5);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetFileInfo(0).Action, acCopy);
}

// Refresh replaces only an entry whose found file is newer, and does so in place. The index stays
// the same, and Backup keeps the old name and header block with size 10. Older and equal files
// stay acCopy, and "extra" is never added.
TEST_F(QueueFixture, RefreshReplacesNewerInPlaceAndAddsNothing) {
  q.Switch = swRefresh;
  AddOld("old", 10, 100, 0x20);
  AddOld("newer", 10, 100, 0x20);
  AddOld("same", 10, 100, 0x20);
  q.QueueFile(File("old", 11, 99), "old", 5);
  q.QueueFile(File("newer", 12, 101), "newer", 5);
  q.QueueFile(File("same", 10, 100), "same", 5);
  q.QueueFile(File("extra", 1, 500), "extra", 5);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetFileInfo(0).Action, acCopy);
  EXPECT_EQ(list.GetFileInfo(1).Action, acCompress);
  EXPECT_EQ(list.Name(1), "/src/newer");
  ASSERT_TRUE(list.GetFileInfo(1).Backup);
  EXPECT_EQ(list.GetFileInfo(1).Backup->Name, "newer");
  EXPECT_EQ(GetInfo(list.HeaderBlock(1)).Size, 12);
  EXPECT_EQ(GetInfo(list.GetFileInfo(1).Backup->HeaderBlock).Size, 10);
  EXPECT_EQ(list.GetFileInfo(2).Action, acCopy);
}

TEST_F(QueueFixture, LookupsAreExactAndStayFast) {
  const int n = 50000;
  for (int i = 0; i < n; ++i) AddOld("e" + std::to_string(i), 1, 1, 0x20);
  q.ArchiveIsNew = false;
  const quorvel::test::Stopwatch watch;
  // 50000 unchanged files are matched against 50000 entries within a CPU budget scaled by
  // kSlowdown, and none is added.
  for (int i = 0; i < n; ++i) q.QueueFile(File("e" + std::to_string(i), 1, 1), "e" + std::to_string(i), 5);
  EXPECT_EQ(list.Count(), n);
  EXPECT_LT(watch.Cpu(), 2.0 * quorvel::test::kSlowdown);
  // Names are compared byte for byte.
  EXPECT_EQ(list.IndexOf("E1"), -1);
}

// DOS stamps of 2044 and later have their top bit set: they are still later
// than every stamp before them.
TEST_F(QueueFixture, StampsFrom2044OnCompareAsLater) {
  // y2050 has its top bit set. NewestFileDate must still end as y2050, and refresh must treat
  // y2050 as newer than y2020 whichever side it is on.
  const uint32_t y2020 = 0x50210000, y2050 = 0x8C210000;
  q.QueueFile(File("a", 1, y2020), "a", 5);
  q.QueueFile(File("b", 1, y2050), "b", 5);
  q.QueueFile(File("c", 1, y2020), "c", 5);
  EXPECT_EQ(q.NewestFileDate, y2050);

  list.Clear();
  q.Switch = swRefresh;
  AddOld("newer", 10, y2020, 0x20);
  AddOld("older", 10, y2050, 0x20);
  q.QueueFile(File("newer", 11, y2050), "newer", 5);
  q.QueueFile(File("older", 11, y2020), "older", 5);
  EXPECT_EQ(list.GetFileInfo(0).Action, acCompress);
  EXPECT_EQ(list.GetFileInfo(1).Action, acCopy);
}
