// Entry names and Unix modes as other tools see them: names beyond ASCII that
// TZip writes are shown right by Info-ZIP, 7-Zip and Python, a name that is
// not UTF-8 keeps its bytes, modes travel; and an archive whose names were
// stored in code page 437 keeps one entry per file when TZip updates it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/plmCrc.h"
#include "base/plmDosTime.h"
#include "format/plmRecords.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

const std::string kAccents =
    "Gr\xc3\xbc\xc3\x9f"
    "e/na\xc3\xafve caf\xc3\xa9.txt";  // "Grüße/naïve café.txt"
const std::string kCjk =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe6\x96\x87\xe6\x9b\xb8.txt";  // "日本語/文書.txt"
const std::string kLatin1 = "raw\xe9.txt";                                // not UTF-8
const std::string kBackslash = "back\\slash.txt";  // a Linux file name may hold a backslash

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// Runs a tool in a UTF-8 locale, so that it prints names as they are.
ToolResult RunUtf8(const std::string& cmd) {
  return RunTool("LC_ALL=C.UTF-8 " + cmd);
}

// Every entry's name as Python shows it (UTF-8 with bit 11, else CP437), one per line, followed by
// the host and the permission bits.
std::string PythonEntries(const fs::path& zip) {
  const std::string code =
      "import sys,zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "  print(i.filename, i.create_system, '%o' % ((i.external_attr>>16) & 0o7777))\n";
  return RunUtf8(Python3() + " -c " + ShellQuote(code) + " " + ShellQuote(zip.string())).output;
}

struct NamesInterop : ::testing::Test, WriterRun<TZip> {
  void SetUp() override {
    WriteFileText(src / kAccents, "accents");
    WriteFileText(src / kCjk, "cjk");
    WriteFileText(src / kLatin1, "a name in Latin-1");
    WriteFileText(src / kBackslash, "backslash");
    WriteFileText(src / "run.sh", "#!/bin/sh\necho hi\n");
    WriteFileText(src / "readonly.txt", "read only");
    for (const std::string& name : {kAccents, kCjk, kLatin1, kBackslash}) ::chmod((src / name).c_str(), 0644);
    ::chmod((src / "run.sh").c_str(), 0755);
    ::chmod((src / "readonly.txt").c_str(), 0444);
    PrepareWriter("names.zip");
  }
};

}  // namespace

TEST_F(NamesInterop, NamesAreShownRightByTheOutsideTools) {
  ASSERT_EQ(z.Compress(), 6);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(Run7zTest(zip.string()), 0);
  EXPECT_EQ(RunPythonTestzip(zip.string()), 0);

  const std::set<std::string> all = {kAccents, kCjk, kLatin1, kBackslash, "run.sh", "readonly.txt"};
  // Info-ZIP takes bit-11 names as UTF-8 and the others of a Unix host as their bytes.
  EXPECT_EQ(Lines(RunUtf8("unzip -Z1 " + ShellQuote(zip.string())).output), all);

  // 7-Zip lists the UTF-8 names as they are (it shows a name that is not UTF-8 in its own way).
  std::set<std::string> paths;
  for (const std::string& line : Lines(RunUtf8("7z l -slt -ba " + ShellQuote(zip.string())).output))
    if (line.rfind("Path = ", 0) == 0) paths.insert(line.substr(7));
  for (const std::string& name : {kAccents, kCjk, std::string("run.sh")})
    EXPECT_EQ(paths.count(name), 1u) << name;

  // Python shows the UTF-8 names (it reads a name without bit 11 as CP437), every entry made by
  // host 3.
  const std::set<std::string> python = Lines(PythonEntries(zip));
  for (const std::string& name : {kAccents, kCjk, kBackslash})
    EXPECT_EQ(python.count(name + " 3 644"), 1u) << name;
}

TEST_F(NamesInterop, ModesTravelAndAnExecutableStaysExecutable) {
  ASSERT_EQ(z.Compress(), 6);
  const std::string listing = RunUtf8("zipinfo " + ShellQuote(zip.string())).output;
  auto modeOf = [&](const std::string& name) {
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
      if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
        return line.substr(0, 10);
    return std::string("(missing)");
  };
  EXPECT_EQ(modeOf("run.sh"), "-rwxr-xr-x");
  EXPECT_EQ(modeOf("readonly.txt"), "-r--r--r--");
  EXPECT_EQ(modeOf("caf\xc3\xa9.txt"), "-rw-r--r--");

  // Info-ZIP restores the modes, and the script runs.
  TempDir out;
  ASSERT_EQ(RunQuiet("cd " + ShellQuote(out.path().string()) + " && unzip -q " + ShellQuote(zip.string())),
            0);
  struct stat st {};
  ASSERT_EQ(::stat((out.path() / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(RunTool(ShellQuote((out.path() / "run.sh").string())).output, "hi\n");
  ASSERT_EQ(::stat((out.path() / "readonly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadFileBytes(out.path() / kLatin1), ReadFileBytes(src / kLatin1));
  EXPECT_EQ(ReadFileBytes(out.path() / kBackslash), ReadFileBytes(src / kBackslash));
}

namespace {

// An archive as earlier versions wrote it: stored entries made by host 0 (MS-DOS) whose names are
// code page 437 bytes without flag bit 11, dated like their source files.
void WriteOldStyleArchive(const fs::path& zip, const fs::path& src,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
  Bytes out;
  std::vector<Bytes> centrals;
  auto append = [&](const auto& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  for (const auto& [utf8, cp437] : entries) {
    const Bytes data = ReadFileBytes(src / utf8);
    const uint32_t crc = Crc32Of(data.data(), static_cast<int64_t>(data.size()));
    struct stat st {};
    ASSERT_EQ(::stat((src / utf8).c_str(), &st), 0);
    const uint32_t dos = LocalDosDateTime(st.st_mtime);
    TLocalHeader l;
    l.DosTime = static_cast<uint16_t>(dos);
    l.DosDate = static_cast<uint16_t>(dos >> 16);
    l.Crc32 = crc;
    l.PackedSize = l.UnpackedSize = static_cast<uint32_t>(data.size());
    l.NameLength = static_cast<uint16_t>(cp437.size());
    TCentralHeader c;
    c.CopyFromLocal(l);
    c.VersionMadeBy = 20;
    c.ExternalAttr = 0x20;
    c.InternalAttr = 1;
    c.LocalOffset = static_cast<uint32_t>(out.size());
    append(l.Encode());
    append(cp437);
    append(data);
    Bytes central;
    for (uint8_t b : c.Encode()) central.push_back(b);
    for (char ch : cp437) central.push_back(static_cast<uint8_t>(ch));
    centrals.push_back(central);
  }
  TEndOfCentralDir e;
  e.CentralOffset = static_cast<uint32_t>(out.size());
  for (const Bytes& c : centrals) {
    append(c);
    e.CentralSize += static_cast<uint32_t>(c.size());
  }
  e.EntriesOnDisk = e.TotalEntries = static_cast<uint16_t>(centrals.size());
  append(e.Encode());
  WriteFileBytes(zip, out);
}

}  // namespace

TEST_F(NamesInterop, UpdatingAnArchiveWithCp437NamesKeepsOneEntryPerFile) {
  fs::remove_all(src);
  // "café.txt", "Grüße/naïve.txt" and a folder separated by a backslash, as MS-DOS hosts store it.
  const std::string cafe = "caf\xc3\xa9.txt",
                    naive =
                        "Gr\xc3\xbc\xc3\x9f"
                        "e/na\xc3\xafve.txt",
                    ete = "docs/\xc3\xa9t\xc3\xa9.txt";
  WriteFileText(src / cafe, "unchanged");
  WriteFileText(src / naive, "will change");
  WriteFileText(src / ete, "unchanged too");
  const struct timespec stamp[2] = {{1714564800, 0}, {1714564800, 0}};  // an even second
  for (const auto& n : {cafe, naive, ete}) ASSERT_EQ(::utimensat(AT_FDCWD, (src / n).c_str(), stamp, 0), 0);
  WriteOldStyleArchive(zip, src,
                       {{cafe, "caf\x82.txt"},
                        {naive,
                         "Gr\x81\xe1"
                         "e/na\x8bve.txt"},
                        {ete, "docs\\\x82t\x82.txt"}});
  ASSERT_EQ(RunPythonTestzip(zip.string()), 0);

  WriteFileText(src / naive, "changed, and longer");
  WriteFileText(src / "new \xc3\xa9.txt", "new");
  for (const auto& n : {naive, std::string("new \xc3\xa9.txt")}) ::chmod((src / n).c_str(), 0644);
  EXPECT_EQ(z.Compress(), 2);  // the changed file and the new one
  EXPECT_TRUE(errors.empty());

  // One entry per file: the unchanged ones copied with their CP437 names, the others in UTF-8.
  EXPECT_EQ(Lines(PythonEntries(zip)),
            (std::set<std::string>{cafe + " 0 0", "docs\\\xc3\xa9t\xc3\xa9.txt 0 0", naive + " 3 644",
                                   "new \xc3\xa9.txt 3 644"}));
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / cafe), ReadFileBytes(src / cafe));
  EXPECT_EQ(ReadFileBytes(out.path() / naive), ReadFileBytes(src / naive));
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
  EXPECT_EQ(Run7zTest(zip.string()), 0);

  // Nothing changed since: nothing to do, and the archive stays as it is.
  const Bytes after = ReadFileBytes(zip);
  errors.clear();
  EXPECT_EQ(z.Compress(), 0);
  EXPECT_EQ(errors, std::vector<int>{E_NOTHINGTODO});
  EXPECT_EQ(ReadFileBytes(zip), after);
}

TEST_F(NamesInterop, AnOldEntryCopiedUnderANewNameGetsTheUtf8FlagItNeeds) {
  fs::remove_all(src);
  const std::string cafe = "caf\xc3\xa9.txt", kept = "ancien caf\xc3\xa9.txt";
  WriteFileText(src / cafe, "old");
  WriteOldStyleArchive(zip, src, {{cafe, "caf\x82.txt"}});
  WriteFileText(src / cafe, "new version");
  ::chmod((src / cafe).c_str(), 0644);
  // The changed file does not replace its entry: the old one is kept under another name.
  z.OnReplaceFile = [](auto*, const std::string&, const std::string&, auto, auto, int64_t, int64_t, int, int,
                       bool& replace) { replace = false; };
  z.OnRenameDupeFile = [&](auto*, const std::string&, std::string& newName, bool& rename) {
    newName = kept;
    rename = true;
  };
  EXPECT_EQ(z.Compress(), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Lines(PythonEntries(zip)), (std::set<std::string>{kept + " 0 0", cafe + " 3 644"}));
  // Python refuses an entry whose local name differs from its central one, flag included.
  TempDir out;
  ASSERT_EQ(RunPythonExtract(zip.string(), out.path().string()), 0);
  EXPECT_EQ(ReadFileBytes(out.path() / kept), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(RunUnzipTest(zip.string()), 0);
}
