// A damaged archive costs what the damage touches: the reader says what is wrong, restores what the
// archive still holds, and never ends a run short in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/plmRecordsIO.h"
#include "restoreOverUtil.h"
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

// The start of each local header of an archive BuildZip made, in the order of the entries.
std::vector<size_t> LocalHeaders(const Bytes& zip) {
  std::vector<size_t> found;
  for (const size_t central : CentralHeaders(zip)) found.push_back(GetU32(&zip[central + 42]));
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

// An archive comment may be as long as its 16-bit length says: the end record before the longest
// one is found, and the archive restores whole without a word (or says that it holds no entries).
TEST(UnZipMessages, ALongArchiveCommentIsNoDamage) {
  for (const size_t length : {size_t{32746}, size_t{32747}, size_t{40000}, size_t{65535}}) {
    for (const int entries : {0, 3}) {
      SCOPED_TRACE(std::to_string(length) + "-byte comment, " + std::to_string(entries) + " entries");
      Bytes zip = BuildZip(Entries(entries));
      PutU16(&zip[zip.size() - 2], static_cast<uint16_t>(length));
      zip.resize(zip.size() + length, 'c');
      TempDir dir;
      WriteFileBytes(dir.path() / "a.zip", zip);
      UnzipRun run;
      run.u.DecodeThreads = 3;
      EXPECT_EQ(run.Extract(dir.path() / "a.zip", dir.path() / "out"), entries);
      EXPECT_EQ(FilesRestored(dir.path() / "out", entries), entries);
      EXPECT_EQ(run.Codes(), entries == 0 ? std::vector<int>{E_NOENTRIES} : std::vector<int>{});
    }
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

// ---------------------------------------------------------------------------------------------
// Restores over the user's own copies (RestoreOver): a file the restore has to leave alone keeps
// kUserCopy.

BuiltEntry DeflatedEntry(const std::string& name, const Bytes& text, uint16_t flags = 0) {
  BuiltEntry e(name, Deflated(text), 8, 0x031E, 0100644u << 16, flags);
  e.crc = CrcOf(text);
  e.unpacked = text.size();
  return e;
}

Bytes Lines(const std::string& word, size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += word + " " + std::to_string(i * 7919 % 100003) + "\n";
  s.resize(size);
  return Text(s);
}

// A local header that states method, CRC and sizes (flag bit 3 clear) agrees with its central header,
// or its entry is refused by name and the user's copy stays; a local header that leaves them to a
// data descriptor, or states none of them, disagrees with nothing.
TEST(UnZipLocalHeaders, AnEntryWhoseHeadersDisagreeIsRefused) {
  const Bytes text = Lines("report", 300000);
  struct Case {
    const char* name;
    uint16_t flags;
    void (*damage)(Bytes& zip, size_t central, size_t local);
    bool refused;
  };
  const Case cases[] = {
      {"the central header says empty", 0,
       [](Bytes& z, size_t c, size_t) {
         PutU16(&z[c + 10], 0);
         for (const size_t field : {16, 20, 24}) PutU32(&z[c + field], 0);
       },
       true},
      {"another CRC", 0, [](Bytes& z, size_t c, size_t) { z[c + 16] ^= 1; }, true},
      {"another compressed size", 0,
       [](Bytes& z, size_t c, size_t) { PutU32(&z[c + 20], GetU32(&z[c + 20]) - 1); }, true},
      {"another size", 0, [](Bytes& z, size_t c, size_t) { PutU32(&z[c + 24], 1000); }, true},
      {"stored in the central header", 0, [](Bytes& z, size_t c, size_t) { PutU16(&z[c + 10], 0); }, true},
      {"sizes in a data descriptor", 8, [](Bytes&, size_t, size_t) {}, false},
      {"a local header that states no sizes", 0,
       [](Bytes& z, size_t, size_t l) {
         for (const size_t field : {14, 18, 22}) PutU32(&z[l + field], 0);
       },
       false},
  };
  for (const Case& c : cases) {
    Bytes zip = BuildZip({Entries(1)[0], DeflatedEntry("d/rep.txt", text, c.flags), Entries(3)[2]});
    c.damage(zip, CentralHeaders(zip)[1], LocalHeaders(zip)[1]);
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      const Restored r = RestoreOver(zip, {"d/rep.txt"}, threads);
      EXPECT_EQ(r.count, c.refused ? 2 : 3);
      EXPECT_EQ(r.files.at(NameOf(1)), ContentOf(1));
      EXPECT_EQ(r.files.at(NameOf(3)), ContentOf(3));
      EXPECT_EQ(r.files.at("d/rep.txt"), c.refused ? kUserCopy : text);
      if (c.refused) {
        ASSERT_EQ(r.Codes(), std::vector<int>{E_BADOFFSET});
        EXPECT_EQ(r.errors[0].file, "d/rep.txt");
      } else {
        EXPECT_EQ(r.Codes(), std::vector<int>{});
      }
    }
  }
}

// A file without an end record is never a whole archive, wherever it was cut: the run says so once
// (that the directory is missing, or which entry the cut took) and restores the entries the file
// holds whole.
TEST(UnZipLocalHeaders, AnArchiveCutAnywhereIsNeverWhole) {
  const Bytes whole = BuildZip(Entries(30));
  const size_t eleventh = LocalHeaders(whole)[10];
  const std::vector<size_t> central = CentralHeaders(whole);
  const struct {
    const char* name;
    size_t cut;
    int restored;
    int code;
  } cases[] = {
      {"at the 11th local header", eleventh, 10, E_DAMAGEDDIR},
      {"a byte into it", eleventh + 1, 10, E_DAMAGEDDIR},
      {"20 bytes into it", eleventh + 20, 10, E_DAMAGEDDIR},
      {"in its name", eleventh + 32, 10, E_DAMAGEDDIR},
      {"after its name", eleventh + 30 + NameOf(11).size(), 10, E_ENTRYCUT},
      {"at the directory", central[0], 30, E_DAMAGEDDIR},
      {"at the 5th central header", central[4], 30, E_DAMAGEDDIR},
      {"3 bytes into it", central[4] + 3, 30, E_DAMAGEDDIR},
      {"at the end record", whole.size() - 22, 30, E_DAMAGEDDIR},
      {"a byte short", whole.size() - 1, 30, E_DAMAGEDDIR},
  };
  // The same behind a program stub (a self-extractor that was cut off).
  const Bytes stub = Text("#!/bin/sh\n# a self-extracting stub\n" + std::string(3000, '#') + "\nexit 0\n");
  for (const auto& c : cases) {
    for (const bool stubbed : {false, true}) {
      Bytes zip = stubbed ? stub : Bytes{};
      zip.insert(zip.end(), whole.begin(), whole.begin() + static_cast<long>(c.cut));
      const unsigned threads = stubbed ? 1 : 3;
      SCOPED_TRACE(std::string(c.name) + (stubbed ? " behind a stub" : ""));
      TempDir dir;
      WriteFileBytes(dir.path() / "a.zip", zip);
      UnzipRun run;
      run.u.DecodeThreads = threads;
      EXPECT_EQ(run.Extract(dir.path() / "a.zip", dir.path() / "out"), c.restored);
      EXPECT_EQ(FilesRestored(dir.path() / "out", 30), c.restored);
      EXPECT_EQ(run.Codes(), std::vector<int>{c.code});
    }
  }
}

// A small archive of every shape of entry (sizes in the header or after the data, in 4- or 8-byte
// descriptors with their signature or without, stored data that hold a descriptor's signature, an
// empty entry, a folder) cut at the edges of its records and in between: never whole, the user's
// copy of a file the cut touched stays as it was, and nothing is written but the entries' true
// contents, inside the target.
TEST(UnZipLocalHeaders, ASmallArchiveCutAtAnyRecordsEdge) {
  Bytes signatureInside = Text("before ");
  for (const uint32_t word : {0x08074B50u, 0x04034B50u, 0x02014B50u}) Put32(signatureInside, word);
  const Bytes after = Text(" after\n");
  signatureInside.insert(signatureInside.end(), after.begin(), after.end());
  std::vector<BuiltEntry> entries{DeflatedEntry("a.txt", Lines("alpha", 400)),
                                  BuiltEntry("b/stored.bin", signatureInside)};
  for (const bool signature : {true, false}) {
    BuiltEntry stored("s" + std::to_string(signature) + ".bin", signatureInside, 0, 0x031E, 0100644u << 16,
                      8);
    BuiltEntry deflated = DeflatedEntry("d" + std::to_string(signature) + ".txt", Lines("delta", 300), 8);
    for (BuiltEntry* e : {&stored, &deflated}) {
      e->descriptorSignature = signature;
      e->descriptorZip64 = !signature;
      entries.push_back(*e);
    }
  }
  entries.push_back(BuiltEntry("empty.txt", {}, 0, 0x031E, 0100644u << 16, 8));
  entries.push_back(BuiltEntry("b/", {}, 0, 0x031E, 040755u << 16));
  entries.push_back(BuiltEntry("last.txt", Text("last")));
  const Bytes whole = BuildZip(entries);
  ASSERT_LT(whole.size(), 2000u);
  std::map<std::string, Bytes> truth;
  std::vector<std::string> names;
  for (const BuiltEntry& e : entries) {
    if (e.name.back() == '/') continue;
    truth[e.name] =
        e.method == 8 ? Lines(e.name[0] == 'a' ? "alpha" : "delta", e.name[0] == 'a' ? 400 : 300) : e.data;
    names.push_back(e.name);
  }
  for (const unsigned threads : {1u, 3u}) {
    const Restored full = RestoreOver(whole, names, threads);
    ASSERT_EQ(full.files, truth);
    ASSERT_EQ(full.Codes(), std::vector<int>{});
  }

  // Around the start of each header and of each entry's data, at the end of the data and where each
  // form of descriptor after it would end, and every 13th byte elsewhere.
  std::set<size_t> cuts;
  const std::vector<size_t> local = LocalHeaders(whole);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t data = local[i] + 30 + entries[i].name.size();
    const size_t dataEnd = data + entries[i].data.size();
    const size_t next = i + 1 < local.size() ? local[i + 1] : CentralHeaders(whole)[0];
    for (const size_t cut :
         {local[i], local[i] + 1, data - 1, data, data + 1, dataEnd - 1, next - 1, next + 1})
      cuts.insert(cut);
    for (size_t cut = dataEnd; cut <= next; cut += 4) cuts.insert(cut);
  }
  for (size_t cut = 0; cut < whole.size(); cut += 13) cuts.insert(cut);
  for (size_t cut = whole.size() - 22; cut < whole.size(); cut += 3) cuts.insert(cut);
  for (const size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TempDir dir;
    const fs::path out = dir.path() / "out";
    for (const std::string& name : names) WriteFileBytes(out / name, kUserCopy);
    WriteFileBytes(dir.path() / "a.zip", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    UnzipRun run;
    run.u.DecodeThreads = cut % 2 == 0 ? 1 : 3;
    run.Extract(dir.path() / "a.zip", out);
    EXPECT_FALSE(run.errors.empty());
    for (const auto& [name, file] : ReadTree(dir.path())) {
      if (name == "a.zip" || name.back() == '/') continue;
      ASSERT_EQ(name.rfind("out/", 0), 0u) << name;
      const auto known = truth.find(name.substr(4));
      ASSERT_NE(known, truth.end()) << name;
      EXPECT_TRUE(file.data == kUserCopy || file.data == known->second) << name;
    }
  }
}

// An archive that holds another archive stored, cut after it: the end record of the archive inside
// is not this one's. The cut is reported, the archive inside is restored as the file it is, and
// none of its entries is written into the target (over the user's file of that name).
TEST(UnZipLocalHeaders, AnArchiveCutAfterAnArchiveStoredInItIsNotThatArchive) {
  const Bytes inner = BuildZip({BuiltEntry("inner.txt", Text("inside the inner archive"))});
  const Bytes whole = BuildZip({BuiltEntry("first.txt", Text("first")), BuiltEntry("inner.zip", inner),
                                DeflatedEntry("after.txt", Lines("after", 3000))});
  const size_t afterInner = LocalHeaders(whole)[2];
  for (const size_t cut : {afterInner, afterInner + 10, afterInner + 40, afterInner + 200}) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " on " + std::to_string(threads));
      const Restored r =
          RestoreOver(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), {"inner.txt"}, threads);
      EXPECT_EQ(r.count, 2);
      EXPECT_EQ(r.files.at("inner.txt"), kUserCopy);
      EXPECT_EQ(r.files.at("inner.zip"), inner);
      EXPECT_EQ(r.files.at("first.txt"), Text("first"));
      EXPECT_EQ(r.errors.size(), 1u);
    }
  }
}

// The two roads to the recovery walk: an archive cut where its directory starts, and one whose
// directory's first header is damaged.
const struct Road {
  const char* name;
  Bytes (*damage)(const Bytes& zip);
} kRoads[] = {
    {"directory cut off",
     [](const Bytes& z) { return Bytes(z.begin(), z.begin() + static_cast<long>(CentralHeaders(z)[0])); }},
    {"directory damaged",
     [](const Bytes& z) {
       Bytes d = z;
       d[CentralHeaders(z)[0] + 2] = 0;
       return d;
     }},
};

// With the directory damaged, the walk of local headers finds where the data of an entry with flag
// bit 3 ends (a deflate stream ends by itself; stored data end at a data descriptor whose CRC and
// sizes match them), restores it and walks on. Names without the UTF-8 flag that are valid UTF-8 are
// taken as they are; other bytes are the old code page.
TEST(UnZipRecoveryWalk, EntriesWhoseSizesFollowTheirDataAreRestored) {
  const Bytes text = Lines("stream", 70000);
  // Stored data that hold descriptor-like bytes: 12 zero bytes first (an empty entry's bare
  // descriptor), then a signed descriptor whose sizes match but whose CRC does not, then a bare one
  // with the CRC of what comes before it but other sizes.
  Bytes tricky(12, 0);
  for (const uint32_t word : {0x08074B50u, 0x12345678u, 12u, 12u}) Put32(tricky, word);
  Put32(tricky, CrcOf(tricky));
  Put32(tricky, 1);
  Put32(tricky, 1);
  const Bytes tail = Lines("tail", 500);
  tricky.insert(tricky.end(), tail.begin(), tail.end());

  std::vector<BuiltEntry> entries;
  std::map<std::string, Bytes> expected;
  auto add = [&](BuiltEntry e, const std::string& restoredAs, const Bytes& content) {
    entries.push_back(std::move(e));
    expected[restoredAs] = content;
  };
  add(DeflatedEntry("plain.txt", Lines("plain", 5000)), "plain.txt", Lines("plain", 5000));
  for (const bool signature : {true, false}) {
    for (const bool zip64 : {false, true}) {
      const std::string form = std::string(signature ? "signed" : "bare") + (zip64 ? "64" : "");
      BuiltEntry stored("stored-" + form + ".txt", text, 0, 0x031E, 0100644u << 16, 8);
      BuiltEntry deflated = DeflatedEntry("deflated-" + form + ".txt", text, 8);
      for (BuiltEntry* e : {&stored, &deflated}) {
        e->descriptorSignature = signature;
        e->descriptorZip64 = zip64;
        add(*e, e->name, text);
      }
    }
  }
  add(BuiltEntry("tricky.bin", tricky, 0, 0x031E, 0100644u << 16, 8), "tricky.bin", tricky);
  BuiltEntry bareTricky("tricky-bare.bin", tricky, 0, 0x031E, 0100644u << 16, 8);
  bareTricky.descriptorSignature = false;
  add(bareTricky, "tricky-bare.bin", tricky);
  add(BuiltEntry("empty.txt", {}, 0, 0x031E, 0100644u << 16, 8), "empty.txt", {});
  add(BuiltEntry("\xC3\xBCn\xC3\xAF"
                 "c\xC3\xB8"
                 "d\xC3\xA9/f\xC3\xAFle.txt",
                 Text("utf-8")),
      "\xC3\xBCn\xC3\xAF"
      "c\xC3\xB8"
      "d\xC3\xA9/f\xC3\xAFle.txt",
      Text("utf-8"));
  add(BuiltEntry("caf\x82.txt", Text("cp437")), "caf\xC3\xA9.txt", Text("cp437"));
  add(BuiltEntry("last.txt", Text("last")), "last.txt", Text("last"));
  std::vector<std::string> names;
  for (const auto& [name, content] : expected) names.push_back(name);

  const Bytes whole = BuildZip(entries);
  for (const Road& road : kRoads) {
    const Bytes zip = road.damage(whole);
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(road.name) + " on " + std::to_string(threads));
      const Restored r = RestoreOver(zip, names, threads);
      EXPECT_EQ(r.count, static_cast<int>(expected.size()));
      EXPECT_EQ(r.files, expected);
      EXPECT_EQ(r.Codes(), std::vector<int>{E_DAMAGEDDIR});
    }
  }
}

// An entry with flag bit 3 whose end cannot be found is reported by name, and the user's copy of it
// stays as it was; the entries before it are restored.
TEST(UnZipRecoveryWalk, AnEntryWhoseEndIsNotFoundIsReportedAndLeftAlone) {
  const Bytes text = Lines("lost", 40000);
  const Bytes whole = Text("whole");
  struct Case {
    const char* name;
    BuiltEntry entry;
    size_t cutInData;  // the archive ends this many bytes into the entry's data (and says so alone)
    int code;
  };
  BuiltEntry storedWrongCrc("lost.txt", text, 0, 0x031E, 0100644u << 16, 8, CrcOf(text) ^ 1);
  BuiltEntry deflatedWrongCrc = DeflatedEntry("lost.txt", text, 8);
  *deflatedWrongCrc.crc ^= 1;
  Bytes zeroFirst(16, 0);
  zeroFirst.insert(zeroFirst.end(), text.begin(), text.end());
  BuiltEntry deflatedDamaged = DeflatedEntry("lost.txt", text, 8);
  deflatedDamaged.data[deflatedDamaged.data.size() / 2] ^= 0x55;
  const Case cases[] = {
      {"stored, its descriptor's CRC wrong", storedWrongCrc, 0, E_ENTRYCUT},
      {"deflated, its descriptor's CRC wrong", deflatedWrongCrc, 0, E_CRCERROR},
      {"deflated, its data damaged", deflatedDamaged, 0, E_CRCERROR},
      {"stored, cut in its data", BuiltEntry("lost.txt", text, 0, 0x031E, 0100644u << 16, 8), 1000,
       E_ENTRYCUT},
      {"deflated, cut in its data", DeflatedEntry("lost.txt", text, 8), 1000, E_ENTRYCUT},
      {"stored, cut 12 bytes into data that begin with zeros (an empty entry's bare descriptor)",
       BuiltEntry("lost.txt", zeroFirst, 0, 0x031E, 0100644u << 16, 8), 12, E_ENTRYCUT},
  };
  for (const Case& c : cases) {
    Bytes zip = BuildZip({BuiltEntry("first.txt", whole), c.entry});
    if (c.cutInData > 0) {
      zip.resize(LocalHeaders(zip)[1] + 30 + c.entry.name.size() + c.cutInData);
    } else {
      zip = kRoads[1].damage(zip);
    }
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      const Restored r = RestoreOver(zip, {"lost.txt"}, threads);
      EXPECT_EQ(r.count, 1);
      EXPECT_EQ(r.files.at("first.txt"), whole);
      EXPECT_EQ(r.files.at("lost.txt"), kUserCopy);
      if (c.cutInData > 0) {
        ASSERT_EQ(r.Codes(), std::vector<int>{c.code});
        EXPECT_EQ(r.errors[0].file, "lost.txt");
      } else {
        // The entry's report, and the directory's.
        ASSERT_EQ(r.errors.size(), 2u);
        const bool first = r.errors[0].file == "lost.txt";
        EXPECT_EQ(r.errors[first ? 0 : 1].code, c.code);
        EXPECT_EQ(r.errors[first ? 1 : 0].code, E_DAMAGEDDIR);
      }
    }
  }
}

// A local header whose method, CRC and sizes were zeroed reads as an empty file: read from the local
// headers, with no record where its data would end, it is reported and the user's copy stays; an
// empty file whose header the next one follows is restored as ever.
TEST(UnZipRecoveryWalk, AHeaderThatStatesNoDataBeforeDataIsNoEmptyFile) {
  const Bytes text = Lines("victim", 5000);
  const Bytes whole = BuildZip({BuiltEntry("first.txt", Text("first")), BuiltEntry("empty.txt", {}),
                                DeflatedEntry("victim.txt", text), BuiltEntry("last.txt", Text("last"))});
  Bytes zeroed = whole;
  const size_t victim = LocalHeaders(whole)[2];
  std::fill(zeroed.begin() + static_cast<long>(victim + 8), zeroed.begin() + static_cast<long>(victim + 26),
            0);
  for (const Road& road : kRoads) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(road.name) + " on " + std::to_string(threads));
      const Restored r = RestoreOver(road.damage(zeroed), {"empty.txt", "victim.txt"}, threads);
      EXPECT_EQ(r.count, 2);
      EXPECT_EQ(r.files.at("first.txt"), Text("first"));
      EXPECT_EQ(r.files.at("empty.txt"), Bytes{});
      EXPECT_EQ(r.files.at("victim.txt"), kUserCopy);
      EXPECT_EQ(r.files.count("last.txt"), 0u);
      ASSERT_EQ(r.Codes(), (std::vector<int>{E_BADOFFSET, E_DAMAGEDDIR}));
      EXPECT_EQ(r.errors[0].file, "victim.txt");
    }
  }
}

}  // namespace
