// The traditional cipher against other tools: an entry we encipher opens in unzip, 7-Zip and
// Python's zipfile with the password (and not with another one); an entry that Info-ZIP zip
// enciphered opens with our cipher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/plmCrc.h"
#include "crypto/plmCrypt.h"
#include "toolRun.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

using test::Bytes;
using test::Python3;
using test::RunTool;
using test::ShellQuote;
using test::ToolResult;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
uint32_t Get16(const Bytes& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8);
}
uint32_t Get32(const Bytes& b, size_t at) {
  return Get16(b, at) | (Get16(b, at + 2) << 16);
}

// A minimal archive by hand: one stored entry enciphered with our cipher, its central header and
// the end record. With useTimeCheck the entry has flag bit 3 and a data descriptor, and the check
// byte is the DOS time's high byte.
Bytes BuildArchive(const std::string& name, const std::string& data, const std::string& password,
                   bool useTimeCheck) {
  const uint32_t crc = Crc32Of(data.data(), static_cast<int64_t>(data.size()));
  const uint16_t dosTime = 0x6B2D, dosDate = 0x5A8F;  // 2025-04-15 13:25:26
  const uint16_t flags = useTimeCheck ? 0x0009 : 0x0001;
  uint8_t header[EncryptionHeaderSize];
  TCipherKeys keys;
  MakeEncryptionHeader(keys, password, useTimeCheck ? uint32_t{dosTime} << 16 : crc, header);
  Bytes body(data.begin(), data.end());
  EncryptBuffer(keys, KeyKindData, body.data(), static_cast<int64_t>(body.size()));
  const uint32_t packed = static_cast<uint32_t>(body.size() + EncryptionHeaderSize);
  const uint32_t size = static_cast<uint32_t>(data.size());

  Bytes zip;
  Put32(zip, 0x04034B50);
  Put16(zip, 20);
  Put16(zip, flags);
  Put16(zip, 0);  // stored
  Put16(zip, dosTime);
  Put16(zip, dosDate);
  Put32(zip, useTimeCheck ? 0 : crc);
  Put32(zip, useTimeCheck ? 0 : packed);
  Put32(zip, useTimeCheck ? 0 : size);
  Put16(zip, static_cast<uint32_t>(name.size()));
  Put16(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), header, header + EncryptionHeaderSize);
  zip.insert(zip.end(), body.begin(), body.end());
  if (useTimeCheck) {
    Put32(zip, 0x08074B50);
    Put32(zip, crc);
    Put32(zip, packed);
    Put32(zip, size);
  }

  const uint32_t centralAt = static_cast<uint32_t>(zip.size());
  Put32(zip, 0x02014B50);
  Put16(zip, 0x0314);  // made by Unix, version 2.0
  Put16(zip, 20);
  Put16(zip, flags);
  Put16(zip, 0);
  Put16(zip, dosTime);
  Put16(zip, dosDate);
  Put32(zip, crc);
  Put32(zip, packed);
  Put32(zip, size);
  Put16(zip, static_cast<uint32_t>(name.size()));
  Put16(zip, 0);  // extra
  Put16(zip, 0);  // comment
  Put16(zip, 0);  // disk
  Put16(zip, 0);  // internal attributes
  Put32(zip, 0100644u << 16);
  Put32(zip, 0);  // local header offset
  zip.insert(zip.end(), name.begin(), name.end());
  const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - centralAt;

  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, centralSize);
  Put32(zip, centralAt);
  Put16(zip, 0);
  return zip;
}

// One Python run: the right password reads the entry back as expectedFile holds it and passes
// testzip; every wrong password is refused (bad password, or a CRC error when the one-byte check
// happens to pass). Prints "ok" when all holds.
std::string PythonCheck(const std::string& zipPath, const std::string& expectedFile,
                        const std::string& password, const std::vector<std::string>& wrong) {
  std::string cmd = Python3() + " -c " +
                    ShellQuote(
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "name = z.namelist()[0]\n"
                        "z.setpassword(sys.argv[3].encode())\n"
                        "assert z.testzip() is None\n"
                        "assert z.read(name) == open(sys.argv[2], 'rb').read()\n"
                        "for w in sys.argv[4:]:\n"
                        "    try:\n"
                        "        z.read(name, pwd=w.encode())\n"
                        "    except (RuntimeError, zipfile.BadZipFile):\n"
                        "        continue\n"
                        "    sys.exit('accepted ' + w)\n"
                        "print('ok')\n") +
                    " " + ShellQuote(zipPath) + " " + ShellQuote(expectedFile) + " " + ShellQuote(password);
  for (const auto& w : wrong) cmd += " " + ShellQuote(w);
  return cmd;
}

std::string SampleData() {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
  return data;
}

TEST(CipherInterop, OurEntryOpensInOtherToolsWithThePasswordOnly) {
  test::TempDir tmp;
  const std::string data = SampleData();
  const std::string expected = (tmp.path() / "expected.txt").string();
  test::WriteFileText(expected, data);
  for (bool timeCheck : {false, true}) {
    SCOPED_TRACE(timeCheck ? "check byte from the DOS time (flag bit 3)" : "check byte from the CRC");
    const std::string zip = (tmp.path() / (timeCheck ? "t.zip" : "c.zip")).string();
    test::WriteFileBytes(zip, BuildArchive("sample.txt", data, "pw secret", timeCheck));

    ToolResult r = RunTool("unzip -P " + ShellQuote("pw secret") + " -t " + ShellQuote(zip));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
    r = RunTool("unzip -P " + ShellQuote("pw secret") + " -p " + ShellQuote(zip));
    EXPECT_EQ(r.output, data);
    r = RunTool("7z t -p" + ShellQuote("pw secret") + " " + ShellQuote(zip));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    r = RunTool(PythonCheck(zip, expected, "pw secret", {"pw secreT", "x"}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");

    for (const char* wrong : {"pw secreT", "x"}) {
      r = RunTool("unzip -P " + ShellQuote(wrong) + " -t " + ShellQuote(zip));
      EXPECT_NE(r.exitCode, 0) << wrong << "\n" << r.output;
      r = RunTool("7z t -p" + ShellQuote(wrong) + " " + ShellQuote(zip));
      EXPECT_NE(r.exitCode, 0) << wrong << "\n" << r.output;
    }
  }
}

TEST(CipherInterop, InfoZipEntryOpensWithOurCipher) {
  test::TempDir tmp;
  const std::string data = SampleData();
  const auto src = tmp.path() / "plain.txt";
  test::WriteFileText(src, data);
  const std::string zip = (tmp.path() / "z.zip").string();
  ToolResult r = RunTool("cd " + ShellQuote(tmp.path().string()) + " && zip -q -0 -P " +
                         ShellQuote("über pw") + " z.zip plain.txt");
  ASSERT_EQ(r.exitCode, 0) << r.output;

  const Bytes z = test::ReadFileBytes(zip);
  ASSERT_EQ(Get32(z, 0), 0x04034B50u);
  const uint16_t flags = static_cast<uint16_t>(Get16(z, 6));
  ASSERT_TRUE(flags & 1);
  ASSERT_EQ(Get16(z, 8), 0u);  // stored
  const uint16_t dosTime = static_cast<uint16_t>(Get16(z, 10));
  // The CRC lives in the central header when the local one defers it to a data descriptor.
  ASSERT_EQ(Get32(z, z.size() - 22), 0x06054B50u);
  const size_t central = Get32(z, z.size() - 22 + 16);
  ASSERT_EQ(Get32(z, central), 0x02014B50u);
  const uint32_t crc = Get32(z, central + 16);
  const size_t dataAt = 30 + Get16(z, 26) + Get16(z, 28);

  uint8_t plainHeader[EncryptionHeaderSize];
  TCipherKeys keys;
  EXPECT_FALSE(CheckEncryptionHeader(keys, &z[dataAt], plainHeader, flags, crc, "", dosTime));
  ASSERT_TRUE(CheckEncryptionHeader(keys, &z[dataAt], plainHeader, flags, crc, "über pw", dosTime));
  Bytes body(z.begin() + static_cast<long>(dataAt + EncryptionHeaderSize),
             z.begin() + static_cast<long>(dataAt + EncryptionHeaderSize + data.size()));
  DecryptBuffer(keys, KeyKindData, body.data(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(std::string(body.begin(), body.end()), data);
  EXPECT_EQ(Crc32Of(body.data(), static_cast<int64_t>(body.size())), crc);
}

}  // namespace
}  // namespace plm
