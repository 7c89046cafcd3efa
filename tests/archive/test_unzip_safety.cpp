// Extraction never writes outside its folder, never follows a link, and a damaged or hostile
// archive ends with a reported error while the files already there stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "TimeLimits.h"
#include "crypto/plmCrypt.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

constexpr uint16_t kDosHost = 20;
constexpr uint32_t kDosFile = 0x20;

// Everything below a folder, with contents: to show that nothing outside the target changed.
std::map<std::string, TreeFile> Snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, TreeFile> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    lstat(it->path().c_str(), &st);
    tree[it->path().string()] = S_ISREG(st.st_mode) ? TreeFile{ReadFileBytes(it->path()), st.st_mode & 07777}
                                                    : TreeFile{{}, st.st_mode};
  }
  return tree;
}

TEST(UnZipSafety, HostileNamesAndLinks) {
  TempDir dir;
  const fs::path out = dir.path() / "out", outside = dir.path() / "outside";
  WriteFileText(outside / "victim.txt", "outside the target");
  fs::create_directories(out);
  fs::create_symlink(outside / "victim.txt", out / "link.txt");  // a link as the file itself
  fs::create_symlink(outside, out / "dirlink");                  // a link as a folder on the way

  struct Bad {
    std::string name;
    uint16_t madeBy;
  };
  const Bad refusedNames[] = {
      {"../x", 0x031E},
      {"a/../../x", 0x031E},
      {"..\\..\\x", kDosHost},
      {"C:..\\x", kDosHost},
      {"C:\\x", kDosHost},
      {"/abs/x", 0x031E},
      {std::string("nul\0byte", 8), 0x031E},
  };
  std::vector<BuiltEntry> entries;
  for (const Bad& b : refusedNames) entries.emplace_back(b.name, Text("evil"), 0, b.madeBy, kDosFile);
  entries.emplace_back("dirlink/evil.txt", Text("through a link"));
  entries.emplace_back("lnk", Text(outside.string()), 0, 0x031E, 0120777u << 16);  // a symbolic link entry
  entries.emplace_back("lnk/evil.txt", Text("through the new link"));
  entries.emplace_back("link.txt", Text("replaces the link, not its target"));
  entries.emplace_back("setuid", Text("x"), 0, 0x031E, 0104755u << 16);
  entries.emplace_back("good.txt", Text("good"));
  entries.emplace_back("sub\\dir/good2.txt", Text("good too"));  // a Unix name may hold a backslash
  const fs::path zip = dir.path() / "a.zip";
  WriteFileBytes(zip, BuildZip(entries));
  const auto before = Snapshot(dir.path(), out);

  UnzipRun run;
  const int n = run.Extract(zip, out);
  EXPECT_EQ(Snapshot(dir.path(), out), before);  // nothing outside the target changed
  EXPECT_EQ(ReadFileBytes(out / "good.txt"), Text("good"));
  EXPECT_EQ(ReadFileBytes(out / "sub\\dir" / "good2.txt"), Text("good too"));
  EXPECT_EQ(ReadFileBytes(out / "lnk" / "evil.txt"), Text("through the new link"));  // a folder of its own
  EXPECT_FALSE(fs::is_symlink(out / "link.txt"));
  EXPECT_EQ(ReadFileBytes(out / "link.txt"), Text("replaces the link, not its target"));
  struct stat st {};
  ASSERT_EQ(lstat((out / "setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(n, 5);

  // Each refusal is reported: the names, the link on the way, the link entry.
  const std::vector<int> codes = run.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E_INVALIDNAME), 7);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E_OPEN), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E_UNSUPPORTEDATTR), 1);
}

// ------------------------------------------------------------------------------------------------
// Damaged archives

struct SourceFile {
  std::string name;
  Bytes data;
};

std::vector<SourceFile> SampleFiles() {
  std::mt19937 rng(11);
  std::vector<SourceFile> files;
  std::string text;
  for (int i = 0; text.size() < 60000; ++i) text += "record " + std::to_string(i * 7919 % 1000) + "\n";
  Bytes random(40000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  files.push_back({"a.txt", Bytes(text.begin(), text.end())});
  files.push_back({"b.bin", random});
  files.push_back({"c.txt", Bytes(text.rbegin(), text.rend())});
  return files;
}

// An archive of the sample files written by TZip with one method and cipher.
fs::path WriteSample(const fs::path& dir, TCompressMethod method, TEncryptionMethod encryption) {
  WriterRun<TZip> w;
  for (const auto& f : SampleFiles()) WriteFileBytes(w.src / f.name, f.data);
  w.PrepareWriter("sample.zip");
  w.z.SetStoredDirNames(sdNone);
  w.z.SetCompressMethod(method);
  if (encryption != emNone) {
    w.z.SetEncryptionMethod(encryption);
    w.z.SetPassword("secret");
  }
  EXPECT_EQ(w.z.Compress(), 3);
  const fs::path zip = dir / "sample.zip";
  fs::copy_file(w.zip, zip, fs::copy_options::overwrite_existing);
  return zip;
}

// The target holds a file of each entry's name that the run must leave alone unless it writes the
// entry's true content.
void PlantExisting(const fs::path& out) {
  for (const auto& f : SampleFiles()) WriteFileText(out / f.name, "existing " + f.name);
}

void ExpectNoTemporaryFiles(const fs::path& out) {
  for (auto& e : fs::directory_iterator(out)) {
    EXPECT_NE(e.path().filename().string().rfind(".qv-", 0), 0u) << "left behind: " << e.path();
  }
}

void ExpectUnchangedOrTrue(const fs::path& out) {
  for (const auto& f : SampleFiles()) {
    const Bytes now = ReadFileBytes(out / f.name);
    const std::string existing = "existing " + f.name;
    EXPECT_TRUE(now == Bytes(existing.begin(), existing.end()) || now == f.data) << f.name;
  }
  ExpectNoTemporaryFiles(out);
}

struct DamageCase {
  const char* name;
  TCompressMethod method;
  TEncryptionMethod encryption;
};

const DamageCase kDamageCases[] = {
    {"stored", cmStore, emNone},    {"deflated", cmDeflate, emNone},    {"bzip2", cmBz2, emNone},
    {"aes", cmDeflate, emAes2_256}, {"zipcrypto", cmDeflate, emZip_V2},
};

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, FlippedDataByteFailsThatEntryOnly) {
  TempDir dir;
  const fs::path zip = WriteSample(dir.path(), GetParam().method, GetParam().encryption);
  TUnZip lister;
  lister.SetArchiveFile(zip.string());
  lister.SetFileSpec({"*.*"});
  const auto entries = lister.List();
  ASSERT_EQ(entries.size(), 3u);
  Bytes bytes = ReadFileBytes(zip);
  const TUnZipEntry& b =
      *std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.Name == "b.bin"; });
  bytes[static_cast<size_t>(b.DataStart) + b.PackedSize / 2] ^= 0x20;
  WriteFileBytes(zip, bytes);

  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir.path() / ("out" + std::to_string(threads));
    PlantExisting(out);
    UnzipRun run;
    run.u.DecodeThreads = threads;
    run.u.SetPasswords({"secret"});
    EXPECT_EQ(run.Extract(zip, out), 2);
    EXPECT_EQ(ReadFileBytes(out / "b.bin"), Text("existing b.bin"));
    EXPECT_EQ(ReadFileBytes(out / "a.txt"), SampleFiles()[0].data);
    EXPECT_EQ(run.Failed(), 1);
    // Damage under the traditional cipher cannot be told from a wrong password that passed the
    // cipher's quick check: it is reported as a wrong password (and no other is at hand).
    const std::vector<int> expected = GetParam().encryption == emZip_V2
                                          ? std::vector<int>{E_INVALIDPASSWORD, E_REQUIREDEVENT}
                                          : std::vector<int>{E_CRCERROR};
    EXPECT_EQ(run.Codes(), expected);
    ExpectUnchangedOrTrue(out);
  }
}

TEST_P(Damaged, TruncatedAnywhereEndsQuicklyAndHarmsNothing) {
  TempDir dir;
  const fs::path zip = WriteSample(dir.path(), GetParam().method, GetParam().encryption);
  const Bytes whole = ReadFileBytes(zip);
  const quorvel::test::Stopwatch watch;
  for (size_t cut = 1; cut < whole.size(); cut += whole.size() / 37 + 1) {
    SCOPED_TRACE(cut);
    const fs::path part = dir.path() / "cut.zip";
    WriteFileBytes(part, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    const fs::path out = dir.path() / ("out" + std::to_string(cut));
    PlantExisting(out);
    UnzipRun run;
    run.u.DecodeThreads = cut % 2 == 0 ? 1 : 3;
    run.u.SetPasswords({"secret"});
    const int n = run.Extract(part, out);
    ExpectUnchangedOrTrue(out);
    // An archive that did not extract whole was reported.
    EXPECT_TRUE(n == 3 || !run.errors.empty()) << n;
  }
  EXPECT_LT(watch.Cpu(), 20 * quorvel::test::kSlowdown);
}

INSTANTIATE_TEST_SUITE_P(Methods, Damaged, testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnZipSafety, WrongPasswordWritesNothing) {
  for (const TEncryptionMethod encryption : {emZip_V2, emAes2_256}) {
    SCOPED_TRACE(encryption);
    TempDir dir;
    const fs::path zip = WriteSample(dir.path(), cmDeflate, encryption);
    const fs::path out = dir.path() / "out";
    PlantExisting(out);
    // The traditional cipher checks a password against one byte of each entry's random header, so
    // one wrong password in 256 passes that check: the test offers only ones that fail it.
    TUnZip lister;
    lister.SetArchiveFile(zip.string());
    lister.SetFileSpec({"*.*"});
    const std::vector<TUnZipEntry> entries = lister.List();
    const Bytes bytes = ReadFileBytes(zip);
    const auto passesCheck = [&](const std::string& pw) {
      return std::any_of(entries.begin(), entries.end(), [&](const TUnZipEntry& e) {
        if (e.Encryption != emZip_V2) return false;
        uint8_t header[EncryptionHeaderSize], plain[EncryptionHeaderSize];
        std::copy_n(bytes.begin() + e.DataStart, EncryptionHeaderSize, header);
        TCipherKeys keys;
        return CheckEncryptionHeader(keys, header, plain, e.Flags, e.Crc32, pw,
                                     static_cast<uint16_t>(e.DosDateTime));
      });
    };
    UnzipRun run;
    std::vector<std::string> asked;
    int tried = 0;
    run.u.OnGetPassword = [&](TObject*, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                              bool&) {
      do pw = "wrong " + std::to_string(tried++);
      while (passesCheck(pw));
      asked.push_back(pw);
    };
    EXPECT_EQ(run.Extract(zip, out), 0);
    ExpectUnchangedOrTrue(out);
    EXPECT_EQ(ReadFileBytes(out / "a.txt"), Text("existing a.txt"));
    EXPECT_EQ(asked.size(), 9u);  // three attempts for each entry
    for (const Reported& r : run.errors) {
      for (const std::string& pw : asked)
        EXPECT_EQ(r.extended.find(pw), std::string::npos);  // no password in a report
    }
    EXPECT_EQ(run.Failed(), 3);
    EXPECT_TRUE(run.u.Passwords().empty());
    EXPECT_TRUE(run.u.Password().empty());
  }
}

// A stated size is a bound, not a promise: an entry whose data ends cleanly with its CRC right is
// whole even when its header stated more (a damaged size field, a ZIP64 size of 2^40), and no
// stated size refuses the whole run up front; data that runs past its stated size still stops there.
TEST(UnZipSafety, LyingSizesAndNames) {
  const Bytes text = Text(std::string(5000, 'q'));
  struct Case {
    const char* name;
    BuiltEntry entry;
    std::vector<int> codes;
  };
  const auto stating = [&](uint16_t method, uint64_t stated) {
    BuiltEntry e("a.txt", method == 8 ? Deflated(text) : text, method);
    e.crc = CrcOf(text);
    e.unpacked = stated;
    return e;
  };
  BuiltEntry renamed("a.txt", text);
  renamed.localName = "b.txt";
  const Case cases[] = {
      {"ZIP64 size of 2^40", stating(8, uint64_t{1} << 40), {}},
      {"size field 0xF0000000", stating(0, 0xF0000000u), {}},
      {"a little more than the data", stating(8, text.size() + 1000), {}},
      {"more data than stated", stating(8, 100), {E_TOOLARGE}},
      {"stored data longer than stated", stating(0, 100), {E_TOOLARGE}},
      {"local name differs", renamed, {E_BADOFFSET}},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
      TempDir dir;
      const fs::path zip = dir.path() / "a.zip", out = dir.path() / "out";
      WriteFileBytes(zip, BuildZip({c.entry, BuiltEntry("other.txt", Text("other"))}));
      WriteFileText(out / "a.txt", "existing");
      UnzipRun run;
      run.u.DecodeThreads = threads;
      const bool whole = c.codes.empty();
      EXPECT_EQ(run.Extract(zip, out), whole ? 2 : 1);
      EXPECT_EQ(run.Codes(), c.codes);
      EXPECT_EQ(ReadFileBytes(out / "a.txt"), whole ? text : Text("existing"));
      EXPECT_EQ(ReadFileBytes(out / "other.txt"), Text("other"));
      ExpectNoTemporaryFiles(out);
    }
  }
}

TEST(UnZipSafety, OverlappingEntriesRefusedBeforeAnythingIsWritten) {
  const Bytes text = Text(std::string(100000, 'z'));
  BuiltEntry first("one.txt", Deflated(text), 8);
  first.crc = CrcOf(text);
  first.unpacked = text.size();
  // The second central header points at the first entry's local header and data: one stream, two
  // entries.
  BuiltEntry second = first;
  second.offset = 0;
  std::vector<BuiltEntry> shared{first, second, BuiltEntry("alone.txt", Text("alone"))};
  TempDir dir;
  const fs::path path = dir.path() / "bomb.zip", out = dir.path() / "out";
  WriteFileBytes(path, BuildZip(shared));
  UnzipRun run;
  EXPECT_EQ(run.Extract(path, out), 1);
  EXPECT_EQ(run.Codes(), (std::vector<int>{E_BADOFFSET, E_BADOFFSET}));
  EXPECT_FALSE(fs::exists(out / "one.txt"));
  EXPECT_EQ(ReadFileBytes(out / "alone.txt"), Text("alone"));
}

}  // namespace
