// Archive-type detection over archives written by outside tools (zip, 7z,
// Python's zipfile, bsdtar), self-extractor stubs, ZIP64, empty, truncated and
// garbage files. Python's zipfile is the oracle for where the directory lies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "detect/plmArcType.h"
#include "format/plmRecordsIO.h"
#include "toolRun.h"
#include "writerTestUtil.h"
#include "zipBuilder.h"

namespace plm {
namespace {

using test::Bytes;
using test::Python3;
namespace fs = std::filesystem;

bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& cmd) {
  return std::system(cmd.c_str());
}

std::string RunOut(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Detected {
  TArcType type;
  TArchiveInfo info;
};

Detected DetectFile(const fs::path& p, const TDetectContext& ctxIn = {}) {
  TDetectContext ctx = ctxIn;
  ctx.ArchiveName = p.string();
  TFileStream32 s(p.string(), kModeReadShareRead);
  Detected d{};
  d.type = DetectArcType(&s, d.info, ctx);
  return d;
}

// Python's zipfile: where the central directory starts in the file.
int64_t PythonStartDir(const fs::path& p) {
  const std::string out =
      RunOut(Python3() + " -c \"import zipfile,sys;print(zipfile.ZipFile(sys.argv[1]).start_dir)\" '" +
             p.string() + "'");
  return out.empty() ? -2 : std::stoll(out);
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// An "MZ" stub of the given length whose DOS image ends at its end.
Bytes DosStub(size_t length) {
  Bytes b(length, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU16(&b[2], static_cast<uint16_t>(length % 512));
  PutU16(&b[4], static_cast<uint16_t>(length / 512 + 1));
  return b;
}

class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "7z", "bsdtar", "python3"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    src = dir.path() / "src";
    std::mt19937 rng(5);
    Bytes text;
    for (int i = 0; i < 20000; ++i) text.push_back(static_cast<uint8_t>('a' + rng() % 26));
    test::WriteFileBytes(src / "one.txt", text);
    test::WriteFileText(src / "two.txt", "second file\n");
    test::WriteFileText(src / "sub" / "three.txt", "third\n");
  }
  fs::path P(const std::string& name) const { return dir.path() / name; }
  // Runs a command in the source folder.
  void InSrc(const std::string& cmd) const {
    ASSERT_EQ(Shell("cd '" + src.string() + "' && " + cmd), 0) << cmd;
  }

  test::TempDir dir;
  fs::path src;
};

struct ZipCase {
  const char* name;
  std::string command;  // writes the archive named by $OUT from the source folder
};

TEST_F(DetectTest, ZipArchivesFromOutsideTools) {
  const ZipCase cases[] = {
      {"zip", "zip -q -r \"$OUT\" ."},
      {"7z", "7z a -tzip -bd -bso0 \"$OUT\" . >/dev/null"},
      {"python", Python3() +
                     " -c \"import zipfile,sys;z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED);"
                     "z.write('one.txt');z.write('two.txt');z.comment=b'a comment';z.close()\" \"$OUT\""},
      {"bsdtar", "bsdtar --format zip -cf \"$OUT\" ."},
      {"zip64", "zip -q -r -fz \"$OUT\" ."},
  };
  for (const ZipCase& c : cases) {
    const fs::path out = P(std::string(c.name) + ".zip");
    InSrc("OUT='" + out.string() + "'; " + c.command);
    const Detected d = DetectFile(out);
    EXPECT_EQ(d.type, atZip) << c.name;
    EXPECT_EQ(d.info.ArchiveStart, PythonStartDir(out)) << c.name;
    EXPECT_EQ(d.info.SfxOffset, 0) << c.name;
    EXPECT_TRUE(d.info.HeaderKinds.Has(htEnding) && d.info.HeaderKinds.Has(htCentral) &&
                d.info.HeaderKinds.Has(htLocal))
        << c.name;
    EXPECT_EQ(d.info.ArchiveSize, static_cast<int64_t>(fs::file_size(out)));
    EXPECT_EQ(d.info.HeaderKinds.Has(htEnding64), std::string(c.name) == "zip64") << c.name;
  }
}

TEST_F(DetectTest, NonZipFamiliesFromBsdtar) {
  struct Case {
    const char* name;
    const char* flags;
    TArcType want;
  };
  for (const Case c : {Case{"a.tar", "--format ustar -cf", atTar}, Case{"a.tgz", "-czf", atGZip},
                       Case{"a.tbz", "-cjf", atBz2}}) {
    InSrc(std::string("bsdtar ") + c.flags + " '" + P(c.name).string() + "' .");
    EXPECT_EQ(DetectFile(P(c.name)).type, c.want) << c.name;
  }
}

// A ZIP behind a stub. Without offset adjustment the stub's length becomes the
// SfxOffset; "zip -A" adjusts the offsets, so nothing is in front of them.
TEST_F(DetectTest, ZipBehindExecutableStubs) {
  InSrc("zip -q -r '" + P("plain.zip").string() + "' .");
  InSrc("zip -q -r -fz '" + P("z64.zip").string() + "' .");
  const Bytes elf = test::ReadFileBytes("/bin/true");
  ASSERT_GT(elf.size(), 1000u);
  struct Case {
    const char* name;
    Bytes stub;
    const char* zip;
    bool adjust;
    TArcType want;
  };
  const Case cases[] = {
      {"elf", elf, "plain.zip", false, atZipExe},
      {"elf-adjusted", elf, "plain.zip", true, atZipExe},
      {"mz", DosStub(12000), "plain.zip", false, atZipExe},
      {"elf-zip64", elf, "z64.zip", false, atZipExe},
      {"script-zip64", Bytes(300, '#'), "z64.zip", false, atZip},
  };
  for (const Case& c : cases) {
    const fs::path out = P(std::string(c.name) + ".sfx");
    test::WriteFileBytes(out, Concat(c.stub, test::ReadFileBytes(P(c.zip))));
    if (c.adjust) {
      ASSERT_EQ(Shell("zip -q -A '" + out.string() + "'"), 0);
    }
    const Detected d = DetectFile(out);
    EXPECT_EQ(d.type, c.want) << c.name;
    EXPECT_EQ(d.info.ArchiveStart, PythonStartDir(out)) << c.name;
    EXPECT_EQ(d.info.SfxOffset, c.adjust ? 0 : static_cast<int64_t>(c.stub.size())) << c.name;
    EXPECT_TRUE(d.info.HeaderKinds.Has(htCentral) && d.info.HeaderKinds.Has(htLocal)) << c.name;
  }
}

TEST_F(DetectTest, ExecutableWithLocalHeaderButNoEndRecordIsUnsupported) {
  InSrc("zip -q -r '" + P("plain.zip").string() + "' .");
  Bytes zip = test::ReadFileBytes(P("plain.zip"));
  ASSERT_GT(zip.size(), 200u);
  zip.erase(zip.end() - 200, zip.end());  // the directory and end record are gone
  test::WriteFileBytes(P("cut.exe"), Concat(DosStub(12000), zip));
  EXPECT_EQ(DetectFile(P("cut.exe")).type, atUnsupported);
}

TEST_F(DetectTest, EmptyTruncatedAndDamagedZips) {
  // The 22-byte empty archive (Python writes the same record as the engine).
  ASSERT_EQ(Shell(Python3() + " -c \"import zipfile,sys;zipfile.ZipFile(sys.argv[1],'w').close()\" '" +
                  P("empty.zip").string() + "'"),
            0);
  ASSERT_EQ(fs::file_size(P("empty.zip")), 22u);
  Detected d = DetectFile(P("empty.zip"));
  EXPECT_EQ(d.type, atZip);
  EXPECT_EQ(d.info.ArchiveStart, 0);
  EXPECT_TRUE(d.info.IsEmptyZip());
  EXPECT_EQ(d.info.HeaderKinds, THeaderTypeState{htEnding});

  // Cut off before the end record: a local header opens the archive.
  InSrc("zip -q -r '" + P("full.zip").string() + "' .");
  const Bytes full = test::ReadFileBytes(P("full.zip"));
  test::WriteFileBytes(P("cut.zip"), Bytes(full.begin(), full.begin() + full.size() / 2));
  d = DetectFile(P("cut.zip"));
  EXPECT_EQ(d.type, atZip);
  EXPECT_EQ(d.info.ArchiveStart, 0);
  EXPECT_EQ(d.info.HeaderKinds, THeaderTypeState{htLocal});

  // The first directory entry points past the end of the file: the archive is judged by its end
  // record and directory, and that entry's header is not found.
  Bytes bad = full;
  const int64_t cd = PythonStartDir(P("full.zip"));
  PutU32(&bad[static_cast<size_t>(cd) + 42], 0x7FFFFFF0u);
  test::WriteFileBytes(P("bad.zip"), bad);
  d = DetectFile(P("bad.zip"));
  EXPECT_EQ(d.type, atZip);
  EXPECT_EQ(d.info.ArchiveStart, cd);
  EXPECT_EQ(d.info.HeaderKinds, (THeaderTypeState{htEnding, htCentral}));

  // The same archive named .jar.
  fs::copy_file(P("full.zip"), P("full.jar"));
  EXPECT_EQ(DetectFile(P("full.jar")).type, atJar);
}

TEST_F(DetectTest, CommentGoesToTheMainCommentStream) {
  InSrc("zip -q -r '" + P("c.zip").string() + "' . && echo 'backup of today' | zip -q -z '" +
        P("c.zip").string() + "'");
  TMainCommentStream comment;
  TDetectContext ctx;
  ctx.Comment = &comment;
  const Detected d = DetectFile(P("c.zip"), ctx);
  EXPECT_EQ(d.type, atZip);
  ASSERT_EQ(comment.Size(), 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment.Memory()), 15), "backup of today");
  EXPECT_EQ(comment.SourcePos, d.info.EndPos + 22);
}

// Small hand-made files: one per rule of the head tests.
TEST(DetectSmall, HeadRules) {
  test::TempDir dir;
  auto detect = [&](const std::string& name, const Bytes& content, const TDetectContext& ctx = {}) {
    test::WriteFileBytes(dir.path() / name, content);
    return DetectFile(dir.path() / name, ctx).type;
  };
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  auto padded = [](Bytes b, size_t n) {
    b.resize(n, 0x20);
    return b;
  };
  EXPECT_EQ(detect("short", Bytes(19, 'P')), atNA);
  EXPECT_EQ(detect("uue.txt", text("line one\nline two\nbegin 644 file.bin\nM86%A\n`\nend\n")), atUUE);
  EXPECT_EQ(detect("b64.eml", text("From: a\nContent-Transfer-Encoding: base64\n\nQUJD\n")), atB64);
  EXPECT_EQ(detect("bz", padded(text("BZh91AY&SY"), 100)), atBz2);
  EXPECT_EQ(detect("rar", padded(text("Rar!\x1a\x07"), 100)), atRar);
  EXPECT_EQ(detect("cab", padded(text("MSCF"), 100)), atCab);
  EXPECT_EQ(detect("arj", padded(Bytes{0x60, 0xEA, 0x10, 0x00}, 100)), atArj);
  EXPECT_EQ(detect("lha", padded(text("xx-lh5-"), 100)), atLha);
  EXPECT_EQ(detect("gz", padded(Bytes{0x1F, 0x8B, 8, 0}, 100)), atGZip);
  EXPECT_EQ(detect("pkg5", padded(text("PKG5"), 100)), atUnknown);
  EXPECT_EQ(detect("rnd",
                   [] {
                     std::mt19937 rng(11);
                     Bytes b(5000);
                     for (auto& x : b) x = static_cast<uint8_t>(rng());
                     return b;
                   }()),
            atNA);

  // "PK" 01 02 at the start: a multi-volume part on a fixed drive, a spanned
  // disk on a removable one labelled "PKBACK# 001".
  const Bytes part = padded(Bytes{'P', 'K', 1, 2}, 200);
  EXPECT_EQ(detect("part.zip", part), atZipMV);
  TDetectContext removable;
  removable.ReadDrive = [](const std::string&, TDriveFacts& f) {
    f.Removable = true;
    f.VolumeLabel = "pkback# 001";
    return true;
  };
  EXPECT_EQ(detect("disk.zip", part, removable), atZipDS);
  TDetectContext unreadable;
  unreadable.ReadDrive = [](const std::string&, TDriveFacts&) { return false; };
  EXPECT_NE(detect("nodrive.zip", part, unreadable), atZipDS);
}

// The bytes 130 and 131 of a file read "-l": an LHA archive behind a 128-byte header, unless the file
// opens with a ZIP signature, whose entries may hold anything there (a stored LHA archive, or deflated
// text that happens to read so, as a backup of one small text file did).
TEST(DetectSmall, AZipWhoseEntryReadsDashLAt130StaysAZip) {
  test::TempDir dir;
  Bytes lzh(120, 'x');
  const std::string id = "-lh5-";
  std::copy(id.begin(), id.end(), lzh.begin() + (130 - 30 - 5));  // 30 + "a.lzh": where the data starts
  struct Case {
    const char* name;
    Bytes bytes;
    TArcType type;
  };
  Bytes plain(200, 'x');
  std::copy(id.begin(), id.end(), plain.begin() + 130);
  const Case cases[] = {
      {"stored.zip", test::BuildZip({test::BuiltEntry("a.lzh", lzh)}), atZip},
      {"enciphered-head.zip",
       [&] {
         Bytes b = test::BuildZip({test::BuiltEntry("a.lzh", lzh)});
         b[1] = 'L';
         return b;
       }(),
       atZip},
      {"behind-header.lzh", plain, atLha},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir.path() / c.name, c.bytes);
    const Detected d = DetectFile(dir.path() / c.name);
    EXPECT_EQ(d.type, c.type) << c.name;
    if (c.type == atLha) {
      EXPECT_EQ(d.info.ArchiveStart, 128) << c.name;
    }
  }
}

// The last part of a set of two parts that opens with a local header, as a set's last disk does when
// an entry starts right at the disk's beginning: a set, not a plain archive, and its directory is
// taken from the end record without being looked for on this part.
TEST(DetectSmall, TheLastPartOfASetIsASetWhateverItOpensWith) {
  test::TempDir dir;
  Bytes last = test::BuildZip({test::BuiltEntry("a.txt", test::Text("abc"))});
  const size_t end = last.size() - 22;
  last[end + 4] = 1;  // this disk: 1
  last[end + 6] = 1;  // the directory starts on disk 1
  test::WriteFileBytes(dir.path() / "set.zip", last);
  const Detected fixed = DetectFile(dir.path() / "set.zip");
  EXPECT_EQ(fixed.type, atZipMV);
  EXPECT_TRUE(fixed.info.SpansDisks());
  EXPECT_EQ(fixed.info.DiskCount(), 2u);
  EXPECT_EQ(fixed.info.CentralDisk(), 1u);
  EXPECT_EQ(fixed.info.CentralOffset(), 30u + 5u + 3u);
  TDetectContext removable;
  removable.ReadDrive = [](const std::string&, TDriveFacts& f) {
    f.Removable = true;
    f.VolumeLabel = "PKBACK# 002";
    return true;
  };
  EXPECT_EQ(DetectFile(dir.path() / "set.zip", removable).type, atZipDS);
}

TEST(DetectSmall, NoStreamAndHooksRestored) {
  TArchiveInfo info;
  EXPECT_EQ(DetectArcType(nullptr, info), atNA);
  TMemoryStream32 m;
  m.WriteBuffer("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  bool cancel = true;
  int calls = 0;
  m.CancelFlag = &cancel;
  m.ReadProgressEvent = [&](TStream32&) { ++calls; };
  EXPECT_EQ(DetectArcType(&m, info), atZip);
  EXPECT_EQ(m.CancelFlag, &cancel);
  EXPECT_TRUE(m.ReadProgressEvent);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(info.ArchiveDate, 0x00210020u);  // a memory stream has no file date
}

TEST(MethodName, ZipMethods) {
  EXPECT_EQ(GetMethodName(atZip, 0, 0), "Stored");
  EXPECT_EQ(GetMethodName(atZip, 4, 0), "Reduce-3");
  EXPECT_EQ(GetMethodName(atZip, 8, 2), "DFLT-X");
  EXPECT_EQ(GetMethodName(atZip, 12, 0), "BZip2");
  EXPECT_EQ(GetMethodName(atZip, 99, 0, 8), "DFLT-N");
  EXPECT_EQ(GetMethodName(atZip, 98, 0, 0, 0x10), "<Dir>");
  EXPECT_EQ(GetMethodName(atZip, 98, 0), "Unsupported");
}

}  // namespace
}  // namespace plm
