// A damaged archive costs what the damage touches: the reader says what is wrong, restores what the
// archive still holds, and never ends a run short in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "format/plmRecordsIO.h"
#include "unzipTestUtil.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

std::string NameOf(int i) {
  return "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt";
}

Bytes ContentOf(int i) {
  std::string s;
  while (s.size() < 3000) s += "line of file " + std::to_string(i) + "\n";
  return Text(s);
}

// count entries, deflated, each with its own text.
std::vector<BuiltEntry> Entries(int count) {
  std::vector<BuiltEntry> entries;
  for (int i = 1; i <= count; ++i) {
    const Bytes text = ContentOf(i);
    BuiltEntry e(NameOf(i), Deflated(text), 8);
    e.crc = CrcOf(text);
    e.unpacked = text.size();
    entries.push_back(e);
  }
  return entries;
}

// The positions of the central headers of an archive BuildZip made.
std::vector<size_t> CentralHeaders(const Bytes& zip) {
  const size_t end = zip.size() - 22;
  std::vector<size_t> found;
  for (size_t at = GetU32(&zip[end + 16]); at < end;) {
    found.push_back(at);
    at += 46 + GetU16(&zip[at + 28]) + GetU16(&zip[at + 30]) + GetU16(&zip[at + 32]);
  }
  return found;
}

int FilesRestored(const fs::path& out, int count) {
  int n = 0;
  for (int i = 1; i <= count; ++i)
    n += fs::exists(out / NameOf(i)) && ReadFileBytes(out / NameOf(i)) == ContentOf(i);
  return n;
}

// A directory that ends before the count or the size its end record states is damage: reported
// with the number of entries it lost, and the entries the local headers still hold are restored.
TEST(UnZipDamagedDirectory, ReportedAndRecoveredFromTheLocalHeaders) {
  struct Case {
    const char* name;
    int entries;
    void (*damage)(Bytes&);
    int restored;
    const char* said;
  };
  const Case cases[] = {
      {"a byte of the 10th header's signature", 24, [](Bytes& z) { z[CentralHeaders(z)[9] + 1] = 'X'; }, 24,
       "15 of 24 entries could not be read from it; 15 were recovered from the local headers"},
      {"a byte of the first header's signature", 24, [](Bytes& z) { z[CentralHeaders(z)[0] + 2] = 0; }, 24,
       "24 of 24 entries could not be read from it; 24 were recovered from the local headers"},
      {"an end record that counts 30 entries over 20", 20,
       [](Bytes& z) {
         PutU16(&z[z.size() - 22 + 8], 30);
         PutU16(&z[z.size() - 22 + 10], 30);
       },
       20, "10 of 30 entries could not be read from it; 0 were recovered from the local headers"},
      {"50 bytes of something else after the directory, counted in its size", 20,
       [](Bytes& z) {
         z.insert(z.end() - 22, 50, 'x');
         PutU32(&z[z.size() - 22 + 12], GetU32(&z[z.size() - 22 + 12]) + 50);
       },
       20, "it ends 50 bytes before its stated size; 0 were recovered from the local headers"},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      TempDir dir;
      Bytes zip = BuildZip(Entries(c.entries));
      c.damage(zip);
      WriteFileBytes(dir.path() / "a.zip", zip);
      UnzipRun run;
      run.u.DecodeThreads = threads;
      EXPECT_EQ(run.Extract(dir.path() / "a.zip", dir.path() / "out"), c.restored);
      EXPECT_EQ(FilesRestored(dir.path() / "out", c.entries), c.restored);
      ASSERT_EQ(run.Codes(), std::vector<int>{E_DAMAGEDDIR});
      EXPECT_NE(run.errors[0].extended.find(c.said), std::string::npos) << run.errors[0].extended;
    }
  }
}

// An archive that holds no entry at all (an end record alone, with or without a comment) says so;
// one whose entries the masks leave out extracts nothing without a word.
TEST(UnZipMessages, AnArchiveWithoutEntriesSaysSo) {
  const Bytes empty = BuildZip({});
  Bytes commented = empty;
  const std::string comment = "nothing in here";
  PutU16(&commented[20], static_cast<uint16_t>(comment.size()));
  commented.insert(commented.end(), comment.begin(), comment.end());
  struct Case {
    const char* name;
    Bytes zip;
    std::vector<std::string> spec;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"an end record alone", empty, {"*.*"}, {E_NOENTRIES}},
      {"an end record with a comment", commented, {"*.*"}, {E_NOENTRIES}},
      {"entries the masks leave out", BuildZip(Entries(3)), {"*.doc"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.path() / "a.zip", c.zip);
    UnzipRun run;
    EXPECT_EQ(run.Extract(dir.path() / "a.zip", dir.path() / "out", c.spec), 0);
    EXPECT_EQ(run.Codes(), c.codes);
  }
}

// An entry whose compressed size reaches into the next entry's header is refused; the next one is
// whole and restored, whether the directory lists the entries in the order of their data or not.
// (Entries at one place stay refused both: UnZipSafety.)
TEST(UnZipOverlaps, OnlyTheEntryThatReachesIntoAnotherIsRefused) {
  for (const bool reverse : {false, true}) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(reverse ? "reversed directory" : "in order") + " on " +
                   std::to_string(threads));
      Bytes zip = BuildZip(Entries(6));
      const std::vector<size_t> at = CentralHeaders(zip);
      PutU32(&zip[at[1] + 20], GetU32(&zip[at[1] + 20]) + 100);  // entry 2 reaches into entry 3
      if (reverse) {
        Bytes directory;
        for (size_t k = at.size(); k-- > 0;)
          directory.insert(directory.end(), zip.begin() + at[k],
                           zip.begin() + (k + 1 < at.size() ? at[k + 1] : zip.size() - 22));
        std::copy(directory.begin(), directory.end(), zip.begin() + at[0]);
      }
      TempDir dir;
      WriteFileBytes(dir.path() / "a.zip", zip);
      UnzipRun run;
      run.u.DecodeThreads = threads;
      EXPECT_EQ(run.Extract(dir.path() / "a.zip", dir.path() / "out"), 5);
      ASSERT_EQ(run.Codes(), std::vector<int>{E_BADOFFSET});
      EXPECT_EQ(run.errors[0].file, NameOf(2));
      EXPECT_EQ(FilesRestored(dir.path() / "out", 6), 5);
      EXPECT_FALSE(fs::exists(dir.path() / "out" / NameOf(2)));
    }
  }
}

// Each fault of one entry is said once, with the entry's name and what is wrong with it.
TEST(UnZipMessages, EachFaultSaidOnceWithItsEntry) {
  const Bytes text = ContentOf(7);
  BuiltEntry longer("long.txt", Deflated(text), 8);  // its data gives 5 bytes more than stated
  longer.crc = CrcOf(text);
  longer.unpacked = text.size() - 5;
  struct Case {
    const char* name;
    Bytes zip;
    int code;
    std::string file;  // below the target when it starts with "/"
    std::vector<std::string> restored;
  };
  const Bytes three = BuildZip(Entries(3));
  const size_t secondData = GetU32(&three[CentralHeaders(three)[1] + 42]) + 40;  // 3 bytes into its data
  const Case cases[] = {
      {"larger than its header states",
       BuildZip({Entries(1)[0], longer}),
       E_TOOLARGE,
       "/long.txt",
       {NameOf(1)}},
      {"cut off by the end of the archive",
       Bytes(three.begin(), three.begin() + static_cast<long>(secondData)),
       E_ENTRYCUT,
       NameOf(2),
       {NameOf(1)}},
      {"two entries of one name",
       BuildZip(
           {BuiltEntry("same.txt", Text("first")), Entries(1)[0], BuiltEntry("same.txt", Text("second"))}),
       E_SAMENAME,
       "/same.txt",
       {NameOf(1), "same.txt"}},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      TempDir dir;
      const fs::path out = dir.path() / "out";
      WriteFileBytes(dir.path() / "a.zip", c.zip);
      UnzipRun run;
      run.u.DecodeThreads = threads;
      run.Extract(dir.path() / "a.zip", out);
      ASSERT_EQ(run.Codes(), std::vector<int>{c.code});
      EXPECT_EQ(run.errors[0].file, c.file[0] == '/' ? out.string() + c.file : c.file);
      std::vector<std::string> files;
      for (const auto& [name, f] : ReadTree(out)) files.push_back(name);
      EXPECT_EQ(files, c.restored);
      if (c.code == E_SAMENAME) {
        EXPECT_EQ(ReadFileBytes(out / "same.txt"), Text("second"));
      }
    }
  }
}

}  // namespace
