// The extract pipeline of TUnZip: selection, overwrite rules, verdicts, passwords, modes, methods.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "EnvGuard.h"
#include "UnprivilegedRun.h"
#include "base/plmDosTime.h"
#include "crypto/plmCrypt.h"
#include "format/plmRecordsIO.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

// Builds the archive in memory with BuildZip and writes it into dir under name. A second archive
// in the same folder needs another name.
fs::path WriteZip(const TempDir& dir, const std::vector<BuiltEntry>& entries,
                  const std::string& name = "a.zip") {
  const fs::path zip = dir.path() / name;
  WriteFileBytes(zip, BuildZip(entries));
  return zip;
}

// lstat reports on a link itself, not on its target. The mask keeps the setuid, setgid and sticky
// bits along with the permissions, and drops the file type. A failed lstat leaves st zeroed and
// gives 0.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Nothing but the extracted files: no temporary file stays behind.
bool NoTemporaryFiles(const fs::path& root) {
  for (auto& e : fs::recursive_directory_iterator(root)) {
    // The extractor's temporaries start with ".qv-"; rfind at position 0 matches only that prefix.
    if (e.path().filename().string().rfind(".qv-", 0) == 0) return false;
  }
  return true;
}

TEST(UnZipSelection, SpecAndExclusions) {
  TempDir dir;
  const auto zip =
      WriteZip(dir, {{"a.txt", Text("a")}, {"docs/b.txt", Text("b")}, {"docs/c.dat", Text("c")}});
  {
    UnzipRun run;
    // An empty spec selects nothing: no file, no error, a count of 0.
    EXPECT_EQ(run.Extract(zip, dir.path() / "none", {}), 0);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "none" / "a.txt"));
  }
  {
    UnzipRun run;
    std::vector<std::string> excluded;
    run.u.OnExcludeFile = [&](TObject*, const std::string& f) { excluded.push_back(f); };
    // The exclusion wins over the file spec, which also names "*.dat". The handler gets the stored
    // path with its folder.
    run.u.SetExcludeSpec({"*.dat"});
    // "*.txt" also reaches docs/b.txt, so wildcards match across folders. The count of 2 is a.txt
    // and docs/b.txt.
    EXPECT_EQ(run.Extract(zip, dir.path() / "txt", {"*.txt", "*.dat"}), 2);
    EXPECT_EQ(excluded, std::vector<std::string>{"docs/c.dat"});
    EXPECT_TRUE(fs::exists(dir.path() / "txt" / "docs" / "b.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "txt" / "docs" / "c.dat"));
  }
  {
    UnzipRun run;
    // With stored folders dropped, docs/b.txt lands directly in flat.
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
  const auto zip =
      WriteZip(dir, {{"keep.txt", Text("damaged data"), 0, 0x031E, 0100644u << 16, 0, 0x12345678u},
                     {"new.txt", Text("new version")}});
  UnzipRun run;
  EXPECT_EQ(run.Extract(zip, out), 1);
  // The failed entry did not replace the user's file, and the check below shows it left nothing
  // behind.
  EXPECT_EQ(ReadFileBytes(out / "keep.txt"), Text("the user's own file"));
  EXPECT_EQ(ReadFileBytes(out / "new.txt"), Text("new version"));
  EXPECT_EQ(run.Codes(), std::vector<int>{E_CRCERROR});
  // There is one end event per entry, in archive order; the second member of each pair tells
  // whether the entry succeeded.
  ASSERT_EQ(run.ends.size(), 2u);
  EXPECT_FALSE(run.ends[0].second);
  EXPECT_TRUE(run.ends[1].second);
  EXPECT_TRUE(NoTemporaryFiles(out));
}

// A failed entry is reported once, by its cause; the check's report (E_CRCERROR) is for data that came
// out wrong.
TEST(UnZipVerdict, EachFailureReportsItsOneCause) {
  struct Case {
    const char* name;
    // Puts an obstacle into the output folder before extracting.
    std::function<void(const fs::path& out)> plant;
    BuiltEntry entry;
    int code;
    std::string extended;
  };
  // A stored CRC that does not match "data", so the check fails after decoding.
  BuiltEntry damaged("a.txt", Text("data"));
  damaged.crc = 0x12345678u;
  const Case cases[] = {
      {"a folder at the file's name", [](const fs::path& out) { fs::create_directories(out / "a.txt"); },
       BuiltEntry("a.txt", Text("x")), E_UNSUPPORTEDATTR, "a folder stands at its name"},
      {"a file where a folder must be", [](const fs::path& out) { WriteFileText(out / "dir", "a file"); },
       BuiltEntry("dir/a.txt", Text("x")), E_CREATEDIR, "a file stands where a folder must be"},
      {"a link where a folder must be",
       [](const fs::path& out) {
         // The link points to a real folder, yet the extractor does not write through it.
         fs::create_directories(out / "real");
         fs::create_symlink(out / "real", out / "dir");
       },
       BuiltEntry("dir/a.txt", Text("x")), E_OPEN, "symbolic link in the way"},
      {"damaged data", [](const fs::path&) {}, damaged, E_CRCERROR, ""},
      {"a method without decoder", [](const fs::path&) {}, BuiltEntry("a.txt", Text("x"), 14),
       E_UNSUPPORTEDMETHOD, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    c.plant(out);
    UnzipRun run;
    // Each archive holds only this one entry, so nothing is extracted, and exactly one report is
    // expected, with its own code and extended text.
    EXPECT_EQ(run.Extract(WriteZip(dir, {c.entry}), out), 0);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].code, c.code);
    EXPECT_EQ(run.errors[0].extended, c.extended);
    EXPECT_EQ(run.Failed(), 1);
  }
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
  // Confirmation without an OnFileExists handler keeps the old file and reports the missing event.
  // A handler that changes nothing lets the overwrite go on. Read-only files are replaced either
  // way.
  const Case cases[] = {
      {"default overwrites", false, omOverwrite, false, false, "new", {}},
      {"skip mode skips", false, omSkip, false, false, "old", {}},
      {"confirm without handler keeps", true, omOverwrite, false, false, "old", {E_REQUIREDEVENT}},
      {"confirm with handler overwrites", true, omOverwrite, true, false, "new", {}},
      {"read-only replaced", false, omOverwrite, false, true, "new", {}},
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
    // Leaves the new name and the mode as given, which accepts the overwrite.
    if (c.handler) run.u.OnFileExists = [](TObject*, const std::string&, std::string&, TOverwriteMode&) {};
    run.Extract(zip, out);
    EXPECT_EQ(ReadFileBytes(out / "a.txt"), Text(c.expected));
    EXPECT_EQ(run.Codes(), c.codes);
  }
}

// A file's own write bit does not guard its name in a folder one may write: read-only files (such
// as the object files of a git working tree) are replaced, also by a user who is not root.
TEST(UnZipOverwrite, ReadOnlyFilesReplacedByAnyUser) {
  // The lambda runs as a user who is not root. It returns "" on success or a reason on failure,
  // and the run gives no value at all when it did not end normally.
  const auto failure = quorvel::test::RunUnprivileged([]() -> std::string {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    WriteFileText(out / "objects" / "ab" / "cdef", "old object");
    WriteFileText(out / "config", "old config");
    for (const char* name : {"objects/ab/cdef", "config"}) fs::permissions(out / name, fs::perms(0444));
    // Both entries are made on a Unix host (0x031E) and store regular-file mode 0444 in the upper
    // 16 bits of their external attributes.
    const auto zip = WriteZip(dir, {{"objects/ab/cdef", Text("new object"), 0, 0x031E, 0100444u << 16},
                                    {"config", Text("new config"), 0, 0x031E, 0100444u << 16}});
    UnzipRun run;
    if (run.Extract(zip, out) != 2) return "not every file was replaced";
    if (!run.errors.empty()) return "reported " + std::to_string(run.errors.front().code);
    if (ReadFileBytes(out / "objects" / "ab" / "cdef") != Text("new object")) return "old object kept";
    // The replaced file takes its mode from the entry.
    if (ModeOf(out / "config") != 0444) return "mode not from the entry";
    return {};
  });
  EXPECT_EQ(failure.value_or("the unprivileged run did not end normally"), "");
}

TEST(UnZipOverwrite, HandlerNamesAnotherFile) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  WriteFileText(out / "a.txt", "old");
  const auto zip = WriteZip(dir, {{"a.txt", Text("new")}});
  UnzipRun run;
  run.u.SetConfirmOverwrites(true);
  // Renaming to b.txt sends the entry there and leaves a.txt as it was; the count is still 1.
  run.u.OnFileExists = [](TObject*, const std::string&, std::string& newName, TOverwriteMode&) {
    newName = "b.txt";
  };
  EXPECT_EQ(run.Extract(zip, out), 1);
  EXPECT_EQ(ReadFileBytes(out / "a.txt"), Text("old"));
  EXPECT_EQ(ReadFileBytes(out / "b.txt"), Text("new"));
}

TEST(UnZipMethods, WithoutDecoderReportedAndNothingWritten) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  std::vector<BuiltEntry> entries;
  // Seven method numbers, each stored over plain bytes, and none of them has a decoder.
  for (uint16_t m : {7, 10, 11, 14, 93, 95, 98}) {
    entries.push_back({"m" + std::to_string(m), Text("compressed bytes"), m});
  }
  entries.push_back({"good.txt", Deflated(Text("plain text")), 8});
  // The CRC and size are those of the plain text, since the entry's data is the deflated form
  // under method 8.
  entries.back().crc = CrcOf(Text("plain text"));
  entries.back().unpacked = 10;
  const auto zip = WriteZip(dir, entries);
  UnzipRun run;
  EXPECT_EQ(run.Extract(zip, out), 1);
  EXPECT_EQ(ReadFileBytes(out / "good.txt"), Text("plain text"));
  const std::vector<int> codes = run.Codes();
  // There is one E_UNSUPPORTEDMETHOD per refused entry, and each one counts as failed.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E_UNSUPPORTEDMETHOD), 7);
  EXPECT_EQ(run.Failed(), 7);
  EXPECT_FALSE(fs::exists(out / "m14"));
}

TEST(UnZipModes, FromTheEntry) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  // Unix-made entries carry their mode in the upper 16 bits of the attributes. The two entries
  // made with host 0 (version 20) carry DOS attributes instead: 0x21 is read-only and 0x20 is
  // plain.
  const auto zip = WriteZip(dir, {
                                     {"exec.sh", Text("x"), 0, 0x031E, 0100755u << 16},
                                     {"setuid", Text("x"), 0, 0x031E, 0106755u << 16},
                                     {"dos-readonly", Text("x"), 0, 20, 0x21},
                                     {"dos-plain", Text("x"), 0, 20, 0x20},
                                     // What "echo hi | zip a.zip -" stores, and devices: plain files.
                                     {"-", Text("hi\n"), 0, 0x031E, 010644u << 16},
                                     {"chardev", Text("c"), 0, 0x031E, 020666u << 16},
                                     {"blockdev", Text("b"), 0, 0x031E, 060660u << 16},
                                     {"link", Text("target"), 0, 0x031E, 0120777u << 16},
                                 });
  UnzipRun run;
  // Eight entries give seven files, because the link entry is refused.
  EXPECT_EQ(run.Extract(zip, out), 7);
  const mode_t plain = 0644;
  EXPECT_EQ(ModeOf(out / "exec.sh"), 0755u);
  // The setuid and setgid bits are dropped and the permissions kept.
  EXPECT_EQ(ModeOf(out / "setuid"), 0755u);
  // A DOS read-only attribute clears every write bit of the plain mode.
  EXPECT_EQ(ModeOf(out / "dos-readonly"), plain & ~mode_t{0222});
  EXPECT_EQ(ModeOf(out / "dos-plain"), plain);
  // A pipe ("-"), a character device and a block device all come out as regular files with mode
  // 0600, whatever mode they stored.
  for (const char* name : {"-", "chardev", "blockdev"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name)));
    EXPECT_EQ(ModeOf(out / name), 0600u);
  }
  EXPECT_EQ(ReadFileBytes(out / "-"), Text("hi\n"));
  // A link entry stays refused, and says so.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].code, E_UNSUPPORTEDATTR);
  EXPECT_EQ(run.errors[0].extended, "symbolic link entry");
}

TEST(UnZipFolders, CreatedOnlyWhenAsked) {
  TempDir dir;
  // The folder entry has folder mode and the DOS folder bit 0x10, and carries no data.
  const auto zip = WriteZip(dir, {{"empty/", {}, 0, 0x031E, (040755u << 16) | 0x10}, {"f.txt", Text("f")}});
  for (const bool create : {false, true}) {
    UnzipRun run;
    int begins = 0;
    run.u.OnBegin = [&](TObject*, const std::string&, int, bool&) { ++begins; };
    run.u.SetCreateStoredDirs(create);
    const fs::path out = dir.path() / (create ? "made" : "not");
    EXPECT_EQ(run.Extract(zip, out), 1);  // folders are never counted
    // OnBegin also comes for the folder entry, whether it is created or not.
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(fs::is_directory(out / "empty"), create);
  }
}

}  // namespace

namespace {

// Two files in an archive written by TZip with the traditional cipher and password "right".
fs::path EncryptedArchive(WriterRun<TZip>& w) {
  WriteFileText(w.src / "one.txt", "first file");
  WriteFileText(w.src / "two.txt", "second file");
  w.PrepareWriter("enc.zip");
  // No folder entries, so the archive holds exactly the two files and Compress returns 2.
  w.z.SetStoredDirNames(sdNone);
  w.z.SetPassword("right");
  EXPECT_EQ(w.z.Compress(), 2);
  return w.zip;
}

using PasswordHandler = std::function<void(std::string&, bool&)>;

TEST(UnZipPasswords, EventRules) {
  struct Case {
    const char* name;
    int attempts;
    bool handler;
    std::vector<std::string> answers;  // one per question; "" with TryAgain False
    int extracted;
    std::vector<Reported> reports;  // code and extended text (file left out)
    int asked;
  };
  // The handler answers from answers in order. Wrong then right gives one E_INVALIDPASSWORD.
  // Without a handler, each entry reports the missing OnGetPassword event. With zero attempts, the
  // handler is never asked and each entry reports a wrong password. Giving up is reported per
  // entry as "User canceled".
  const Case cases[] = {
      {"typed password kept for the next entry", 3, true, {"right"}, 2, {}, 1},
      {"wrong then right", 3, true, {"no", "right"}, 2, {{E_INVALIDPASSWORD, "", ""}}, 2},
      // An entry without a password is reported once, by that cause, not as a failed check.
      {"no handler, no password",
       3,
       false,
       {},
       0,
       {{E_REQUIREDEVENT, "", "OnGetPassword"}, {E_REQUIREDEVENT, "", "OnGetPassword"}},
       0},
      {"zero attempts report once per entry",
       0,
       true,
       {},
       0,
       {{E_INVALIDPASSWORD, "", ""}, {E_INVALIDPASSWORD, "", ""}},
       0},
      {"handler gives up",
       3,
       true,
       {"", ""},
       0,
       {{E_INVALIDPASSWORD, "", "User canceled"}, {E_INVALIDPASSWORD, "", "User canceled"}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterRun<TZip> w;
    const fs::path zip = EncryptedArchive(w);
    UnzipRun run;
    run.u.SetPasswordAttempts(c.attempts);
    int asked = 0;
    if (c.handler) {
      run.u.OnGetPassword = [&](TObject*, const std::string&, std::string& pw, TSeedKeyRecord& headerKeys,
                                TSeedKeyRecord& dataKeys, bool& tryAgain) {
        // Past the end of the list the answer is "no" with tryAgain set, so a case that runs out
        // keeps getting wrong passwords until its attempts end.
        const std::string answer = asked < static_cast<int>(c.answers.size()) ? c.answers[asked] : "no";
        ++asked;
        pw = answer;
        tryAgain = !answer.empty();
        headerKeys.Key0 = dataKeys.Key0 = 1;  // copies: the seeds stay as they are
      };
    }
    // The seeds are taken before the run, to show that the handler's changes to its key records do
    // not reach the component.
    const TCipherKeys seeds = run.u.CipherKeys();
    EXPECT_EQ(run.Extract(zip, w.dir.path() / "out"), c.extracted);
    EXPECT_EQ(asked, c.asked);
    ASSERT_EQ(run.errors.size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(run.errors[i].code, c.reports[i].code) << i;
      EXPECT_EQ(run.errors[i].extended, c.reports[i].extended) << i;
    }
    EXPECT_EQ(run.u.CipherKeys().DataSeed, seeds.DataSeed);
    EXPECT_EQ(run.u.CipherKeys().HeaderSeed, seeds.HeaderSeed);
    EXPECT_TRUE(run.u.Passwords().empty());  // wiped when Extract returns
    EXPECT_TRUE(run.u.Password().empty());
    EXPECT_EQ(fs::exists(w.dir.path() / "out" / "one.txt"), c.extracted > 0);
  }
}

// The traditional cipher's quick check lets about one wrong password in 256 through. The data's
// check finds such a password out: it is reported as wrong (not as a failed check), and the next
// password in the list is tried, or the user asked again.
TEST(UnZipPasswords, OneThatOnlyPassesTheQuickCheckIsWrong) {
  WriterRun<TZip> w;
  const fs::path zip = EncryptedArchive(w);
  TUnZip lister;
  lister.SetArchiveFile(zip.string());
  lister.SetFileSpec({"*.*"});
  const std::vector<TUnZipEntry> entries = lister.List();
  ASSERT_EQ(entries.size(), 2u);
  const Bytes bytes = ReadFileBytes(zip);
  const TUnZipEntry& first = entries[0];
  std::string lucky;
  // Tries "guess 0", "guess 1" and so on against the first entry's encryption header, which starts
  // at its DataStart, until one passes the quick check.
  for (int i = 0; lucky.empty(); ++i) {
    const std::string guess = "guess " + std::to_string(i);
    uint8_t header[EncryptionHeaderSize], plain[EncryptionHeaderSize];
    std::copy_n(bytes.begin() + first.DataStart, EncryptionHeaderSize, header);
    TCipherKeys keys;
    if (CheckEncryptionHeader(keys, header, plain, first.Flags, first.Crc32, guess,
                              static_cast<uint16_t>(first.DosDateTime)))
      lucky = guess;
  }
  // Covers both ways of giving passwords, each with one and with three decode threads.
  for (const bool typed : {false, true}) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(typed ? "typed" : "listed") + " on " + std::to_string(threads));
      UnzipRun run;
      run.u.DecodeThreads = threads;
      // The lucky guess comes first, so it passes the quick check and fails only on the data.
      std::vector<std::string> answers{lucky, "right"};
      if (typed) {
        run.u.OnGetPassword = [&](TObject*, const std::string&, std::string& pw, TSeedKeyRecord&,
                                  TSeedKeyRecord&, bool&) {
          pw = answers.empty() ? "no" : answers.front();
          if (!answers.empty()) answers.erase(answers.begin());
        };
      } else {
        run.u.SetPasswords(answers);
      }
      const fs::path out = w.dir.path() / ("out" + std::to_string(typed) + std::to_string(threads));
      EXPECT_EQ(run.Extract(zip, out), 2);
      // The lucky guess is reported once as wrong; "right" then serves both entries.
      EXPECT_EQ(run.Codes(), std::vector<int>{E_INVALIDPASSWORD});
      EXPECT_EQ(ReadFileBytes(out / "one.txt"), Text("first file"));
      EXPECT_EQ(ReadFileBytes(out / "two.txt"), Text("second file"));
      // A typed run has used up both answers.
      EXPECT_TRUE(!typed || answers.empty());
      EXPECT_TRUE(NoTemporaryFiles(out));
    }
  }
}

// An archive whose central directory and end record are gone: only local headers are left.
TEST(UnZipRecovery, LocalHeadersWalkedUnlessTheHandlerCancels) {
  WriterRun<TZip> w;
  WriteFileText(w.src / "one.txt", std::string(5000, '1'));
  WriteFileText(w.src / "two.txt", std::string(7000, '2'));
  w.PrepareWriter("whole.zip");
  w.z.SetStoredDirNames(sdNone);
  ASSERT_EQ(w.z.Compress(), 2);
  TUnZip lister;
  lister.SetArchiveFile(w.zip.string());
  lister.SetFileSpec({"*.*"});
  int64_t dataEnd = 0;
  // This is the last byte of entry data; cutting there drops the central directory and the end
  // record.
  for (const auto& e : lister.List()) dataEnd = std::max<int64_t>(dataEnd, e.DataStart + e.PackedSize);
  const Bytes whole = ReadFileBytes(w.zip);
  const fs::path cut = w.dir.path() / "cut.zip";
  WriteFileBytes(cut, Bytes(whole.begin(), whole.begin() + dataEnd));

  for (const int answer : {-1, 0, 1}) {  // no handler, handler cancels, handler goes on
    SCOPED_TRACE(answer);
    UnzipRun run;
    int asked = 0;
    if (answer >= 0) {
      // The handler's cancel arrives set: leaving it stops the walk, and clearing it lets the
      // local headers be walked.
      run.u.OnCorruptZipHeader = [&](TObject*, THeaderTypeState found, bool& cancel) {
        ++asked;
        EXPECT_EQ(found, THeaderTypeState{htLocal});
        if (answer == 1) cancel = false;
      };
    }
    const fs::path out = w.dir.path() / ("out" + std::to_string(answer));
    // Without a handler, the walk goes on as if told to.
    EXPECT_EQ(run.Extract(cut, out), answer == 0 ? 0 : 2);
    // The handler is asked once, not once per entry.
    EXPECT_EQ(asked, answer >= 0 ? 1 : 0);
    if (answer != 0) {
      EXPECT_EQ(ReadFileBytes(out / "two.txt"), Text(std::string(7000, '2')));
    }
  }
}

// A program in front of the archive: offsets that do not count it (the stub was put in front of a
// finished archive), and a directory offset that counts it while the entries' offsets do not.
TEST(UnZipStub, PrefixFoundOnceAndAppliedToEveryEntry) {
  const Bytes stub = Text("#!/bin/sh\n# a self-extracting stub\n" + std::string(3000, '#') + "\nexit 0\n");
  const std::vector<BuiltEntry> entries{{"one.txt", Text("one")}, {"dir/two.txt", Text("two")}};
  for (const bool directoryCountsStub : {false, true}) {
    SCOPED_TRACE(directoryCountsStub);
    // BuildZip puts the stub in front, and the offsets it writes leave the stub out.
    Bytes zip = BuildZip(entries, stub);
    if (directoryCountsStub) {
      // Without an archive comment, the end record is the last 22 bytes, and its field at 16 holds
      // the central directory's offset. Adding the stub's length makes that offset count the stub.
      const size_t field = zip.size() - 22 + 16;
      uint32_t offset = GetU32(&zip[field]) + static_cast<uint32_t>(stub.size());
      PutU32(&zip[field], offset);
    }
    TempDir dir;
    WriteFileBytes(dir.path() / "sfx.zip", zip);
    UnzipRun run;
    EXPECT_EQ(run.Extract(dir.path() / "sfx.zip", dir.path() / "out"), 2);
    // Both layouts extract without a single report.
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(ReadFileBytes(dir.path() / "out" / "dir" / "two.txt"), Text("two"));
  }
}

// A damaged offset in an archive behind a stub costs its own entry only: the stub's length corrects
// the other entries only once it led to a header.
TEST(UnZipStub, OneBadOffsetCostsOnlyItsEntry) {
  const Bytes stub = Text("#!/bin/sh\n# a self-extracting stub\n" + std::string(3000, '#') + "\nexit 0\n");
  std::vector<BuiltEntry> entries;
  for (int i = 0; i < 10; ++i)
    entries.emplace_back("f" + std::to_string(i), Text("file " + std::to_string(i)));
  // This offset points into the first entry's header, so this one entry finds no header of its own
  // there.
  entries[3].offset = 7;  // inside the first entry's header
  for (const bool directoryCountsStub : {false, true}) {
    SCOPED_TRACE(directoryCountsStub);
    Bytes zip = BuildZip(entries, stub);
    if (directoryCountsStub) {
      const size_t field = zip.size() - 22 + 16;
      PutU32(&zip[field], GetU32(&zip[field]) + static_cast<uint32_t>(stub.size()));
    }
    TempDir dir;
    WriteFileBytes(dir.path() / "sfx.zip", zip);
    UnzipRun run;
    // Nine of the ten entries are extracted with one E_BADOFFSET, and the last entry still lands.
    EXPECT_EQ(run.Extract(dir.path() / "sfx.zip", dir.path() / "out"), 9);
    EXPECT_EQ(run.Codes(), std::vector<int>{E_BADOFFSET});
    EXPECT_EQ(ReadFileBytes(dir.path() / "out" / "f9"), Text("file 9"));
  }
}

}  // namespace

namespace {

TEST(UnZipDates, ByDateAttribute) {
  TempDir dir;
  BuiltEntry older("old.txt", Text("o"));
  const auto zip = WriteZip(dir, {older, BuiltEntry("new.txt", Text("n"))});
  // Both entries carry 2021-06-15 12:34:56; daSysDate gives now, daMaxFileDate the newest of the run.
  const time_t stamp = FixedTime();
  for (const TDateAttribute mode : {daFileDate, daSysDate, daMaxFileDate}) {
    SCOPED_TRACE(static_cast<int>(mode));
    UnzipRun run;
    run.u.SetDateAttribute(mode);
    const fs::path out = dir.path() / ("out" + std::to_string(mode));
    // Taken before the run. With daSysDate the file's time must not be older than this, allowing
    // two seconds of slack.
    const time_t before = time(nullptr);
    EXPECT_EQ(run.Extract(zip, out), 2);
    if (mode == daSysDate) {
      EXPECT_GE(MTime(out / "old.txt"), before - 2);
    } else {
      // Both entries share the stamp, so the newest time of the run equals it too.
      EXPECT_EQ(MTime(out / "old.txt"), stamp);
    }
  }
}

// The precise times of the NTFS block, else those of the extended time block, else the DOS field in
// local time; a folder gets its time once its contents are in place. The time zone of the restore
// does not move the precise times.
TEST(UnZipDates, PreciseTimesWhenTheEntryCarriesThem) {
  // Declared before env, so it is destroyed after EnvGuard puts TZ back, and tzset then reloads
  // the old zone.
  struct TzReset {
    ~TzReset() { tzset(); }  // after the zone is put back
  } tzReset;
  EnvGuard env;
  // A zone offset that is not a whole hour, so any time taken through local time would visibly
  // move.
  env.Set("TZ", "QV-05:45");
  tzset();
  const struct timespec modified { 1551675967, 123456700 }, accessed{1551675001, 0};  // 2019-03-04 UTC
  // Turns nanoseconds since the Unix epoch into NTFS ticks.
  const auto ticks = [](const timespec& t) { return UnixNsToNtfsTicks(t.tv_sec * 1000000000LL + t.tv_nsec); };
  Bytes ntfs;
  // Builds the NTFS block: tag, length 32, four reserved bytes, and attribute tag 1 of length 24.
  // Then come the modified, accessed and created times, each low half first; created is left at 0.
  Put16(ntfs, 0x000A);
  Put16(ntfs, 32);
  Put32(ntfs, 0);
  Put16(ntfs, 1);
  Put16(ntfs, 24);
  for (const uint64_t t : {ticks(modified), ticks(accessed), uint64_t{0}}) {
    Put32(ntfs, static_cast<uint32_t>(t));
    Put32(ntfs, static_cast<uint32_t>(t >> 32));
  }
  // Builds an extended time block with only the modification time: tag, length 5, flag 1, and
  // 32-bit seconds.
  const auto extended = [](uint32_t seconds) {
    Bytes b;
    Put16(b, 0x5455);
    Put16(b, 5);
    b.push_back(1);
    Put32(b, seconds);
    return b;
  };
  BuiltEntry precise("ntfs.txt", Text("n")), seconds("ext.txt", Text("e")),
      folder("dir/", {}, 0, 0x031E, (040700u << 16) | 0x10);
  precise.extra = ntfs;
  seconds.extra = extended(1551675969);
  folder.extra = extended(1551676101);
  TempDir dir;
  const auto zip = WriteZip(
      dir, {precise, seconds, BuiltEntry("dos.txt", Text("d")), folder, BuiltEntry("dir/in.txt", Text("i"))});
  const fs::path out = dir.path() / "out";
  UnzipRun run;
  // Four files; the folder is not counted.
  EXPECT_EQ(run.Extract(zip, out), 4);
  struct stat st {};
  ASSERT_EQ(lstat((out / "ntfs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, modified.tv_sec);
  // 123,456,700 ns is a whole number of 100 ns ticks, so it survives the NTFS block exactly.
  EXPECT_EQ(st.st_mtim.tv_nsec, modified.tv_nsec);
  EXPECT_EQ(st.st_atim.tv_sec, accessed.tv_sec);
  EXPECT_EQ(MTime(out / "ext.txt"), 1551675969);
  // With no extra block, the DOS field read in local time gives FixedTime.
  EXPECT_EQ(MTime(out / "dos.txt"), FixedTime());
  // in.txt was written into dir before the folder's time was set; otherwise writing it would have
  // moved that time.
  EXPECT_EQ(MTime(out / "dir"), 1551676101);
  EXPECT_EQ(ModeOf(out / "dir"), 0700u);
}

TEST(UnZipCancel, FromTheProgressHandler) {
  TempDir dir;
  std::vector<BuiltEntry> entries;
  for (int i = 0; i < 8; ++i)
    entries.emplace_back("f" + std::to_string(i), Bytes(100000, static_cast<uint8_t>(i)));
  const auto zip = WriteZip(dir, entries);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    UnzipRun run;
    run.u.DecodeThreads = threads;
    run.u.OnProgress = [&](TObject*, uint8_t, uint8_t) {
      // Cancels as soon as two entries have ended; the GetCancel test keeps it from being set
      // again.
      if (!run.u.GetCancel() && run.ends.size() == 2) run.u.SetCancel(true);
    };
    const fs::path out = dir.path() / ("out" + std::to_string(threads));
    const int n = run.Extract(zip, out);
    // Both stop inside the third entry: the entries decoded ahead wait for their turn.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(run.Codes().front(), E_USERCANCEL);
    // Every report is the cancel, including those of the entries decoded ahead.
    for (int code : run.Codes()) EXPECT_EQ(code, E_USERCANCEL);
    EXPECT_FALSE(fs::exists(out / "f7"));
    EXPECT_TRUE(NoTemporaryFiles(out));
  }
}

TEST(UnZipArchive, OthersReported) {
  TempDir dir;
  UnzipRun run;
  // A missing archive gives one E_FILENOTFOUND, and nothing is extracted.
  EXPECT_EQ(run.Extract(dir.path() / "missing.zip", dir.path() / "out"), 0);
  EXPECT_EQ(run.Codes(), std::vector<int>{E_FILENOTFOUND});
  // A text file padded with spaces, not a zip, is reported as the wrong archive type.
  WriteFileText(dir.path() / "text.txt", "begin 644 x\n`\nend\n" + std::string(100, ' '));
  UnzipRun other;
  EXPECT_EQ(other.Extract(dir.path() / "text.txt", dir.path() / "out"), 0);
  EXPECT_EQ(other.Codes(), std::vector<int>{E_INVALIDARCTYPE});
}

}  // namespace
