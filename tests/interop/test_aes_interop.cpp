// WinZip AES archives: TZip writes them and 7-Zip tests and extracts them (and refuses a wrong
// password); Python's zipfile checks their headers; the engine's AES decrypt routine reads them
// back, and reads archives that 7-Zip enciphered with AES-256.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <random>

#include "base/plmCrc.h"
#include "format/plmAesStreams.h"
#include "format/plmRecords.h"
#include "format/plmRecordsIO.h"
#include "streams/plmStreamsFile.h"
#include "writer/plmZip.h"
#include "writerTestUtil.h"
#include "zipOracles.h"

using namespace plm;
using namespace plm::test;
namespace fs = std::filesystem;

namespace {

// Not ASCII: the password goes into the key derivation as its UTF-8 bytes, as 7-Zip reads it.
const std::string kPassword = "tr0ub4dör&3";
// 7-Zip writes ZIP passwords of ASCII only.
const std::string kSevenPassword = "tr0ub4dor&3";

Bytes Inflate(const Bytes& in, size_t size) {
  Bytes out(size);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END && z.total_out == size ? out : Bytes{};
}

Bytes Bunzip(const Bytes& in, size_t size) {
  Bytes out(size + 1);
  auto n = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 static_cast<unsigned>(in.size()), 0, 0) != BZ_OK ||
      n != size)
    return {};
  out.resize(n);
  return out;
}

// What reading an archive through the AES decrypt routine gave, per entry name: the plain
// bytes, or the routine's failure.
struct ReadBack {
  std::map<std::string, Bytes> files;
  std::map<std::string, TAesDecryptResult> failures;
};

// Walks the central directory (an archive without comment) and reads every entry: AES entries
// through AesDecryptEntry, then the real method; plain stored entries as they are.
ReadBack ReadWithAesRoutine(const fs::path& zip, const std::string& password) {
  ReadBack rb;
  const Bytes all = ReadFileBytes(zip);
  TEndOfCentralDir end;
  if (all.size() < TEndOfCentralDir::Size ||
      !TEndOfCentralDir::Decode(std::span(all).last(TEndOfCentralDir::Size), end)) {
    ADD_FAILURE() << "no end record";
    return rb;
  }
  TFileStream32 in(zip.string(), kModeReadShareRead);
  size_t pos = end.CentralOffset;
  for (unsigned k = 0; k < end.TotalEntries; ++k) {
    TCentralHeader c;
    if (!TCentralHeader::Decode(std::span(all).subspan(pos), c)) {
      ADD_FAILURE() << "central header " << k;
      return rb;
    }
    const std::string name(
        all.begin() + static_cast<std::ptrdiff_t>(pos + TCentralHeader::Size),
        all.begin() + static_cast<std::ptrdiff_t>(pos + TCentralHeader::Size + c.NameLength));
    TExtraSizeFields sizes{c.PackedSize, c.UnpackedSize, c.LocalOffset};
    const auto extra = std::span(all).subspan(pos + TCentralHeader::Size + c.NameLength, c.ExtraLength);
    const auto aes = ParseExtraField(extra, TExtraHeaderKind::Central, sizes).Aes();
    pos += c.TotalLength();
    if (name.ends_with("/")) continue;
    TLocalHeader l;
    TLocalHeader::Decode(std::span(all).subspan(c.LocalOffset), l);
    in.SetPosition(c.LocalOffset + l.HeaderLength());
    Bytes data;
    uint16_t method = c.Method;
    if (c.Method == AesZipMethod) {
      EXPECT_TRUE(aes.has_value()) << name;
      if (!aes) continue;
      method = aes->Method;
      const TAesDecryptResult r =
          AesDecryptEntry(in, c.PackedSize, aes->Strength, password, [&](const uint8_t* p, size_t n) {
            data.insert(data.end(), p, p + n);
            return true;
          });
      if (r != TAesDecryptResult::Ok) {
        rb.failures[name] = r;
        continue;
      }
    } else {
      data.resize(c.PackedSize);
      in.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    Bytes plain = method == 8    ? Inflate(data, c.UnpackedSize)
                  : method == 12 ? Bunzip(data, c.UnpackedSize)
                                 : data;
    EXPECT_EQ(plain.size(), c.UnpackedSize) << name;
    // AE-1 and unencrypted entries carry the CRC; AE-2 stores 0.
    if (!aes || aes->Version == 1) {
      EXPECT_EQ(Crc32Of(plain.data(), static_cast<int64_t>(plain.size())), c.Crc32) << name;
    }
    rb.files[name] = std::move(plain);
  }
  return rb;
}

// Python's zipfile as an independent reader of the headers: method 99, flag bit 0, version
// needed 51, the AES block in both headers, the CRC rule of the vendor version, the stored size
// with salt, verifier and MAC; the empty file plain and stored.
int CheckHeadersWithPython(const fs::path& zip, const fs::path& src, int version, int strength) {
  const std::string code = R"(
import sys, zipfile, zlib, struct, os
zp, ver, st, src = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
salt = {1: 8, 2: 12, 3: 16}[st]
raw = open(zp, 'rb').read()
def aes_block(ex):
    p = 0
    while p + 4 <= len(ex):
        i, n = struct.unpack('<HH', ex[p:p+4])
        if i == 0x9901: return ex[p+4:p+4+n]
        p += 4 + n
z = zipfile.ZipFile(zp)
for i in z.infolist():
    data = open(os.path.join(src, i.filename), 'rb').read()
    sig, need, flags, method, _, _, crc, csize, usize, nlen, xlen = struct.unpack('<IHHHHHIIIHH', raw[i.header_offset:i.header_offset+30])
    lextra = raw[i.header_offset+30+nlen:i.header_offset+30+nlen+xlen]
    assert (flags, method, crc, csize, usize) == (i.flag_bits, i.compress_type, i.CRC, i.compress_size, i.file_size), i
    if not data:
        assert i.compress_type == 0 and not i.flag_bits & 1 and i.compress_size == 0 and aes_block(i.extra) is None, i
        continue
    assert i.compress_type == 99 and i.flag_bits & 1 and i.extract_version == 51 and need == 51, i
    blk = aes_block(i.extra)
    assert blk is not None and len(blk) == 7 and aes_block(lextra) == blk, i
    v, vendor, s, m = struct.unpack('<H2sBH', blk)
    assert (v, vendor, s) == (ver, b'AE', st) and m in (0, 8, 12), (i, blk)
    assert i.CRC == (zlib.crc32(data) if ver == 1 else 0), i
    if m == 0: assert i.compress_size == len(data) + salt + 12, i
)";
  return RunQuiet(Python3() + " -c " + ShellQuote(code) + " " + ShellQuote(zip.string()) + " " +
                  std::to_string(version) + " " + std::to_string(strength) + " " + ShellQuote(src.string()));
}

struct AesInterop : ::testing::Test {
  TempDir dir;
  fs::path src, zip;
  std::map<std::string, Bytes> files;
  std::vector<int> errors;
  TZip z;

  void SetUp() override {
    src = dir.path() / "src";
    zip = dir.path() / "backup.zip";
    std::mt19937 rng(11);
    Bytes noise(150000);  // deflate grows it: the entry falls back to stored, the cipher restarts
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
    files = {{"notes.txt", Bytes(text.begin(), text.end())},
             {"noise.bin", noise},
             {"tiny.txt", Bytes{'h', 'i'}},
             {"empty.dat", Bytes{}}};
    for (const auto& [name, data] : files) WriteFileBytes(src / name, data);
    SetUpWriter(z, src, zip, errors);
    z.SetPassword(kPassword);
  }
};

}  // namespace

TEST_F(AesInterop, SevenZipTestsAndExtractsEveryStrengthVersionAndMethod) {
  struct Case {
    TEncryptionMethod method;
    TCompressMethod compress;
  } cases[] = {{emAes2_128, cmDeflate}, {emAes2_128, cmStore}, {emAes1_128, cmDeflate},
               {emAes2_192, cmBz2},     {emAes1_256, cmStore}, {emAes2_256, cmDeflate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.compress));
    fs::remove(zip);
    errors.clear();
    z.SetEncryptionMethod(c.method);
    z.SetCompressMethod(c.compress);
    ASSERT_EQ(z.Compress(), 4);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(z.EncryptionMethod(), c.method);  // never turned into the traditional cipher

    EXPECT_EQ(Run7zTest(zip.string(), kPassword), 0);
    EXPECT_NE(Run7zTest(zip.string(), "wrong password"), 0);
    TempDir out;
    ASSERT_EQ(RunQuiet("7z x -bd -y -p" + ShellQuote(kPassword) + " -o" + ShellQuote(out.path().string()) +
                       " " + ShellQuote(zip.string())),
              0);
    for (const auto& [name, data] : files) EXPECT_EQ(ReadFileBytes(out.path() / name), data) << name;
    EXPECT_EQ(CheckHeadersWithPython(zip, src, AesVendorVersion(c.method), AesStrength(c.method)), 0);

    // The engine's decrypt routine reads what the writer wrote.
    const ReadBack rb = ReadWithAesRoutine(zip, kPassword);
    EXPECT_TRUE(rb.failures.empty());
    EXPECT_EQ(rb.files, files);
  }
}

TEST_F(AesInterop, IncrementalRunCarriesAesEntriesOver) {
  z.SetEncryptionMethod(emAes2_128);
  ASSERT_EQ(z.Compress(), 4);
  files["added.txt"] = Bytes{'n', 'e', 'w'};
  WriteFileBytes(src / "added.txt", files["added.txt"]);
  ASSERT_EQ(z.Compress(), 1);
  EXPECT_EQ(Run7zTest(zip.string(), kPassword), 0);
  EXPECT_EQ(CheckHeadersWithPython(zip, src, 2, 1), 0);
  EXPECT_EQ(ReadWithAesRoutine(zip, kPassword).files, files);
}

TEST_F(AesInterop, DecryptRoutineReadsSevenZipAes256Archives) {
  for (const char* level : {"-mx0", "-mx5"}) {
    SCOPED_TRACE(level);
    const fs::path seven = dir.path() / (std::string("seven") + level + ".zip");
    ASSERT_EQ(RunQuiet("cd " + ShellQuote(src.string()) + " && 7z a -bd -tzip -mem=AES256 " + level + " -p" +
                       ShellQuote(kSevenPassword) + " " + ShellQuote(seven.string()) + " ."),
              0);
    const ReadBack rb = ReadWithAesRoutine(seven, kSevenPassword);
    EXPECT_TRUE(rb.failures.empty());
    EXPECT_EQ(rb.files, files);
    const ReadBack wrong = ReadWithAesRoutine(seven, "not it");
    EXPECT_TRUE(wrong.files.size() <= 1);  // at most the empty file, which 7-Zip may leave plain
    for (const auto& [name, r] : wrong.failures) EXPECT_EQ(r, TAesDecryptResult::WrongPassword) << name;
  }
}
