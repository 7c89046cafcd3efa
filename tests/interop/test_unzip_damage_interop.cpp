// Damaged archives that Info-ZIP's unzip still restores in part: the reader restores at least what
// unzip does of them, and reports the damaged entry alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "format/plmRecordsIO.h"
#include "toolRun.h"
#include "unzipTestUtil.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

size_t FirstCentralHeader(const Bytes& zip) {
  const Bytes sig{'P', 'K', 1, 2};
  return static_cast<size_t>(std::search(zip.begin(), zip.end(), sig.begin(), sig.end()) - zip.begin());
}

// Unzip's restore of an archive (whatever its exit status says of the damage).
std::map<std::string, Bytes> UnzipRestores(const fs::path& zip, const fs::path& out) {
  fs::create_directories(out);
  RunTool("unzip -o -q " + ShellQuote(zip.string()) + " -d " + ShellQuote(out.string()));
  return ReadFiles(out);
}

// The first central header's local offset points past the end of the file: that entry alone is
// lost, in a plain archive and behind a program stub (offsets adjusted by zip -A, or not).
TEST(DamagedAgainstUnzip, FirstEntrysBadOffsetCostsThatEntryAlone) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  for (int i = 1; i <= 8; ++i)
    WriteFileText(src / ("f" + std::to_string(i) + ".txt"), std::string(2000 + i, 'a' + i));
  const fs::path plain = dir.path() / "whole.zip";
  ASSERT_EQ(
      RunTool("cd " + ShellQuote(src.string()) + " && zip -q -X " + ShellQuote(plain.string()) + " *.txt")
          .exitCode,
      0);
  const Bytes stub = Text("#!/bin/sh\necho self-extractor\nexit 0\n" + std::string(4000, '#') + "\n");
  const struct {
    const char* name;
    bool stubbed, adjusted;
  } cases[] = {
      {"plain", false, false}, {"behind a stub", true, false}, {"behind a stub, adjusted", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = dir.path() / (std::string(c.name) + ".zip");
    Bytes bytes = ReadFileBytes(plain);
    if (c.stubbed) bytes.insert(bytes.begin(), stub.begin(), stub.end());
    WriteFileBytes(zip, bytes);
    if (c.adjusted) {
      const ToolResult adjusted = RunTool("zip -q -A " + ShellQuote(zip.string()));
      ASSERT_EQ(adjusted.exitCode, 0) << adjusted.output;
    }
    bytes = ReadFileBytes(zip);
    PutU32(&bytes[FirstCentralHeader(bytes) + 42], 0x7FFFFFF0u);
    WriteFileBytes(zip, bytes);

    const auto oracle = UnzipRestores(zip, dir.path() / c.name / "unzip");
    ASSERT_EQ(oracle.size(), 7u);
    UnzipRun run;
    const fs::path out = dir.path() / c.name / "ours";
    EXPECT_EQ(run.Extract(zip, out), 7);
    EXPECT_EQ(ReadFiles(out), oracle);
    EXPECT_EQ(run.Codes(), std::vector<int>{E_BADOFFSET});
  }
}

// An entry whose compressed size is 100 bytes too large reaches into the next entry: it is the one
// reported; the next one, whose own header and data are whole, is restored as unzip restores it.
TEST(DamagedAgainstUnzip, SizeTooLargeCostsThatEntryAlone) {
  std::vector<BuiltEntry> entries;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    const Bytes text = Text(std::string(5000, name[1]) + name);
    BuiltEntry e(name, Deflated(text), 8);
    e.crc = CrcOf(text);
    e.unpacked = text.size();
    entries.push_back(e);
  }
  TempDir dir;
  Bytes zip = BuildZip(entries);
  const size_t central = FirstCentralHeader(zip);
  PutU32(&zip[central + 20], GetU32(&zip[central + 20]) + 100);
  const fs::path path = dir.path() / "a.zip";
  WriteFileBytes(path, zip);
  auto oracle = UnzipRestores(path, dir.path() / "unzip");
  ASSERT_EQ(oracle.count("two.txt"), 1u);
  oracle.erase("one.txt");
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    UnzipRun run;
    run.u.DecodeThreads = threads;
    const fs::path out = dir.path() / ("ours" + std::to_string(threads));
    EXPECT_EQ(run.Extract(path, out), 2);
    EXPECT_EQ(ReadFiles(out), oracle);
    ASSERT_EQ(run.Codes(), std::vector<int>{E_BADOFFSET});
    EXPECT_EQ(run.errors[0].file, "one.txt");
  }
}

}  // namespace
