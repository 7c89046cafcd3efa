/*
 * Tests the base helpers: splitting and joining paths, file attributes read from the file system,
 * deletion, folder creation, temporary file names, attribute masks, name tables, percent and ratio
 * arithmetic, byte and signature checks, volume numbers from names, and strings read from a
 * stream. Each test calls the free functions directly and checks them against tables of cases. The
 * file-system tests work inside a TempDir, and one step runs through RunUnprivileged so that
 * folder permissions apply to it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "UnprivilegedRun.h"
#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "fs/plmFileUtil.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileText;

// A dot in a folder name is never taken as an extension, a name made only of a dot-word is its own
// extension, and ExtractFileDir drops the trailing slash except for the root.
TEST(Paths, NameRoutines) {
  const struct {
    const char* in;
    const char* path;
    const char* name;
    const char* ext;
    const char* dir;
  } cases[] = {
      {"/a/b.txt", "/a/", "b.txt", ".txt", "/a"},
      {"b.tar.gz", "", "b.tar.gz", ".gz", ""},
      {"/a", "/", "a", "", "/"},
      {"/a.d/b", "/a.d/", "b", "", "/a.d"},
      {"/x/.bashrc", "/x/", ".bashrc", ".bashrc", "/x"},
      {"rel/dir/", "rel/dir/", "", "", "rel/dir"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.in), c.path) << c.in;
    EXPECT_EQ(ExtractFileName(c.in), c.name) << c.in;
    EXPECT_EQ(ExtractFileExt(c.in), c.ext) << c.in;
    EXPECT_EQ(ExtractFileDir(c.in), c.dir) << c.in;
  }
  // A name with no extension gets the new one appended, even when its folder holds a dot.
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".zip"), "/a.b/c.zip");
  EXPECT_EQ(ChangeFileExt("/a/c.txt", ".zip"), "/a/c.zip");
  // ExpandFileName resolves . and .., merges doubled slashes and keeps a trailing slash; .. above
  // the root stays at the root, and a relative name is joined to the current folder.
  EXPECT_EQ(ExpandFileName("/a/./b/../c//d/"), "/a/c/d/");
  EXPECT_EQ(ExpandFileName("/../.."), "/");
  EXPECT_EQ(ExpandFileName("x"), AppendSlash(GetCurrentDir()) + "x");
}

TEST(Paths, SlashesJoinAndTokens) {
  // An empty string gets no slash; ExcludeTrailingSlash turns the root into an empty string, and
  // JoinPath with an empty folder gives an empty result, not x.
  EXPECT_EQ(AppendSlash(""), "");
  EXPECT_EQ(AppendSlash("/a"), "/a/");
  EXPECT_EQ(AppendSlash("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingSlash("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingSlash("/"), "");
  EXPECT_EQ(ExcludeTrailingSlash(""), "");
  EXPECT_EQ(JoinPath("", "x"), "");
  EXPECT_EQ(JoinPath("/a/", "x"), "/a/x");
  EXPECT_EQ(JoinPath("/a", "x"), "/a/x");
  EXPECT_EQ(LastChar(""), '\0');
  EXPECT_EQ(BackslashToSlash("a\\b\\c"), "a/b/c");
  EXPECT_EQ(SlashToBackslash("a/b"), "a\\b");
  EXPECT_TRUE(IsUncPath("\\\\s"));
  // Two backslashes alone are not a UNC path; a name must follow. CountSeparators counts both
  // kinds of slash.
  EXPECT_FALSE(IsUncPath("\\\\"));
  EXPECT_EQ(CountSeparators("a/b\\c/"), 3);

  std::string s = "one;two", tok;
  // SplitToken moves the text before the first separator into tok and keeps the rest; after the
  // last token the source is empty.
  SplitToken(s, ";", tok);
  EXPECT_EQ(tok, "one");
  EXPECT_EQ(s, "two");
  SplitToken(s, ";", tok);
  EXPECT_EQ(tok, "two");
  EXPECT_EQ(s, "");

  EXPECT_EQ(BaseFolderOfList({}), "");
  // No prefix is shared here; the expected result pins which of the two shallowest folders, /d/e/
  // and /f/g/, is returned.
  EXPECT_EQ(BaseFolderOfList({"/a/b/c/x", "/d/e/y", "/f/g/z", "/h/i/j/k"}), "/f/g/");
  // CompareText ignores case and CompareStr does not; 'a' is 0x61 and 'B' is 0x42, so CompareStr
  // returns 1.
  EXPECT_EQ(CompareText("abc", "ABD"), -1);
  EXPECT_TRUE(SameText("Zip", "zIP"));
  EXPECT_EQ(CompareStr("a", "B"), 1);
  EXPECT_EQ(CompareStr("\xC3", "a"), 1);  // bytes compare unsigned
}

TEST(Files, AttributesFromTheFileItself) {
  TempDir tmp;
  const std::string dir = tmp.path().string(), file = dir + "/f.txt", ro = dir + "/ro.txt";
  WriteFileText(file, "x");
  WriteFileText(ro, "y");
  chmod(ro.c_str(), 0444);
  fs::create_directory(dir + "/.hidden");
  symlink("f.txt", (dir + "/link").c_str());
  symlink(".hidden", (dir + "/dirlink").c_str());
  symlink("nowhere", (dir + "/broken").c_str());
  mkfifo((dir + "/fifo").c_str(), 0600);

  // attr starts at 99 to show that every failing call resets it to 0. A link to a file reports its
  // target; folders, folder links, broken links, FIFOs and missing paths all fail.
  uint32_t attr = 99;
  EXPECT_TRUE(GetFileAttr(file, attr));
  EXPECT_EQ(attr, 0x20u);
  EXPECT_TRUE(GetFileAttr(ro, attr));
  EXPECT_EQ(attr, 0x21u);
  EXPECT_TRUE(GetFileAttr(dir + "/link", attr));
  EXPECT_EQ(attr, 0x20u);
  for (const char* name : {"/.hidden", "/dirlink", "/broken", "/fifo", "/missing"}) {
    EXPECT_FALSE(GetFileAttr(dir + name, attr)) << name;
    EXPECT_EQ(attr, 0u) << name;
  }
  EXPECT_TRUE(DirExists(dir + "/.hidden"));
  EXPECT_TRUE(DirExists(dir + "/dirlink"));
  EXPECT_FALSE(DirExists(file));
  EXPECT_TRUE(IsPlainFile(file));
  // A read-only file does not count as a plain file.
  EXPECT_FALSE(IsPlainFile(ro));
  EXPECT_EQ(AttrFromMode(S_IFDIR | 0755), 0x10u);
}

TEST(Files, DeleteFileEx) {
  TempDir tmp;
  const std::string dir = tmp.path().string(), ro = dir + "/ro", target = dir + "/t", link = dir + "/l";
  WriteFileText(ro, "y");
  chmod(ro.c_str(), 0444);
  // Read-only files are deleted, a second delete fails, and a folder is refused and left in place.
  EXPECT_TRUE(DeleteFileEx(ro, doFinal));
  EXPECT_FALSE(fs::exists(ro));
  EXPECT_FALSE(DeleteFileEx(ro, doFinal));
  EXPECT_FALSE(DeleteFileEx(dir, doFinal));
  EXPECT_TRUE(fs::exists(dir));

  WriteFileText(target, "t");
  symlink("t", link.c_str());
  EXPECT_TRUE(DeleteFileEx(link, doFinal));  // the link, not what it points to
  EXPECT_TRUE(fs::exists(target));

  std::string trashed;
  // With doAllowUndo, a trash handler gets the path and its true result counts as the delete,
  // whatever it did; without a handler the file is removed.
  SetTrashHandler([&](const std::string& p) {
    trashed = p;
    return true;
  });
  EXPECT_TRUE(DeleteFileEx(target, doAllowUndo));
  EXPECT_EQ(trashed, target);
  EXPECT_TRUE(fs::exists(target));  // the handler decided what happened to it
  SetTrashHandler(nullptr);
  EXPECT_TRUE(DeleteFileEx(target, doAllowUndo));
  EXPECT_FALSE(fs::exists(target));
}

TEST(Files, FoldersTreesAndEmptiness) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  EXPECT_TRUE(ForceDirs(dir + "/a/b/c"));
  EXPECT_TRUE(DirExists(dir + "/a/b/c"));
  EXPECT_TRUE(CreateDirTree(dir + "/x/y/z/"));
  EXPECT_TRUE(DirExists(dir + "/x/y/z"));
  // An empty path raises E_RAISE, with the code and message pinned by the catch below.
  EXPECT_THROW(CreateDirTree(""), E_RAISE);
  try {
    CreateDirTree("");
  } catch (const E_RAISE& e) {
    EXPECT_EQ(e.Code(), 25157);
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
  WriteFileText(dir + "/plain", "p");
  // A plain file in the way of a path makes ForceDirs fail.
  EXPECT_FALSE(ForceDirs(dir + "/plain/sub"));

  EXPECT_TRUE(DirHasNoFiles(dir + "/a/"));
  symlink("../../plain", (dir + "/a/b/dirlink").c_str());
  // A link to a file counts as a file; a link to a folder is not followed, while real dot folders
  // are searched.
  EXPECT_FALSE(DirHasNoFiles(dir + "/a/"));  // a link to a file counts as a file
  fs::remove(dir + "/a/b/dirlink");
  symlink(dir.c_str(), (dir + "/a/b/loop").c_str());
  EXPECT_TRUE(DirHasNoFiles(dir + "/a/"));  // a link to a folder is not walked (no loop)
  WriteFileText(dir + "/a/.git/x", "x");
  EXPECT_FALSE(DirHasNoFiles(dir + "/a/"));  // dot folders are searched

  // CanWriteToFolder answers for a missing folder too, but leaves neither that folder nor any
  // probe file behind, as the entry count of three shows.
  EXPECT_TRUE(CanWriteToFolder(dir + "/file.zip"));
  EXPECT_TRUE(CanWriteToFolder(dir + "/new/file.zip"));
  EXPECT_FALSE(fs::exists(dir + "/new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
            3);  // a, x, plain: no probe left
}

TEST(Files, TempFilesAreExclusiveAndPrivate) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  // umask is 0 around the first call, so the 0600 mode checked below comes from MakeTempFileName
  // and not from the mask.
  const mode_t old = umask(0);
  const std::string a = MakeTempFileName(dir);
  umask(old);
  int fd = -1;
  // With an fd pointer the new file is handed back still open for writing.
  const std::string b = MakeTempFileName(dir, &fd);
  ASSERT_FALSE(a.empty());
  ASSERT_GE(fd, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(ExtractFilePath(a), dir + "/");
  EXPECT_EQ(ExtractFileName(a).substr(0, 3), "plm");
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(fs::file_size(b), 3u);

  // A missing folder falls back to the system temporary folder.
  setenv("Temp", dir.c_str(), 1);
  EXPECT_EQ(SystemTempDir(), dir + "/");
  const std::string c = MakeTempFileName(dir + "/missing");
  EXPECT_EQ(ExtractFilePath(c), dir + "/");
  unsetenv("Temp");

  // In a folder the user may not write to there is no temporary file, and no folder either.
  chmod(dir.c_str(), 0555);
  // In the read-only folder the unprivileged user gets an empty name and two false answers, hence
  // "|00". The mode is restored before the check so that the folder can be cleaned up.
  const std::optional<std::string> readOnly = quorvel::test::RunUnprivileged([&dir] {
    return MakeTempFileName(dir) + "|" + std::to_string(CanWriteToFolder(dir + "/a.zip")) +
           std::to_string(CanWriteToFolder(dir + "/new/a.zip"));
  });
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(readOnly, "|00");
}

TEST(Files, AttributeFilters) {
  EXPECT_EQ(FilterAttributes(0xFFFF), 0x40BFu);
  // fsZeroAttr adds no bit, so a set holding only it gives 0.
  EXPECT_EQ(AttrSetToMask({fsZeroAttr}), 0u);
  EXPECT_EQ(AttrSetToMask({fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted}), 0x4821u);
  EXPECT_EQ(AttrSetToMask({fsHidden, fsSysFile, fsVolumeID, fsDirectory, fsReparsePoints}), 0x41Eu);
}

TEST(Helpers, NameTables) {
  // Every name is padded to ten characters, except entry 0, which has eleven.
  for (int i = 0; i < ArcTypeCount; ++i) EXPECT_EQ(std::strlen(ArcTypeNames[i]), i == 0 ? 11u : 10u) << i;
  EXPECT_STREQ(ArcTypeNames[atZip], "ZIP       ");
  EXPECT_STREQ(ArcTypeNames[atBhExe], "BH  SFX   ");
  EXPECT_STREQ(ArcTypeNames[atMsGZ], "MsGZ     \t");
  EXPECT_STREQ(ArcTypeNames[atZoo], "ZOO       ");

  EXPECT_EQ(MethodDisplayName(atZip, 6), "DFLT-S");
  EXPECT_EQ(MethodDisplayName(atZip, 7), "DFLT-N");
  // Methods 7 and 8 share one display name.
  EXPECT_EQ(MethodDisplayName(atZip, 8), "DFLT-N");
  EXPECT_EQ(MethodDisplayName(atZip, 3), "DFLT-X");
  EXPECT_EQ(MethodDisplayName(atBh, 2), "BZip2-X");
  EXPECT_EQ(MethodDisplayName(atBhExe, 5), "BZip2-F");

  std::vector<std::string> types;
  // The default list holds 32 extensions, from .ace to .plm.
  DefaultStoredTypes(types);
  ASSERT_EQ(types.size(), 32u);
  EXPECT_EQ(types.front(), ".ace");
  EXPECT_EQ(types[19], ".sqx");
  EXPECT_EQ(types.back(), ".plm");
}

TEST(Helpers, PercentAndRatio) {
  const struct {
    int64_t done, total;
    int expected;
  } cases[] = {{1, 3, 33},
               {1, 2, 50},
               {5, 2, 100},
               {7, 0, 0},
               {5, 0, 0},
               {1, 200, 0},
               {3, 200, 2},
               {5, 200, 2},
               {150, 100, 100},
               {999, 1000, 100},
               {-5, 10, 0},
               {1, -1, 0},
               {INT64_MAX / 2, INT64_MAX, 50}};
  // Worked rounding: 3/200 is 1.5 and gives 2, 5/200 is 2.5 and also gives 2, so halves go to the
  // even value. Results are capped at 100, a zero or negative total or a negative done gives 0,
  // and the INT64_MAX case shows that no overflow occurs.
  for (const auto& c : cases) EXPECT_EQ(Percent(c.done, c.total), c.expected) << c.done << "/" << c.total;
  // The ratio is 100 minus packed times 100 over original, rounded to even; a packed size at or
  // above the original gives 0, and 0 over 0 gives 0.
  EXPECT_EQ(CompressionRatio(100, 100), 0);
  EXPECT_EQ(CompressionRatio(150, 100), 0);
  EXPECT_EQ(CompressionRatio(0, 0), 0);
  EXPECT_EQ(CompressionRatio(25, 100), 75);
  EXPECT_EQ(CompressionRatio(1, 8), 88);  // 87.5 -> 88 (even)
  EXPECT_EQ(CompressionRatio(5, 8), 38);  // 37.5 -> 38 (even)
  EXPECT_EQ(CompressionRatio(3, 8), 62);  // 62.5 -> 62 (even)
}

TEST(Helpers, BytesAndSignatures) {
  // Only the first n bytes are compared, so n of 0 always matches; CopyMem copies nothing when the
  // count is negative.
  EXPECT_TRUE(SameBytes("abc", "abd", 2));
  EXPECT_FALSE(SameBytes("abc", "abd", 3));
  EXPECT_TRUE(SameBytes("a", "b", 0));
  char buf[4] = {'x', 'x', 'x', 'x'};
  CopyMem("ab", buf, 2);
  CopyMem("zz", buf, -1);
  EXPECT_EQ(std::string(buf, 4), "abxx");

  EXPECT_TRUE(IsEnd64Signature(0x06055B50));
  EXPECT_TRUE(IsEnd64Signature(0x06055C50));
  EXPECT_FALSE(IsEnd64Signature(0x06054B50));
  EXPECT_FALSE(IsArchiveType(atUnknown));
  EXPECT_TRUE(IsArchiveType(atAce));
  EXPECT_TRUE(IsArchiveType(atZip));
  const uint8_t bz[] = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  // The BZip2 check needs all ten bytes: nine are too few, and a change to the last byte fails it.
  EXPECT_TRUE(IsBZip2Signature(bz, sizeof bz));
  EXPECT_FALSE(IsBZip2Signature(bz, 9));
  uint8_t bad[10];
  std::memcpy(bad, bz, 10);
  bad[9] = 0;
  EXPECT_FALSE(IsBZip2Signature(bad, 10));
  for (uint16_t w : {0x1E1F, 0x8B1F, 0x9D1F, 0x9E1F, 0xA01F}) EXPECT_TRUE(IsCompressMagic(w));
  EXPECT_FALSE(IsCompressMagic(0x8B1E));
}

TEST(Helpers, VolumeNumbers) {
  const struct {
    const char* name;
    TArcType type;
    char letter;
    int number;
  } cases[] = {
      {"x.a01", atArj, 'a', 2},    {"x.arj", atArj, 'a', 1},  {"x", atArj, 'a', 1},
      {"x.c05", atAce, 'c', 6},    {"x.ace", atAce, 'C', 0},  {"x.j9", atJar, 'j', 10},
      {"x.jar", atJarExe, 'j', 0}, {"x.a1b2", atArj, 'a', 3}, {"", atArj, 'a', 0},
      {"x.z01", atZip, '?', 0},
  };
  for (const auto& c : cases) {
    char letter = '?';
    int number = -7;
    // Worked: x.a01 gives 2 and x.arj or a name without an extension gives 1, while for ACE the
    // letter turns to C and the number to 0; for ZIP the letter stays '?' and the number becomes
    // 0.
    VolumeNumberFromName(c.name, c.type, letter, number);
    EXPECT_EQ(letter, c.letter) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
  }
}

// A bare stream offering only Read and SetPosition; Read copies at most what remains and counts
// its calls.
struct FakeStream {
  std::string data;
  int64_t pos = 0;
  int reads = 0;
  int64_t Read(void* buf, int64_t n) {
    ++reads;
    const int64_t k = std::min<int64_t>(n, static_cast<int64_t>(data.size()) - pos);
    std::memcpy(buf, data.data() + pos, static_cast<size_t>(k));
    pos += k;
    return k;
  }
  void SetPosition(int64_t p) { pos = p; }
};

TEST(Helpers, StreamStrings) {
  FakeStream s{std::string(700, 'q'), 0, 0};
  // ReadStreamString stops at 511 characters from a single read.
  EXPECT_EQ(ReadStreamString(s, 600).size(), 511u);
  EXPECT_EQ(s.reads, 1);
  s.data = "0123456789";
  int64_t off = 7;
  // Reading 20 bytes at offset 7 yields only "789", yet off moves forward by the 20 asked for, to
  // 27.
  EXPECT_EQ(ReadStreamStringAt(s, off, 20), "789");
  EXPECT_EQ(off, 27);
}

}  // namespace
}  // namespace plm
