/*
 * Exercises TZipCommon, the base shared by the archive components, through a small subclass that
 * keeps every error report: its default properties and the limits its setters enforce, temp and
 * archive path checks, the pausable timer, DOS dates, exclusion patterns, deciphering and CRC
 * while reading blocks, short writes, copying stored data, extra fields, the write-access question
 * and the walk through split parts. FaultyStream wraps a memory stream so that writes come up
 * short with a chosen errno or reads throw. Reading adds into the global GlobalCrc32, so tests
 * reset it to CrcInitial first and compare its XOR with CrcInitial against a one-shot Crc32Of.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/plmCrc.h"
#include "base/plmPaths.h"
#include "crypto/plmCrypt.h"
#include "fs/plmFileUtil.h"
#include "streams/plmStreamsMemory.h"
#include "writerTestUtil.h"
#include "zipcommon/plmBase.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileText;

// A component that records its error reports.
class Component : public TZipCommon {
 public:
  // OnError is replaced so each report is kept as file, extension text and code; the fourth text
  // argument is dropped.
  Component() {
    OnError = [this](TObject*, const std::string& file, const std::string& ext, const std::string&,
                     int code) {
      reports.push_back({file, ext, code});
    };
  }
  struct Report {
    std::string file, ext;
    int code;
  };
  std::vector<Report> reports;
  // Codes in report order, so tests compare both which errors came and in what sequence.
  std::vector<int> Codes() const {
    std::vector<int> c;
    for (const auto& r : reports) c.push_back(r.code);
    return c;
  }
  using TZipCommon::SetCurrentFile;
};

TEST(Base, DefaultsAndSetterRules) {
  Component c;
  EXPECT_EQ(c.ArcType(), atNA);
  EXPECT_EQ(c.Attributes(),
            (TplmFileAttributes{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted}));
  EXPECT_EQ(c.AttributesEx(), (TplmFileAttributes{fsReparsePoints}));
  EXPECT_EQ(c.CompressMethod(), cmDeflate);
  EXPECT_EQ(c.EncryptionMethod(), emNone);
  EXPECT_EQ(c.PasswordAttempts(), 3);
  EXPECT_EQ(c.StoredDirNames(), sdRelative);
  EXPECT_EQ(c.StreamType(), stFile);
  EXPECT_EQ(c.DeleteOptions(), doAllowUndo);
  EXPECT_TRUE(c.RecurseDirs());
  EXPECT_TRUE(c.UseStoredDirs());
  EXPECT_FALSE(c.GetCancel());

  // The comment buffer size is clamped to 2000..32767: 100 is raised to 2000, 40000 lowered to
  // 32767 and 5000 kept.
  const std::pair<int, int> cmnt[] = {{100, 2000}, {40000, 32767}, {5000, 5000}};
  for (auto [in, out] : cmnt) {
    c.SetZipCmntBufSize(in);
    EXPECT_EQ(c.ZipCmntBufSize(), out);
  }
  // A method the setter does not accept, such as cmLzx, is ignored and the previous one stays;
  // cmBz2 is accepted.
  c.SetCompressMethod(cmLzx);
  EXPECT_EQ(c.CompressMethod(), cmDeflate);
  c.SetCompressMethod(cmBz2);
  EXPECT_EQ(c.CompressMethod(), cmBz2);

  // A password with no method chosen turns on emZip_V2, a method already chosen is kept, and an
  // empty password turns encryption off.
  c.SetPassword("x");
  EXPECT_EQ(c.EncryptionMethod(), emZip_V2);
  c.SetEncryptionMethod(emAes2_128);
  c.SetPassword("y");
  EXPECT_EQ(c.EncryptionMethod(), emAes2_128);
  c.SetPassword("");
  EXPECT_EQ(c.EncryptionMethod(), emNone);

  // File and exclude lists are cut to their first 100 entries.
  std::vector<std::string> many(150, "line");
  c.SetFileSpec(many);
  c.SetExcludeSpec(many);
  EXPECT_EQ(c.FileSpec().size(), 100u);
  EXPECT_EQ(c.ExcludeSpec().size(), 100u);

  // About is read-only: the setter leaves the fixed AboutText.
  c.SetAbout("changed");
  EXPECT_EQ(c.About(), AboutText);
}

TEST(Base, TempDirAndArchiveFile) {
  TempDir tmp;
  Component c;
  // A temp folder that does not exist falls back to the system temp folder; an existing one is
  // kept; both come back ending in a slash.
  c.SetTempDir(tmp.path().string() + "/missing");
  EXPECT_EQ(c.GetTempDir(), AppendSlash(SystemTempDir()));
  c.SetTempDir(tmp.path().string());
  EXPECT_EQ(c.GetTempDir(), tmp.path().string() + "/");

  c.SetArchiveFile(tmp.path().string() + "/none.zip");  // missing: cleared, no report
  EXPECT_EQ(c.ArchiveFile(), "");
  EXPECT_EQ(c.ArcType(), atNA);
  c.SetArchiveFile(tmp.path().string());  // a folder: the same
  EXPECT_EQ(c.ArchiveFile(), "");
  EXPECT_TRUE(c.reports.empty());

  WriteFileText(tmp.path() / "b" / "a.zip", "not really");
  c.SetArchiveFile((tmp.path() / "b" / "a.zip").string());
  EXPECT_EQ(c.ArchiveFile(), (tmp.path() / "b" / "a.zip").string());
  // An empty extract folder means the archive's own folder, with a trailing slash.
  c.SetExtractDir("");
  EXPECT_EQ(c.ExtractDir(), (tmp.path() / "b").string() + "/");
}

TEST(Base, TimerLeavesPausesOut) {
  TZipTimer t;
  t.StartTimer();
  // Time spent paused is left out, so 300 ms paused gives well under 0.2; ElapsedTime counts
  // seconds, so 50 ms running must read at least 0.04.
  t.PauseTimer();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.ResumeTimer();
  t.StopTimer();
  EXPECT_LT(t.ElapsedTime, 0.2f);
  EXPECT_FALSE(t.Running());
  t.StartTimer();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t.StopTimer();
  EXPECT_GE(t.ElapsedTime, 0.04f);
  t.StopTimer();  // a stopped timer keeps its value
  EXPECT_GE(t.ElapsedTime, 0.04f);
}

TEST(Base, DatesAndEntryDates) {
  Component c;
  int y, m, d, h, mi, s, ms;
  // Three inputs, zero and a negative value among them, must all decode to 1980-01-01 00:01:00.
  for (int32_t v : {0, -5, 0x00210000}) {
    const TDateTime t = c.DosDateToDateTime(v);
    t.DecodeDate(y, m, d);
    t.DecodeTime(h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, mi, s}), (std::vector<int>{1980, 1, 1, 0, 1, 0})) << v;
  }
  const int32_t month13 = (10 << 25) | (13 << 21) | (1 << 16);  // 1990-13-01 00:00
  // A month out of range still yields a value rather than an error, checked to within 1e-6.
  EXPECT_NEAR(c.DosDateToDateTime(month13).Value(), 29221.000694, 1e-6);

  // GetEntryDate keeps the entry's own date by default, gives NewestDate under daMaxFileDate and
  // the current time under daSysDate, which is checked only against a lower bound.
  c.NewestDate = 0x5A000000;
  EXPECT_EQ(c.GetEntryDate(0x12345678), 0x12345678u);
  c.SetDateAttribute(daMaxFileDate);
  EXPECT_EQ(c.GetEntryDate(0x12345678), 0x5A000000u);
  c.SetDateAttribute(daSysDate);
  EXPECT_GT(c.GetEntryDate(0), 0x50000000u);  // a date after 2020
}

TEST(Base, Exclusions) {
  struct Case {
    std::vector<std::string> list;
    bool recurse;
    const char* folder;
    const char* name;
    uint32_t attr;
    bool excluded;
  };
  // Names match without regard to case (*.tmp catches a.TMP) while folder parts compare byte for
  // byte; with recurse the pattern's folder may sit anywhere in the entry's folder, without it the
  // folder must end with it; for a directory (attribute 0x10) the name part is skipped, so *.log
  // still excludes it; an empty list excludes nothing.
  const Case cases[] = {
      {{"*.tmp"}, true, "/home/u/", "a.TMP", 0x20, true},
      {{"*.tmp"}, true, "/home/u/", "a.txt", 0x20, false},
      {{"cache/*.*"}, true, "/home/u/cache/sub/", "x.bin", 0x20, true},    // anywhere in the folder
      {{"cache/*.*"}, false, "/home/u/cache/sub/", "x.bin", 0x20, false},  // must end the folder
      {{"cache/*.*"}, false, "/home/u/cache/", "x.bin", 0x20, true},
      {{"/home/u/cache/*.log"}, true, "/home/u/cache/", "x.bin", 0x20, false},
      {{"/home/u/cache/*.log"}, true, "/home/u/cache/", "x.bin", 0x10, true},  // folders: folder part only
      {{"cache/*.*"}, true, "/home/u/Cache/", "x.bin", 0x20, false},  // folders compare byte for byte
      {{"/a/b/c/*.*"}, false, "/b/c/", "x", 0x20, false},             // the folder is the shorter
      {{}, true, "/x/", "y", 0x20, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TZipCommon::IsExcluded(c.list, c.recurse, c.folder, c.name, c.attr), c.excluded)
        << c.list.size() << " " << c.folder << c.name;
  }
}

// A stream that fails or writes short on request.
class FaultyStream : public TMemoryStream32 {
 public:
  // A write longer than writeLimit stores only writeLimit bytes and sets the chosen error, as a
  // write that ran out of room would; the error stays for every later LastError call.
  int64_t writeLimit = -1;  // bytes a write may store; -1 no limit
  int error = 0;
  bool readThrows = false;
  int64_t Write(const void* buffer, int64_t count) override {
    if (writeLimit >= 0 && count > writeLimit) {
      const int64_t n = TMemoryStream32::Write(buffer, writeLimit);
      lastError_ = error;
      return n;
    }
    return TMemoryStream32::Write(buffer, count);
  }
  int64_t Read(void* buffer, int64_t count) override {
    // readThrows makes every read throw ShortReadError, to see how callers treat a failing source.
    if (readThrows) throw ShortReadError();
    return TMemoryStream32::Read(buffer, count);
  }
  int LastError() const override { return lastError_; }

 private:
  int lastError_ = 0;
};

TEST(Base, ReadBlockDeciphersAndCounts) {
  Component c;
  c.SetArcType(atZip);
  const std::string plain = "the quick brown fox";
  std::string cipher = plain;
  // The ciphertext comes from a separate key set; the component's own keys start from the same
  // password, so both key streams run in step from the first byte.
  TCipherKeys writer;
  InitKeys(writer, "pw");
  EncryptBuffer(writer, KeyKindData, cipher.data(), static_cast<int64_t>(cipher.size()));
  TMemoryStream32 in;
  in.Write(cipher.data(), static_cast<int64_t>(cipher.size()));
  in.SetPosition(0);
  InitKeys(c.CipherKeys(), "pw");  // the component deciphers with its own data keys
  // ReadBlock adds into the global CRC, so it is reset first; XOR with CrcInitial then gives the
  // plain CRC-32 of the deciphered text.
  GlobalCrc32 = CrcInitial;
  std::string out(plain.size(), '\0');
  EXPECT_EQ(c.ReadBlock(in, out.data(), true, CrcKind32, 100, 1), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(out, plain);
  EXPECT_EQ(GlobalCrc32 ^ CrcInitial, Crc32Of(plain.data(), static_cast<int64_t>(plain.size())));
  // A count of zero reads nothing and returns 0.
  EXPECT_EQ(c.ReadBlock(in, out.data(), true, CrcKind32, 0, 1), 0);

  FaultyStream bad;
  bad.readThrows = true;
  EXPECT_EQ(c.ReadBlock(bad, out.data(), false, 0, 10, 1), 0);  // a read error reads as the end

  // The ARJ cipher runs through the password across blocks.
  c.SetArcType(atArj);
  // The ARJ cipher XORs each byte with the password's bytes in turn; the first call uses a, b, a
  // and the second goes on with b, a instead of starting over, which is how the two calls together
  // give 1 to 5.
  c.SetPassword("ab");
  TMemoryStream32 arj;
  const uint8_t data[5] = {'a' ^ 1, 'b' ^ 2, 'a' ^ 3, 'b' ^ 4, 'a' ^ 5};
  arj.Write(data, 5);
  arj.SetPosition(0);
  uint8_t got[5];
  c.ReadBlock(arj, got, true, 0, 3, 1);
  c.ReadBlock(arj, got + 3, true, 0, 2, 1);
  EXPECT_EQ((std::vector<uint8_t>(got, got + 5)), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(Base, WriteOutputReportsShortWrites) {
  Component c;
  c.SetCurrentFile("out/a.txt");
  FaultyStream full;
  // ENOSPC becomes E_DISKFULL and aborts with an E_RAISE exception, and the extracted count drops
  // to 0.
  full.writeLimit = 3;
  full.error = ENOSPC;
  c.ExtractedCount = 4;
  EXPECT_THROW(c.WriteOutput(full, "abcdef", CrcKind32, 6, 1), E_RAISE);
  EXPECT_EQ(c.Codes(), std::vector<int>{E_DISKFULL});
  EXPECT_EQ(c.ExtractedCount, 0);

  FaultyStream shortW;
  // Any other short write is reported as E_WRITE for the current file, returns the 2 bytes written
  // and takes one off the extracted count, 4 to 3.
  shortW.writeLimit = 2;
  shortW.error = EIO;
  c.ExtractedCount = 4;
  EXPECT_EQ(c.WriteOutput(shortW, "abcdef", CrcKind32, 6, 1), 2);
  EXPECT_EQ(c.reports.back().code, E_WRITE);
  EXPECT_EQ(c.reports.back().file, "out/a.txt");
  EXPECT_EQ(c.ExtractedCount, 3);

  c.SetCancel(true);  // cancelled: E_USERCANCEL and no exception
  EXPECT_EQ(c.WriteOutput(full, "abcdef", CrcKind32, 6, 1), 3);
  EXPECT_EQ(c.reports.back().code, E_USERCANCEL);
}

TEST(Base, UnStoreCopiesInPiecesAndStops) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  {
    Component c;
    TMemoryStream32 in, out;
    in.Write(data.data(), static_cast<int64_t>(data.size()));
    in.SetPosition(0);
    c.PendingEntryData = static_cast<int64_t>(data.size());
    int progress = 0;
    c.OnProgress = [&](TObject*, uint8_t, uint8_t) { ++progress; };
    GlobalCrc32 = CrcInitial;
    // UnStore copies in pieces of 32768 bytes with one progress event each, and returns the bytes
    // it did not copy: 0 here.
    EXPECT_EQ(c.UnStore(in, out, CrcKind32, 0, static_cast<int64_t>(data.size())), 0);
    EXPECT_EQ(out.Size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(GlobalCrc32 ^ CrcInitial, Crc32Of(data.data(), static_cast<int64_t>(data.size())));
    EXPECT_EQ(progress, 4);  // 32768 * 3 + 1696
  }
  {
    Component c;  // cancelled after the first piece
    TMemoryStream32 in, out;
    in.Write(data.data(), static_cast<int64_t>(data.size()));
    in.SetPosition(0);
    c.PendingEntryData = static_cast<int64_t>(data.size());
    c.OnProgress = [&](TObject*, uint8_t, uint8_t) { c.SetCancel(true); };
    // The first progress event cancels, so one piece is copied and 100000 - 32768 = 67232 bytes
    // remain.
    EXPECT_EQ(c.UnStore(in, out, 0, 0, static_cast<int64_t>(data.size())), 100000 - 32768);
  }
  {
    Component c;  // the source ends early: the copy ends too
    TMemoryStream32 in, out;
    in.Write(data.data(), 1000);
    in.SetPosition(0);
    c.PendingEntryData = 50000;
    // Only 1000 of the 50000 expected bytes exist, so 49000 are reported as not copied.
    EXPECT_EQ(c.UnStore(in, out, 0, 0, 50000), 49000);
  }
}

TEST(Base, StreamCrc32) {
  Component c;
  TMemoryStream32 s;
  s.Write("123456789", 9);
  // 0xCBF43926 is the standard CRC-32 check value for "123456789"; the stream must be left at
  // position 0 although the write had left it at the end.
  EXPECT_EQ(c.StreamCrc32(s), 0xCBF43926u);
  EXPECT_EQ(s.Position(), 0);
}

TEST(Base, ExtraFieldLeavesTheStreamRightAfterIt) {
  Component c;
  // A ZIP64 block with the uncompressed size 0x1_0000_0005, then a block that claims more than is left.
  const uint8_t field[] = {0x01, 0x00, 0x08, 0x00, 0x05, 0,    0,    0,    0x01,
                           0,    0,    0,    0x99, 0x99, 0x40, 0x00, 0xAA, 0xBB};
  TMemoryStream32 s;
  s.Write("head", 4);
  s.Write(field, sizeof field);
  s.Write("tail", 4);
  s.SetPosition(4);
  TExtraSizeFields sizes;
  sizes.UnpackedSize = 0xFFFFFFFF;
  sizes.PackedSize = 77;
  // The ZIP64 block replaces only the size marked 0xFFFFFFFF: its low 32 bits go to UnpackedSize
  // and the high part to ExtraInfo.Zip64.UnpackedHigh, while PackedSize 77 is kept.
  c.ReadExtraField(s, sizeof field, 0, false, sizes);
  EXPECT_EQ(s.Position(), 4 + static_cast<int64_t>(sizeof field));
  EXPECT_EQ(sizes.UnpackedSize, 5u);
  EXPECT_EQ(c.ExtraInfo.Zip64.UnpackedHigh, 1);
  EXPECT_EQ(sizes.PackedSize, 77u);

  // A field that runs past the end of the stream: still the position after the field.
  TMemoryStream32 shortStream;
  shortStream.Write(field, 6);
  shortStream.SetPosition(0);
  // The stream holds 6 bytes while the field is given as 18, yet the position still ends at 18,
  // past the end.
  c.ReadExtraField(shortStream, sizeof field, 1, false, sizes);
  EXPECT_EQ(shortStream.Position(), static_cast<int64_t>(sizeof field));
}

TEST(Base, CheckWriteAccessEnds) {
  TempDir tmp;
  const std::string locked = "/proc/";  // no one may create files here, root included
  {
    Component c;
    std::string dir = locked;
    // With no handler the check fails with a single E_REQUIREDEVENT report whose extension names
    // the event and the reason.
    EXPECT_FALSE(c.CheckWriteAccess(dir));
    ASSERT_EQ(c.reports.size(), 1u);
    EXPECT_EQ(c.reports[0].code, E_REQUIREDEVENT);
    EXPECT_EQ(c.reports[0].ext, "OnLimitedUser/Permissions");
  }
  {
    Component c;  // a handler that leaves the answer empty: one question, then a cancel
    int asked = 0;
    c.OnLimitedUser = [&](TObject*, const std::string&, std::string&, bool&) { ++asked; };
    std::string dir = locked;
    EXPECT_FALSE(c.CheckWriteAccess(dir));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(c.Codes(), std::vector<int>{E_ACCESSPERMISSIONS});
    EXPECT_TRUE(c.GetCancel());
    // The caller's folder is left unchanged when no substitute is taken.
    EXPECT_EQ(dir, locked);
  }
  {
    Component c;  // the same missing folder twice: E_INVALIDDIR, then the question ends
    int asked = 0;
    c.OnLimitedUser = [&](TObject*, const std::string&, std::string& user, bool&) {
      ++asked;
      user = "/nowhere/at/all";
    };
    std::string dir = locked;
    // An answer naming a missing folder gets E_INVALIDDIR and a second question; the same answer
    // again ends the asking with E_ACCESSPERMISSIONS.
    EXPECT_FALSE(c.CheckWriteAccess(dir));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(c.Codes(), (std::vector<int>{E_INVALIDDIR, E_ACCESSPERMISSIONS}));
  }
  {
    Component c;  // the handler cancels through the flag itself: no E_USERCANCEL, just E_ACCESSPERMISSIONS
    c.OnLimitedUser = [&](TObject*, const std::string&, std::string&, bool& cancel) { cancel = true; };
    std::string dir = locked;
    EXPECT_FALSE(c.CheckWriteAccess(dir));
    EXPECT_EQ(c.Codes(), std::vector<int>{E_ACCESSPERMISSIONS});
  }
  {
    Component c;  // a writable substitute is taken
    c.OnLimitedUser = [&](TObject*, const std::string& prot, std::string& user, bool&) {
      EXPECT_EQ(prot, locked);
      user = tmp.path().string();
    };
    std::string dir = locked;
    // The accepted substitute is written back into dir with a slash added, and nothing is
    // reported.
    EXPECT_TRUE(c.CheckWriteAccess(dir));
    EXPECT_EQ(dir, tmp.path().string() + "/");
    EXPECT_TRUE(c.reports.empty());
  }
}

TEST(Base, NextReadVolumeWalksTheParts) {
  TempDir tmp;
  const std::string base = tmp.path().string() + "/arc";
  for (const char* ext : {".z01", ".z02", ".z03", ".zip"}) WriteFileText(base + ext, ext);
  Component c;
  c.SetArchiveFile(base + ".zip");
  ASSERT_EQ(c.ArchiveFile(), base + ".zip");
  std::vector<std::string> asked;
  c.OnNextVolume = [&](TObject*, std::string& name, int, bool exists, bool&) {
    EXPECT_TRUE(exists);
    asked.push_back(name);
  };
  std::unique_ptr<TStream32> stream;
  int number = 0;
  // The parts are opened in order .z01, .z02, .z03 and the .zip last; the handler sees each name
  // with exists true, and VolumeNumber ends at 4.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(c.NextReadVolume(stream, number, 4));
  EXPECT_EQ(asked, (std::vector<std::string>{base + ".z01", base + ".z02", base + ".z03", base + ".zip"}));
  EXPECT_EQ(c.VolumeNumber, 4);

  // A handler that leaves a missing part's name as it is: the question ends in a cancel.
  fs::remove(base + ".z02");
  number = 1;
  int calls = 0;
  c.OnNextVolume = [&](TObject*, std::string&, int, bool exists, bool&) {
    ++calls;
    EXPECT_FALSE(exists);
  };
  // Leaving a missing part's name unchanged counts as a cancel after one call: the cancel flag is
  // set, E_USERCANCEL is reported and the stream holds the archive again.
  EXPECT_FALSE(c.NextReadVolume(stream, number, 4));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(c.GetCancel());
  EXPECT_EQ(c.reports.back().code, E_USERCANCEL);
  ASSERT_TRUE(stream);  // the archive itself is open again

  Component none;  // no handler: E_REQUIREDEVENT "OnNextVolume" and the flag set
  none.SetArchiveFile(base + ".zip");
  number = 0;
  EXPECT_FALSE(none.NextReadVolume(stream, number, 4));
  EXPECT_TRUE(none.GetCancel());
  EXPECT_EQ(none.reports.back().code, E_USERCANCEL);  // reported while cancelled
  EXPECT_EQ(none.reports.back().ext, "OnNextVolume");
}

}  // namespace
}  // namespace plm
