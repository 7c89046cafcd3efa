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
#include "unzipTestUtil.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

const Bytes kUserCopy = Text("the user's own copy\n");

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

struct Restored {
  int count = 0;
  std::vector<Reported> errors;
  std::map<std::string, Bytes> files;
};

// Restores zip on the given threads into a target that holds the user's copy of each of names.
Restored RestoreOver(const Bytes& zip, const std::vector<std::string>& names, unsigned threads) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  for (const std::string& name : names) WriteFileBytes(out / name, kUserCopy);
  WriteFileBytes(dir.path() / "a.zip", zip);
  UnzipRun run;
  run.u.DecodeThreads = threads;
  Restored r;
  r.count = run.Extract(dir.path() / "a.zip", out);
  r.errors = run.errors;
  r.files = ReadFiles(out);
  return r;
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

}  // namespace
