// Entries written by the entry writer and the directory writer, judged by
// Info-ZIP unzip, 7-Zip and Python's zipfile.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "format/plmZipDirectory.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsMemory.h"
#include "writer/plmEntryWriter.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;

namespace {

// One entry to write: the stored name, the content, and whether it is a folder; folder names end
// with '/' and carry no data.
struct Item {
  std::string name;
  Bytes data;
  bool folder = false;
};

// Fills n bytes from mt19937 with the given seed, one byte per draw (the low 8 bits), so the same
// seed gives the same content on every run and the data hardly compresses.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  return d;
}

// Builds compressible lines, each headed by the byte count so far, then cuts them to exactly n
// bytes; for n = 50 the lines are 23 bytes ("0 some text to squeeze\n"), 24 bytes ("23 ...") and
// 24 bytes ("47 ..."), and the 71 bytes are cut to 50.
Bytes Text(size_t n) {
  Bytes d;
  while (d.size() < n) {
    std::string s = std::to_string(d.size()) + " some text to squeeze\n";
    d.insert(d.end(), s.begin(), s.end());
  }
  d.resize(n);
  return d;
}

// The set covers an empty file, a one-byte file, large compressible and random data, a name ending
// in .zip, a nested path, an empty folder and non-ASCII names.
std::vector<Item> Items() {
  return {{"empty.txt", {}},
          {"tiny.txt", {'x'}},
          {"text.txt", Text(200000)},
          {"random100.bin", Random(100, 1)},
          {"random300k.bin", Random(300000, 2)},
          {"already.zip", Text(5000)},
          {"sub/dir/nested.txt", Text(1000)},
          {"emptydir/", {}, true},
          {"Grüße/naïve café.txt", Text(777)},
          {"日本語.txt", Text(50)}};
}

// Writes the items into a new archive with the given settings.
void WriteArchive(const std::string& path, const std::vector<Item>& items, const TEntrySettings& settings,
                  TEncryptionMethod enc, bool encryptHeaders = false) {
  TFileStream32 out(path, kModeCreate);
  // A failed ASSERT here only leaves this function; the calling test goes on and fails at the tool
  // checks.
  ASSERT_GE(out.Handle(), 0);
  TCompressHeaderObj list;
  TEntryHooks hooks;
  TEntryWriter w(settings, hooks);
  for (const auto& it : items) {
    TEntryRequest req;
    req.StoredName = it.name;
    req.IsFolder = it.folder;
    // The high 16 bits hold the DOS date and the low 16 bits the time; 12 << 11 puts 12 in the
    // hour field.
    req.DosDateTime = 0x5A210000 | (12 << 11);
    // 0x10 is the DOS directory attribute and 0x20 the archive attribute.
    req.Attributes = it.folder ? 0x10 : 0x20;
    req.Encryption = enc;
    req.HeadersEncrypted = encryptHeaders;
    TEntryResult r;
    if (it.folder) {
      // A folder has no data stream; its result is still recorded below like a file's.
      w.WriteFolder(out, req, r);
    } else {
      TMemoryStream32 src;
      src.Write(it.data.data(), static_cast<int64_t>(it.data.size()));
      ASSERT_EQ(w.WriteFile(src, out, req, r), TEntryOutcome::Written) << it.name;
    }
    // RecordWrittenEntry turns the writer's result into the entry's info and central-header block,
    // and Add queues them; the central directory is built from this list, in write order.
    TCompressFileInfo info;
    info.Action = acCopy;
    info.HeadersEncrypted = encryptHeaders;
    std::vector<uint8_t> block;
    RecordWrittenEntry(info, block, r);
    list.Add(1, info, it.name, block.data(), 0, TCentralHeader::Size);
  }
  TCipherKeys keys;
  // The central directory goes after every entry, into the same stream.
  WriteCentralDirectory(out, list, "", keys);
}

// Python's zipfile extracts the archive, then each folder must exist as a directory and each file
// must match its item byte for byte.
void ExpectExtractsTheSame(const std::string& zip, const std::vector<Item>& items,
                           const std::string& password) {
  TempDir dir;
  ASSERT_EQ(RunPythonExtract(zip, dir.path().string(), password), 0);
  for (const auto& it : items) {
    auto p = dir.path() / it.name;
    if (it.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(p)) << it.name;
    } else {
      EXPECT_EQ(ReadFileBytes(p), it.data) << it.name;
    }
  }
}

}  // namespace

TEST(ZipEntryInterop, EveryMethodPassesTheOutsideTools) {
  struct Case {
    const char* what;
    TCompressMethod method;
    TDeflateType type;
  } cases[] = {{"store", cmStore, dtDeflateN},       {"deflate S", cmDeflate, dtDeflateS},
               {"deflate F", cmDeflate, dtDeflateF}, {"deflate N", cmDeflate, dtDeflateN},
               {"deflate X", cmDeflate, dtDeflateX}, {"bzip2", cmBz2, dtDeflateN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string zip = (dir.path() / "a.zip").string();
    TEntrySettings s;
    s.Method = c.method;
    s.DeflateType = c.type;
    // Lists .zip among the types to store, so already.zip takes that path while its text content
    // would compress.
    s.StoreFilesOfType = {".zip"};
    WriteArchive(zip, Items(), s, emNone);
    EXPECT_EQ(RunUnzipTest(zip), 0);
    EXPECT_EQ(Run7zTest(zip), 0);
    EXPECT_EQ(RunPythonTestzip(zip), 0);
    ExpectExtractsTheSame(zip, Items(), "");
  }
}

TEST(ZipEntryInterop, TraditionalEncryptionWithAPassword) {
  for (TCompressMethod m : {cmDeflate, cmStore, cmBz2}) {
    SCOPED_TRACE(static_cast<int>(m));
    TempDir dir;
    const std::string zip = (dir.path() / "enc.zip").string();
    TEntrySettings s;
    s.Method = m;
    s.Password = "s3cret pass";
    WriteArchive(zip, Items(), s, emZip_V2);
    EXPECT_EQ(RunUnzipTest(zip, s.Password), 0);
    EXPECT_EQ(Run7zTest(zip, s.Password), 0);
    EXPECT_EQ(RunPythonTestzip(zip, s.Password), 0);
    // With the wrong password Info-ZIP unzip must report failure, so the passes above show that
    // the archive is really enciphered.
    EXPECT_NE(RunQuiet("unzip -tqq -P wrong " + ShellQuote(zip) + " >/dev/null"), 0);
    ExpectExtractsTheSame(zip, Items(), s.Password);
  }
}

// Two entry writers on two threads at once, each with its own password and method: every entry
// owns its cipher keys and its CRC, so both archives pass the tools.
TEST(ZipEntryInterop, TwoWritersEncipherOnTwoThreadsAtOnce) {
  TempDir dir;
  std::vector<Item> items = Items();
  // 4u << 20 is 4,194,304 bytes of text.
  items.push_back({"large.txt", Text(4u << 20)});
  struct Run {
    std::string zip;
    TCompressMethod method;
    std::string password;
  } runs[] = {{(dir.path() / "first.zip").string(), cmDeflate, "first pass"},
              {(dir.path() / "second.zip").string(), cmBz2, "second pass"}};
  std::vector<std::thread> threads;
  for (const Run& r : runs) {
    // Each thread builds its own settings and writer; items is shared and only read, and r refers
    // to an element of runs, which outlives the threads.
    threads.emplace_back([&items, &r] {
      TEntrySettings s;
      s.Method = r.method;
      s.Password = r.password;
      WriteArchive(r.zip, items, s, emZip_V2);
    });
  }
  // Both archives are only complete after the joins, so every check waits for them.
  for (auto& t : threads) t.join();
  for (const Run& r : runs) {
    SCOPED_TRACE(r.zip);
    EXPECT_EQ(RunUnzipTest(r.zip, r.password), 0);
    EXPECT_EQ(Run7zTest(r.zip, r.password), 0);
    EXPECT_EQ(RunPythonTestzip(r.zip, r.password), 0);
    ExpectExtractsTheSame(r.zip, items, r.password);
  }
}
