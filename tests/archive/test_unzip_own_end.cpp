// Whose end record is it: an archive that holds an older archive stored in it, with its own end cut
// off or damaged, is never read as that older archive; the end record, directory and headers of
// what an entry stores belong to that entry's data. Also the other ways the end of a file tells
// that it was cut: an end record whose comment runs past the end of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

Bytes Lines(const std::string& word, size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += word + " " + std::to_string(i * 7919 % 100003) + "\n";
  s.resize(size);
  return Text(s);
}

BuiltEntry Streamed(const std::string& name, const Bytes& content, bool deflated) {
  BuiltEntry e(name, deflated ? Deflated(content) : content, deflated ? 8 : 0, 0x031E, 0100644u << 16, 8);
  e.crc = CrcOf(content);
  e.unpacked = content.size();
  return e;
}

// Where the directory of an archive BuildZip made starts (past what an entry stores).
long Directory(const Bytes& zip) {
  return static_cast<long>(GetU32(&zip[zip.size() - 22 + 16]));
}

size_t Find(const Bytes& zip, uint32_t signature, size_t from = 0) {
  for (size_t at = from; at + 4 <= zip.size(); ++at)
    if (GetU32(&zip[at]) == signature) return at;
  return zip.size();
}

// A folder of a.txt, old.zip (an older archive of a.txt and notes.txt) and notes.txt, archived as
// writers to a pipe do: every entry's CRC and sizes after its data, old.zip stored (zip stores a .zip
// as it is), the other two stored or deflated; and damaged at its end in the ways a copy or a
// backup that died leave it. Restored over the user's files, a.txt and notes.txt hold the user's
// copy or the new content, never the older archive's; the run always says that the archive is
// damaged, and a whole old.zip comes back as the file it is.
TEST(UnZipOwnEnd, AStreamedArchiveHoldingAnOlderOneIsNeverReadAsIt) {
  const Bytes oldA = Text("a.txt as it was\n");
  const Bytes oldNotes = Text("notes.txt as they were\n");
  const Bytes old = BuildZip({BuiltEntry("a.txt", oldA), BuiltEntry("notes.txt", oldNotes)});
  const Bytes newA = Lines("a", 3000);
  const Bytes newNotes = Lines("notes", 2000);
  const std::vector<std::string> names = {"a.txt", "notes.txt", "old.zip"};
  // restored: the entries the run restores (the recovery walk reads the outer archive's own).
  struct Damage {
    const char* name;
    Bytes (*apply)(Bytes);
    int restored;
  };
  const Damage damages[] = {
      {"cut where its directory starts", [](Bytes z) { return Bytes(z.begin(), z.begin() + Directory(z)); },
       3},
      {"cut inside its last entry",
       [](Bytes z) {
         const size_t last = Find(z, 0x04034B50, Find(z, 0x06054B50) + 22);
         return Bytes(z.begin(), z.begin() + static_cast<long>(last + 30 + 9 + 40));
       },
       2},
      {"its last 22 bytes zeroed",
       [](Bytes z) {
         std::fill(z.end() - 22, z.end(), 0);
         return z;
       },
       3},
      {"cut right after the older archive's end record",
       [](Bytes z) { return Bytes(z.begin(), z.begin() + static_cast<long>(Find(z, 0x06054B50) + 22)); }, 1},
      {"cut inside old.zip's descriptor",
       [](Bytes z) { return Bytes(z.begin(), z.begin() + static_cast<long>(Find(z, 0x06054B50) + 22 + 6)); },
       1},
      {"cut where its directory starts, behind a stub",
       [](Bytes z) {
         Bytes stub = Lines("#!/bin/sh stub", 3000);
         stub.insert(stub.end(), z.begin(), z.begin() + Directory(z));
         return stub;
       },
       3},
      {"cut right after the older archive's end record, behind a stub holding a stray local header",
       [](Bytes z) {
         Bytes stub = Text("MZ a stub\n");
         Put32(stub, 0x04034B50);
         stub.resize(stub.size() + 40, 0);
         stub.insert(stub.end(), z.begin(), z.begin() + static_cast<long>(Find(z, 0x06054B50) + 22));
         return stub;
       },
       1},
      // The walk cannot measure its way past old.zip: a.txt at most (stored a.txt whose descriptor
      // has no signature ends only where a header follows it).
      {"old.zip's header zeroed and its directory cut off",
       [](Bytes z) {
         const size_t second = Find(z, 0x04034B50, 4);
         std::fill(z.begin() + static_cast<long>(second), z.begin() + static_cast<long>(second + 30), 0);
         return Bytes(z.begin(), z.begin() + Directory(z));
       },
       -1},
  };
  for (const bool deflated : {false, true}) {
    for (const bool signature : {true, false}) {
      BuiltEntry a = Streamed("a.txt", newA, deflated);
      BuiltEntry inner = Streamed("old.zip", old, false);
      BuiltEntry notes = Streamed("notes.txt", newNotes, deflated);
      for (BuiltEntry* e : {&a, &inner, &notes}) e->descriptorSignature = signature;
      const Bytes whole = BuildZip({a, inner, notes});
      for (const Damage& d : damages) {
        for (const unsigned threads : {1u, 3u}) {
          SCOPED_TRACE(std::string(d.name) + (deflated ? ", deflated" : ", stored") +
                       (signature ? "" : ", descriptors without signature") + " on " +
                       std::to_string(threads));
          const Restored r = RestoreOver(d.apply(whole), names, threads);
          EXPECT_FALSE(r.errors.empty());
          ASSERT_EQ(r.files.size(), 3u);
          EXPECT_TRUE(r.files.at("a.txt") == kUserCopy || r.files.at("a.txt") == newA);
          EXPECT_TRUE(r.files.at("notes.txt") == kUserCopy || r.files.at("notes.txt") == newNotes);
          EXPECT_TRUE(r.files.at("old.zip") == kUserCopy || r.files.at("old.zip") == old);
          if (d.restored < 0) continue;
          EXPECT_EQ(r.count, d.restored);
          const int whole = (r.files.at("a.txt") == newA) + (r.files.at("old.zip") == old) +
                            (r.files.at("notes.txt") == newNotes);
          EXPECT_EQ(whole, d.restored);
        }
      }
    }
  }
}

// An older archive that does not start where its entry's data do: behind a stub of its own (an
// older self-extractor), or in the stored blocks of a deflate stream (a writer that deflated an
// archive it could not compress). First in a newer archive that stands behind a stub, with or
// without a stray local header signature in it, and cut right after the older archive's end
// record or a few bytes further: the older archive's files never replace the user's, and the run
// says that the archive is damaged.
TEST(UnZipOwnEnd, AnOlderArchiveInsideItsEntrysDataIsNeverReadAsTheFile) {
  const Bytes oldA = Text("a.txt as it was\n");
  const Bytes oldNotes = Text("notes.txt as they were\n");
  const Bytes old = BuildZip({BuiltEntry("a.txt", oldA), BuiltEntry("notes.txt", oldNotes)});
  ASSERT_LT(old.size(), 65536u);
  Bytes selfExtractor = Text("#!/bin/sh\n# an older self-extractor\nexit 0\n");
  selfExtractor.insert(selfExtractor.end(), old.begin(), old.end());
  // One final stored block: its header, the length and its complement, the bytes.
  Bytes storedBlocks = {0x01};
  Put16(storedBlocks, static_cast<uint16_t>(old.size()));
  Put16(storedBlocks, static_cast<uint16_t>(~old.size()));
  storedBlocks.insert(storedBlocks.end(), old.begin(), old.end());
  const Bytes newA = Lines("a", 3000);
  const Bytes newNotes = Lines("notes", 2000);
  Bytes strayStub = Text("MZ a stub\n");
  Put32(strayStub, 0x04034B50);
  strayStub.resize(strayStub.size() + 40, 0);
  struct Front {
    const char* name;
    Bytes bytes;
  };
  const Front fronts[] = {{"nothing", {}},
                          {"a stub", Lines("#!/bin/sh stub", 600)},
                          {"a stub holding a stray local header signature", strayStub}};
  for (const bool deflated : {false, true}) {
    for (const bool streamed : {true, false}) {
      const Bytes& content = deflated ? old : selfExtractor;
      BuiltEntry inner("old.zip", deflated ? storedBlocks : selfExtractor, deflated ? 8 : 0);
      inner.crc = CrcOf(content);
      inner.unpacked = content.size();
      BuiltEntry a = Streamed("a.txt", newA, true);
      BuiltEntry notes = Streamed("notes.txt", newNotes, true);
      for (BuiltEntry* e : {&inner, &a, &notes}) e->flags = streamed ? 8 : 0;
      for (const Front& front : fronts) {
        const Bytes whole = BuildZip({inner, a, notes}, front.bytes);
        const size_t oldEnd = Find(whole, 0x06054B50) + 22;
        for (size_t beyond = 0; beyond < 4; ++beyond) {
          for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::string(deflated ? "in stored blocks" : "behind its own stub") +
                         (streamed ? ", streamed" : "") + ", behind " + front.name + ", cut " +
                         std::to_string(beyond) + " bytes after its end record, on " +
                         std::to_string(threads));
            const Restored r =
                RestoreOver(Bytes(whole.begin(), whole.begin() + static_cast<long>(oldEnd + beyond)),
                            {"a.txt", "notes.txt", "old.zip"}, threads);
            EXPECT_FALSE(r.errors.empty());
            ASSERT_EQ(r.files.size(), 3u);
            EXPECT_EQ(r.files.at("a.txt"), kUserCopy);
            EXPECT_EQ(r.files.at("notes.txt"), kUserCopy);
            EXPECT_TRUE(r.files.at("old.zip") == kUserCopy || r.files.at("old.zip") == content);
          }
        }
      }
    }
  }
}

// Stored data whose sizes follow them, holding bytes that read as a data descriptor of their own
// first 1,000 bytes (the descriptor's signature, their CRC, 1,000 twice): read from the local
// headers, the entry ends at its own descriptor, the one a header follows, and the entry after it
// is read as well. Where the header after its data is damaged, it still ends at the last descriptor
// that fits the bytes before it, never at the first.
TEST(UnZipOwnEnd, StoredDataHoldingADescriptorOfTheirOwnStartEndAtTheirOwn) {
  Bytes data = Lines("crafted", 1000);
  const uint32_t startCrc = CrcOf(data);
  Put32(data, 0x08074B50);
  Put32(data, startCrc);
  Put32(data, 1000);
  Put32(data, 1000);
  const Bytes rest = Lines("after the descriptor", 2736 - data.size());
  data.insert(data.end(), rest.begin(), rest.end());
  ASSERT_EQ(data.size(), 2736u);
  const Bytes next = Text("the entry after it\n");
  const Bytes whole = BuildZip({Streamed("crafted.txt", data, false), BuiltEntry("next.txt", next)});
  const long directory = Directory(whole);
  Bytes nextDamaged(whole.begin(), whole.begin() + directory);
  const size_t nextHeader = Find(nextDamaged, 0x04034B50, 4);
  ASSERT_LT(nextHeader + 2, nextDamaged.size());
  nextDamaged.at(nextHeader + 2) = 0;
  struct Case {
    const char* name;
    Bytes zip;
    std::map<std::string, Bytes> files;
  };
  const Case cases[] = {
      {"its directory cut off",
       Bytes(whole.begin(), whole.begin() + directory),
       {{"crafted.txt", data}, {"next.txt", next}}},
      {"the header after it damaged too", nextDamaged, {{"crafted.txt", data}, {"next.txt", kUserCopy}}},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      const Restored r = RestoreOver(c.zip, {"crafted.txt", "next.txt"}, threads);
      EXPECT_EQ(r.files, c.files);
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0].code, E_DAMAGEDDIR);
    }
  }
}

// An end record that states a comment longer than what is left of the file: the file was cut off
// in its comment. Every entry is restored, and the run says that the end of the file is missing.
TEST(UnZipOwnEnd, AnArchiveCutInsideItsCommentIsNotWhole) {
  std::vector<BuiltEntry> entries;
  std::map<std::string, Bytes> expected;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    entries.emplace_back(name, Lines(name, 300 + 50 * i));
    expected[name] = entries.back().data;
  }
  Bytes whole = BuildZip(entries);
  const std::string comment = "a comment of thirty-two bytes...";
  ASSERT_EQ(comment.size(), 32u);
  PutU16(&whole[whole.size() - 2], 32);
  whole.insert(whole.end(), comment.begin(), comment.end());
  for (size_t left = 0; left <= comment.size(); ++left) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(left) + " bytes of the comment left, on " + std::to_string(threads));
      const Restored r =
          RestoreOver(Bytes(whole.begin(), whole.end() - static_cast<long>(comment.size() - left)),
                      {"file3.txt"}, threads);
      EXPECT_EQ(r.count, 10);
      EXPECT_EQ(r.files, expected);
      if (left == comment.size()) {
        EXPECT_TRUE(r.errors.empty());
        continue;
      }
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0].code, E_READ);
      EXPECT_NE(r.errors[0].extended.find(std::to_string(comment.size() - left) + " bytes short"),
                std::string::npos)
          << r.errors[0].extended;
    }
  }
}

}  // namespace
