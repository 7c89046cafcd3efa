// Archives made by other tools extract with TUnZip to the original bytes, names, dates and modes;
// archives TZip writes, of every method and cipher, extract back to their source tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <random>

#include "toolRun.h"
#include "unzipTestUtil.h"
#include "writer/plmZip.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

// Both the access and the modification time become FixedTime(), so every archive records one known
// date that MTime can check after extraction; the result of utime is not checked.
void SetTime(const fs::path& p) {
  const struct utimbuf times { FixedTime(), FixedTime() };
  utime(p.c_str(), &times);
}

// A tree with compressible text, random bytes, an empty file, an executable script, deep folders
// and a name that is not ASCII.
void MakeSourceTree(const fs::path& src) {
  // Numbered lines are appended until the text reaches at least 200000 bytes, which gives the
  // compressing methods long repeats to shrink.
  std::string text;
  for (int i = 0; text.size() < 200000; ++i)
    text += "line " + std::to_string(i) + " of a text that repeats\n";
  WriteFileText(src / "text.txt", text);
  // The fixed seed makes the 300000 bytes the same on every run, so a failure can be repeated
  // exactly.
  std::mt19937 rng(7);
  Bytes random(300000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  WriteFileBytes(src / "bin" / "random.bin", random);
  WriteFileText(src / "empty.txt", "");
  WriteFileText(src / "run.sh", "#!/bin/sh\necho restored\n");
  // The execute bits are set here so that the mode comparison in FilesOf(…, true) can show whether
  // the tools keep them.
  fs::permissions(src / "run.sh", fs::perms(0755));
  WriteFileText(src / "deep" / "a" / "b" / "c.txt", "deep file\n");
  WriteFileText(src / "Zoë café.txt", "accents\n");
  // Only regular files get the fixed time, because FilesOf drops folders and so their dates are
  // never compared.
  for (auto& e : fs::recursive_directory_iterator(src)) {
    if (e.is_regular_file()) SetTime(e.path());
  }
}

// Files only (folders come and go with the tools' habits).
std::map<std::string, TreeFile> FilesOf(const fs::path& root, bool withModes) {
  std::map<std::string, TreeFile> files;
  for (auto& [name, f] : ReadTree(root)) {
    // A name that ends in '/' is skipped, so a tool that stores folder entries and one that does
    // not both give the same map.
    if (name.back() == '/') continue;
    TreeFile copy = f;
    // Zeroing the mode makes a comparison ignore permissions; every call shown here passes true.
    if (!withModes) copy.mode = 0;
    files[name] = copy;
  }
  return files;
}

struct ToolCase {
  const char* name;
  const char* command;  // run in the source folder; @ is the archive
  const char* password;
};

// An empty password means the archive is not enciphered and the extraction run is given no
// password.
const ToolCase kToolCases[] = {
    {"zip_stored", "zip -q -r -0 @ .", ""},
    {"zip_deflate", "zip -q -r @ .", ""},
    {"zip_bzip2", "zip -q -r -Z bzip2 @ .", ""},
    {"zip_password", "zip -q -r -P 'pa ss' @ .", "pa ss"},
    {"zip_streamed", "zip -q -r - . > @", ""},
    {"7z_deflate", "7z a -tzip -mm=Deflate @ . > /dev/null", ""},
    {"7z_bzip2", "7z a -tzip -mm=BZip2 @ . > /dev/null", ""},
    {"7z_zipcrypto", "7z a -tzip -mem=ZipCrypto -p'pa ss' @ . > /dev/null", "pa ss"},
    {"7z_aes128", "7z a -tzip -mem=AES128 -p'pa ss' @ . > /dev/null", "pa ss"},
    {"7z_aes192", "7z a -tzip -mem=AES192 -p'pa ss' @ . > /dev/null", "pa ss"},
    {"7z_aes256", "7z a -tzip -mem=AES256 -p'pa ss' @ . > /dev/null", "pa ss"},
    {"python",
     "python3 -c \"import os,sys,zipfile\n"
     "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
     "for d,_,fs in os.walk('.'):\n"
     "  for f in fs: z.write(os.path.join(d,f))\n"
     "z.close()\" @",
     ""},
    {"bsdtar", "bsdtar --format zip -cf @ .", ""},
};

class ToolArchives : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolArchives, ExtractToTheOriginalTree) {
  const ToolCase& c = GetParam();
  TempDir dir;
  const fs::path src = dir.path() / "src", zip = dir.path() / "a.zip";
  MakeSourceTree(src);
  std::string command = c.command;
  // Only the first '@' is replaced; a command without one would make find return npos and replace
  // throw.
  command.replace(command.find('@'), 1, ShellQuote(zip.string()));
  ASSERT_EQ(RunTool("cd " + ShellQuote(src.string()) + " && " + command).exitCode, 0) << command;

  // Each thread count extracts into a folder of its own, so the second pass cannot pass by finding
  // the first pass's files.
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    UnzipRun run;
    run.u.DecodeThreads = threads;
    // Testing the first character treats the empty string as "no password".
    if (*c.password) run.u.SetPasswords({c.password});
    const fs::path out = dir.path() / ("out" + std::to_string(threads));
    const int n = run.Extract(zip, out);
    // The streamed message calls front() only when the expectation fails, and then errors is not
    // empty.
    EXPECT_TRUE(run.errors.empty()) << run.errors.front().code << " " << run.errors.front().file;
    // Six is the number of regular files that MakeSourceTree writes.
    EXPECT_EQ(n, 6);
    // Both trees are compared by name, content and mode, with folders left out.
    EXPECT_EQ(FilesOf(out, true), FilesOf(src, true));
    EXPECT_EQ(MTime(out / "text.txt"), FixedTime());
    EXPECT_EQ(MTime(out / "deep" / "a" / "b" / "c.txt"), FixedTime());
  }
}

// The generator turns each case's name into the test's name, for example
// Tools/ToolArchives.ExtractToTheOriginalTree/zip_stored.
INSTANTIATE_TEST_SUITE_P(Tools, ToolArchives, testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Data from standard input: an entry "-" written with a data descriptor.
TEST(ToolArchives, ZipOfStandardInput) {
  TempDir dir;
  const fs::path zip = dir.path() / "a.zip";
  const std::string text(100000, 'x');
  WriteFileText(dir.path() / "in.txt", text);
  ASSERT_EQ(
      RunTool("zip -q " + ShellQuote(zip.string()) + " - < " + ShellQuote((dir.path() / "in.txt").string()))
          .exitCode,
      0);
  UnzipRun run;
  // One entry is expected, and it is restored under the name "-".
  EXPECT_EQ(run.Extract(zip, dir.path() / "out"), 1);
  EXPECT_EQ(ReadFileBytes(dir.path() / "out" / "-"), Bytes(text.begin(), text.end()));
}

struct WriterCase {
  const char* name;
  TCompressMethod method;
  TEncryptionMethod encryption;
};

const WriterCase kWriterCases[] = {
    {"stored", cmStore, emNone},
    {"deflate", cmDeflate, emNone},
    {"bzip2", cmBz2, emNone},
    {"deflate_zipcrypto", cmDeflate, emZip_V2},
    {"bzip2_zipcrypto", cmBz2, emZip_V2},
    {"stored_zipcrypto", cmStore, emZip_V2},
    {"deflate_aes128", cmDeflate, emAes2_128},
    {"bzip2_aes192", cmBz2, emAes1_192},
    {"stored_aes256", cmStore, emAes2_256},
};

class WriterArchives : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterArchives, ExtractToTheSourceTree) {
  const WriterCase& c = GetParam();
  // Every case runs twice, once with plain headers and once with enciphered headers.
  for (const bool encryptHeaders : {false, true}) {
    SCOPED_TRACE(encryptHeaders ? "enciphered headers" : "plain headers");
    WriterRun<TZip> w;
    MakeSourceTree(w.src);
    // A name that is not valid UTF-8 comes back byte for byte.
    WriteFileText(w.src / "latin1-\xE9t\xE9.txt", "not utf-8\n");
    w.PrepareWriter("a.zip");
    // The names are stored relative to w.src, so the output folder must match the source tree
    // exactly.
    w.z.SetStoredDirNames(sdRelative);
    w.z.SetCompressMethod(c.method);
    w.z.SetEncryptHeaders(encryptHeaders);
    if (c.encryption != emNone) {
      w.z.SetEncryptionMethod(c.encryption);
      w.z.SetPassword("backup password");
    }
    ASSERT_EQ(w.z.Compress(), 7);
    UnzipRun run;
    // The thread count is tied to the header mode, so the two passes between them use both
    // single-threaded and multithreaded decoding.
    run.u.DecodeThreads = encryptHeaders ? 3 : 1;  // both ways of decoding
    run.u.SetPasswords({"backup password"});
    const fs::path out = w.dir.path() / "out";
    EXPECT_EQ(run.Extract(w.zip, out), 7);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front().code << " " << run.errors.front().file;
    EXPECT_EQ(FilesOf(out, true), FilesOf(w.src, true));
    EXPECT_EQ(MTime(out / "bin" / "random.bin"), FixedTime());
  }
}

INSTANTIATE_TEST_SUITE_P(TZip, WriterArchives, testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
