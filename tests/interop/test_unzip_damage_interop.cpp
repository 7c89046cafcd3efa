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

// A Python script that writes the files below its working folder to standard output with zipfile, as
// to a stream it cannot seek in: each entry's CRC and sizes follow its data. `method` and `zip64` are
// Python expressions of the entry's index i.
void WriteStreamScript(const fs::path& script, const std::string& method, const std::string& zip64) {
  const std::string head =
      "import io,os,sys,zipfile\n"
      "class Pipe(io.RawIOBase):\n"
      "  def writable(self): return True\n"
      "  def write(self, b): sys.stdout.buffer.write(b); return len(b)\n"
      "z = zipfile.ZipFile(Pipe(), 'w')\n"
      "files = sorted(os.path.join(d, f)[2:] for d, _, fs in os.walk('.') for f in fs)\n"
      "for i, f in enumerate(files):\n"
      "  info = zipfile.ZipInfo(f)\n";
  WriteFileText(script, head + "  info.compress_type = " + method +
                            "\n  with z.open(info, 'w', force_zip64=" + zip64 +
                            ") as o: o.write(open(f, 'rb').read())\nz.close()\n");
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

// Archives of writers that put an entry's CRC and sizes after its data (flag bit 3), and of zip 3.0
// with names it marks as no code page: whole, they restore without a word; with the directory cut off
// or damaged, the walk of local headers restores every file under its right name, and the run says
// that the directory is damaged.
TEST(DamagedAgainstTools, StreamedEntriesRecoveredFromTheLocalHeaders) {
  TempDir dir;
  // Python's zipfile writing to a stream it cannot seek in: stored, deflated, and deflated with
  // ZIP64 descriptors, in turn.
  WriteStreamScript(dir.path() / "stream.py", "(0, 8, 8)[i % 3]", "i % 3 == 2");
  // ... and to a file, with ZIP64 local headers.
  WriteFileText(dir.path() / "zip64.py",
                "import os,sys,zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                "for d, _, fs in os.walk('.'):\n"
                "  for f in fs:\n"
                "    with z.open(os.path.join(d, f)[2:], 'w', force_zip64=True) as o:\n"
                "      o.write(open(os.path.join(d, f), 'rb').read())\n"
                "z.close()\n");
  const std::string scripts = ShellQuote(dir.path().string()) + "/";
  const struct {
    const char* name;
    std::string command;  // run in the source folder; @ is the archive
    const char* password;
  } cases[] = {
      {"python to a stream", Python3() + " " + scripts + "stream.py > @", ""},
      {"python with ZIP64 headers", Python3() + " " + scripts + "zip64.py @", ""},
      {"bsdtar deflated", "bsdtar --format zip -cf @ *", ""},
      {"bsdtar stored", "bsdtar --format zip --options zip:compression=store -cf @ *", ""},
      {"zip to a stream", "zip -q -r - . > @", ""},
      {"zip to a stream with a password", "zip -q -r -P 'pa ss' - . > @", "pa ss"},
      {"zip", "zip -q -r @ .", ""},
  };
  const fs::path src = dir.path() / "src";
  WriteFileText(src / "text.txt", std::string(30000, 't') + "\n");
  WriteFileText(src / "empty.txt", "");
  WriteFileText(src /
                    "\xC3\xBCn\xC3\xAF"
                    "c\xC3\xB8"
                    "d\xC3\xA9/f\xC3\xAFle.txt",
                "unicode\n");
  Bytes random(70000);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteFileBytes(src / "deep/random.bin", random);
  const auto expected = ReadFiles(src);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = dir.path() / "a.zip";
    fs::remove(zip);
    std::string command = c.command;
    command.replace(command.find('@'), 1, ShellQuote(zip.string()));
    const ToolResult made = RunTool("cd " + ShellQuote(src.string()) + " && " + command);
    ASSERT_EQ(made.exitCode, 0) << command << "\n" << made.output;
    const Bytes whole = ReadFileBytes(zip);
    ASSERT_GT(whole.size(), 22u);
    ASSERT_EQ(GetU32(&whole[whole.size() - 22]), 0x06054B50u);  // no archive comment
    const size_t central = GetU32(&whole[whole.size() - 22 + 16]);
    ASSERT_LT(central, whole.size());
    Bytes damaged = whole;
    damaged[central + 2] = 0;
    const struct {
      const char* name;
      Bytes zip;
      std::vector<int> codes;
    } roads[] = {
        {"whole", whole, {}},
        {"directory cut off",
         Bytes(whole.begin(), whole.begin() + static_cast<long>(central)),
         {E_DAMAGEDDIR}},
        {"directory damaged", damaged, {E_DAMAGEDDIR}},
    };
    for (const auto& road : roads) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(road.name) + " on " + std::to_string(threads));
        const fs::path path = dir.path() / "road.zip";
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        WriteFileBytes(path, road.zip);
        UnzipRun run;
        run.u.DecodeThreads = threads;
        if (*c.password) run.u.SetPasswords({c.password});
        EXPECT_EQ(run.Extract(path, out), static_cast<int>(expected.size()));
        EXPECT_EQ(ReadFiles(out), expected);
        EXPECT_EQ(run.Codes(), road.codes);
      }
    }
  }
}

}  // namespace

namespace {

// A small tree of files of every kind the tools below store differently.
std::map<std::string, Bytes> WriteSmallTree(const fs::path& src) {
  WriteFileText(src / "a.txt", std::string(360, 'a') + "\n");
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "line " + std::to_string(i) + "\n";
  WriteFileText(src / "sub/b.txt", lines);
  Bytes mixed(200);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(i * 37);
  WriteFileBytes(src / "c.bin", mixed);
  WriteFileText(src / "e.txt", "");
  return ReadFiles(src);
}

// Writes the archive named by command (run in src; @ is the archive) and returns its bytes.
Bytes MadeBy(const fs::path& src, const fs::path& zip, const std::string& command) {
  fs::remove(zip);
  std::string c = command;
  c.replace(c.find('@'), 1, ShellQuote(zip.string()));
  const ToolResult made = RunTool("cd " + ShellQuote(src.string()) + " && " + c);
  EXPECT_EQ(made.exitCode, 0) << c << "\n" << made.output;
  return fs::exists(zip) ? ReadFileBytes(zip) : Bytes{};
}

}  // namespace

// Archives of zip, 7z, Python's zipfile (to a file, and to a stream: sizes after the data) and
// bsdtar, cut at every byte: never whole, the user's copies of what the cut touched stay, and
// nothing but true contents is written, inside the target.
TEST(DamagedAgainstTools, ArchivesCutAtEveryByteAreNeverWhole) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const auto expected = WriteSmallTree(src);
  WriteStreamScript(dir.path() / "stream.py", "(0, 8)[i % 2]", "False");
  const std::string python = Python3() + " " + ShellQuote(dir.path().string()) + "/";
  const std::string commands[] = {
      "zip -q -r @ .",
      "7z a -tzip -bd @ . > /dev/null",
      Python3() + " -m zipfile -c @ a.txt sub c.bin e.txt",
      python + "stream.py > @",
      "bsdtar --format zip -cf @ *",
  };
  const fs::path out = dir.path() / "out";
  const fs::path cutZip = dir.path() / "cut.zip";
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Bytes whole = MadeBy(src, dir.path() / "a.zip", command);
    ASSERT_GT(whole.size(), 22u);
    ASSERT_LT(whole.size(), 2500u);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      fs::remove_all(out);
      for (const auto& [name, data] : expected) WriteFileBytes(out / name, Text("the user's copy"));
      WriteFileBytes(cutZip, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
      UnzipRun run;
      run.u.DecodeThreads = cut % 2 == 0 ? 1 : 3;
      run.Extract(cutZip, out);
      EXPECT_EQ(run.errors.empty(), cut == whole.size());
      for (const auto& [name, data] : ReadFiles(out)) {
        ASSERT_EQ(expected.count(name), 1u) << name;
        EXPECT_TRUE(data == Text("the user's copy") || data == expected.at(name)) << name;
      }
      std::vector<std::string> beside;
      for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
      std::sort(beside.begin(), beside.end());
      ASSERT_EQ(beside, (std::vector<std::string>{"a.zip", "cut.zip", "out", "src", "stream.py"}));
    }
  }
}

// An archive comment as long as its end record can state, written by zip and by Python's zipfile:
// the archive restores whole without a word.
TEST(DamagedAgainstTools, ArchivesWithTheLongestCommentsRestoreWhole) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const auto expected = WriteSmallTree(src);
  WriteFileText(dir.path() / "comment.txt", std::string(61440, 'c'));
  const std::string commands[] = {
      "zip -q -r -z @ . < " + ShellQuote((dir.path() / "comment.txt").string()),
      Python3() +
          " -c \"import sys,zipfile; z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED); "
          "[z.write(f) for f in ('a.txt', 'sub/b.txt', 'c.bin', 'e.txt')]; z.comment = b'k' * 65535; "
          "z.close()\" @",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Bytes whole = MadeBy(src, dir.path() / "a.zip", command);
    ASSERT_GT(whole.size(), 61440u);
    for (const unsigned threads : {1u, 3u}) {
      const fs::path out = dir.path() / ("out" + std::to_string(threads));
      UnzipRun run;
      run.u.DecodeThreads = threads;
      EXPECT_EQ(run.Extract(dir.path() / "a.zip", out), static_cast<int>(expected.size()));
      EXPECT_EQ(ReadFiles(out), expected);
      EXPECT_EQ(run.Codes(), std::vector<int>{});
    }
  }
}

// A folder of a.txt, old.zip (an older archive of a.txt and notes.txt) and notes.txt archived to a
// pipe by zip, to a stream by Python's zipfile (stored and deflated) and by bsdtar stored: every
// entry's CRC and sizes after its data, old.zip stored as it is. Cut where the directory starts,
// cut inside the last entry, or with its last 22 bytes zeroed, the archive restores over the user's
// files on one thread and on four without ever writing the older archive's a.txt or notes.txt, and
// the run says that it is damaged.
TEST(DamagedAgainstTools, ACutStreamedArchiveIsNeverTheOlderArchiveInside) {
  TempDir dir;
  const fs::path old = dir.path() / "old";
  WriteFileText(old / "a.txt", "a.txt as it was\n");
  WriteFileText(old / "notes.txt", "notes as they were\n");
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  ASSERT_EQ(RunTool("cd " + ShellQuote(old.string()) + " && zip -q -X " +
                    ShellQuote((src / "old.zip").string()) + " a.txt notes.txt")
                .exitCode,
            0);
  WriteFileText(src / "a.txt", std::string(3000, 'a') + "\n");
  WriteFileText(src / "notes.txt", std::string(2000, 'n') + "\n");
  const auto expected = ReadFiles(src);
  WriteStreamScript(dir.path() / "stored.py", "0", "False");
  WriteStreamScript(dir.path() / "deflated.py", "(8, 8, 0)[i]", "False");
  const std::string scripts = Python3() + " " + ShellQuote(dir.path().string()) + "/";
  const std::string commands[] = {
      "zip -q -X - a.txt old.zip notes.txt | cat > @",
      scripts + "stored.py > @",
      scripts + "deflated.py > @",
      "bsdtar --format zip --options zip:compression=store -cf @ a.txt old.zip notes.txt",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Bytes whole = MadeBy(src, dir.path() / "a.zip", command);
    ASSERT_GT(whole.size(), 22u);
    const size_t central = GetU32(&whole[whole.size() - 22 + 16]);
    ASSERT_LT(central, whole.size());
    Bytes zeroed = whole;
    std::fill(zeroed.end() - 22, zeroed.end(), 0);
    // The last entry's data start 30 bytes and its name past its header, the last one before the
    // directory.
    size_t last = 0;
    for (size_t at = 0; at + 4 <= central; ++at)
      if (GetU32(&whole[at]) == 0x04034B50u) last = at;
    const struct {
      const char* name;
      Bytes zip;
    } damaged[] = {
        {"cut where its directory starts", Bytes(whole.begin(), whole.begin() + static_cast<long>(central))},
        {"cut inside its last entry",
         Bytes(whole.begin(), whole.begin() + static_cast<long>(last + 30 + 20))},
        {"its last 22 bytes zeroed", zeroed},
    };
    for (const auto& d : damaged) {
      for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::string(d.name) + " on " + std::to_string(threads));
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        for (const auto& [name, data] : expected) WriteFileBytes(out / name, Text("the user's copy"));
        WriteFileBytes(dir.path() / "cut.zip", d.zip);
        UnzipRun run;
        run.u.DecodeThreads = threads;
        run.Extract(dir.path() / "cut.zip", out);
        EXPECT_FALSE(run.errors.empty());
        const auto files = ReadFiles(out);
        ASSERT_EQ(files.size(), expected.size());
        for (const auto& [name, data] : files)
          EXPECT_TRUE(data == Text("the user's copy") || data == expected.at(name)) << name;
      }
    }
  }
}
