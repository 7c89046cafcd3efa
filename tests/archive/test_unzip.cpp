// The extract pipeline of TUnZip: selection, overwrite rules, verdicts, passwords, modes, methods.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

fs::path WriteZip(const TempDir& dir, const std::vector<BuiltEntry>& entries, const std::string& name = "a.zip") {
  const fs::path zip = dir.path() / name;
  WriteFileBytes(zip, BuildZip(entries));
  return zip;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Nothing but the extracted files: no temporary file stays behind.
bool NoTemporaryFiles(const fs::path& root) {
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(".qv-", 0) == 0) return false;
  }
  return true;
}

TEST(UnZipSelection, SpecAndExclusions) {
  TempDir dir;
  const auto zip = WriteZip(dir, {{"a.txt", Text("a")}, {"docs/b.txt", Text("b")}, {"docs/c.dat", Text("c")}});
  {
    UnzipRun run;
    EXPECT_EQ(run.Extract(zip, dir.path() / "none", {}), 0);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "none" / "a.txt"));
  }
  {
    UnzipRun run;
    std::vector<std::string> excluded;
    run.u.OnExcludeFile = [&](TObject*, const std::string& f) { excluded.push_back(f); };
    run.u.SetExcludeSpec({"*.dat"});
    EXPECT_EQ(run.Extract(zip, dir.path() / "txt", {"*.txt", "*.dat"}), 2);
    EXPECT_EQ(excluded, std::vector<std::string>{"docs/c.dat"});
    EXPECT_TRUE(fs::exists(dir.path() / "txt" / "docs" / "b.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "txt" / "docs" / "c.dat"));
  }
  {
    UnzipRun run;
    run.u.SetUseStoredDirs(false);
    EXPECT_EQ(run.Extract(zip, dir.path() / "flat", {"docs/*.txt"}), 1);
    EXPECT_EQ(ReadFileBytes(dir.path() / "flat" / "b.txt"), Text("b"));
  }
}

TEST(UnZipVerdict, FailingEntryLeavesExistingFileAlone) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  WriteFileText(out / "keep.txt", "the user's own file");
  WriteFileText(out / "new.txt", "old version");
  const auto zip = WriteZip(dir, {{"keep.txt", Text("damaged data"), 0, 0x031E, 0100644u << 16, 0, 0x12345678u},
                                  {"new.txt", Text("new version")}});
  UnzipRun run;
  EXPECT_EQ(run.Extract(zip, out), 1);
  EXPECT_EQ(ReadFileBytes(out / "keep.txt"), Text("the user's own file"));
  EXPECT_EQ(ReadFileBytes(out / "new.txt"), Text("new version"));
  EXPECT_EQ(run.Codes(), std::vector<int>{E_CRCERROR});
  ASSERT_EQ(run.ends.size(), 2u);
  EXPECT_FALSE(run.ends[0].second);
  EXPECT_TRUE(run.ends[1].second);
  EXPECT_TRUE(NoTemporaryFiles(out));
}

TEST(UnZipOverwrite, Rules) {
  struct Case {
    const char* name;
    bool confirm;
    TOverwriteMode mode;
    bool handler;
    bool readOnly;
    const char* expected;  // content of a.txt afterwards
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"default overwrites", false, omOverwrite, false, false, "new", {}},
      {"skip mode skips", false, omSkip, false, false, "old", {}},
      {"confirm without handler keeps", true, omOverwrite, false, false, "old", {E_REQUIREDEVENT}},
      {"confirm with handler overwrites", true, omOverwrite, true, false, "new", {}},
      {"read-only kept by default", false, omOverwrite, false, true, "old", {E_OPEN, E_CRCERROR}},
      {"read-only replaced when confirmed", true, omOverwrite, true, true, "new", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path out = dir.path() / "out";
    WriteFileText(out / "a.txt", "old");
    if (c.readOnly) fs::permissions(out / "a.txt", fs::perms(0444));
    const auto zip = WriteZip(dir, {{"a.txt", Text("new")}});
    UnzipRun run;
    run.u.SetConfirmOverwrites(c.confirm);
    run.u.SetOverwriteMode(c.mode);
    if (c.handler) run.u.OnFileExists = [](TObject*, const std::string&, std::string&, TOverwriteMode&) {};
    run.Extract(zip, out);
    EXPECT_EQ(ReadFileBytes(out / "a.txt"), Text(c.expected));
    EXPECT_EQ(run.Codes(), c.codes);
  }
}

TEST(UnZipOverwrite, HandlerNamesAnotherFile) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  WriteFileText(out / "a.txt", "old");
  const auto zip = WriteZip(dir, {{"a.txt", Text("new")}});
  UnzipRun run;
  run.u.SetConfirmOverwrites(true);
  run.u.OnFileExists = [](TObject*, const std::string&, std::string& newName, TOverwriteMode&) { newName = "b.txt"; };
  EXPECT_EQ(run.Extract(zip, out), 1);
  EXPECT_EQ(ReadFileBytes(out / "a.txt"), Text("old"));
  EXPECT_EQ(ReadFileBytes(out / "b.txt"), Text("new"));
}

TEST(UnZipMethods, WithoutDecoderReportedAndNothingWritten) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  std::vector<BuiltEntry> entries;
  for (uint16_t m : {7, 10, 11, 14, 93, 95, 98}) {
    entries.push_back({"m" + std::to_string(m), Text("compressed bytes"), m});
  }
  entries.push_back({"good.txt", Deflated(Text("plain text")), 8});
  entries.back().crc = CrcOf(Text("plain text"));
  entries.back().unpacked = 10;
  const auto zip = WriteZip(dir, entries);
  UnzipRun run;
  EXPECT_EQ(run.Extract(zip, out), 1);
  EXPECT_EQ(ReadFileBytes(out / "good.txt"), Text("plain text"));
  const std::vector<int> codes = run.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E_UNSUPPORTEDMETHOD), 7);
  EXPECT_EQ(run.Failed(), 7);
  EXPECT_FALSE(fs::exists(out / "m14"));
}

TEST(UnZipModes, FromTheEntry) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  const auto zip = WriteZip(dir, {
                                     {"exec.sh", Text("x"), 0, 0x031E, 0100755u << 16},
                                     {"setuid", Text("x"), 0, 0x031E, 0106755u << 16},
                                     {"dos-readonly", Text("x"), 0, 20, 0x21},
                                     {"dos-plain", Text("x"), 0, 20, 0x20},
                                 });
  UnzipRun run;
  EXPECT_EQ(run.Extract(zip, out), 4);
  const mode_t plain = 0644;
  EXPECT_EQ(ModeOf(out / "exec.sh"), 0755u);
  EXPECT_EQ(ModeOf(out / "setuid"), 0755u);
  EXPECT_EQ(ModeOf(out / "dos-readonly"), plain & ~mode_t{0222});
  EXPECT_EQ(ModeOf(out / "dos-plain"), plain);
}

TEST(UnZipFolders, CreatedOnlyWhenAsked) {
  TempDir dir;
  const auto zip = WriteZip(dir, {{"empty/", {}, 0, 0x031E, (040755u << 16) | 0x10}, {"f.txt", Text("f")}});
  for (const bool create : {false, true}) {
    UnzipRun run;
    int begins = 0;
    run.u.OnBegin = [&](TObject*, const std::string&, int, bool&) { ++begins; };
    run.u.SetCreateStoredDirs(create);
    const fs::path out = dir.path() / (create ? "made" : "not");
    EXPECT_EQ(run.Extract(zip, out), 1);  // folders are never counted
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(fs::is_directory(out / "empty"), create);
  }
}

}  // namespace
