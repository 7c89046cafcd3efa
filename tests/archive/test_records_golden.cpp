// Golden bytes from an outside writer: Info-ZIP zip writes a small archive at run time and zipinfo -v
// describes it. Headers and end records built from zipinfo's values alone must encode to exactly the
// bytes zip wrote, and decoding zip's bytes must give zipinfo's values.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format/plmRecords.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "writerTestUtil.h"

namespace plm {
namespace {

using test::Bytes;
using test::TempDir;

// Runs a shell command line (built from fixed text and a mkdtemp folder) and returns its output.
std::string RunCommand(const std::string& Command, int* ExitCode = nullptr) {
  // Reads the pipe until end of file; if popen fails, nothing was run, so the output is empty and
  // ExitCode is left untouched.
  std::string Output;
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (!Pipe) return Output;
  char Buffer[4096];
  size_t N;
  while ((N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Output.append(Buffer, N);
  // pclose gives the raw wait status rather than the exit code, so callers can only rely on zero
  // meaning success.
  const int Status = ::pclose(Pipe);
  if (ExitCode) *ExitCode = Status;
  return Output;
}

// Both tools must be on the path for the echo to run; any other output, including none, means the
// tests are skipped.
bool HaveTools() {
  return RunCommand("command -v zip >/dev/null && command -v zipinfo >/dev/null && echo yes") == "yes\n";
}

// Sets a file's modification time to a local wall-clock time.
void SetLocalMtime(const std::filesystem::path& File, int Year, int Month, int Day, int Hour, int Minute,
                   int Second) {
  // tm_isdst of -1 lets mktime decide on daylight saving, so the stored wall-clock time is the one
  // given; zip writes local time into the DOS stamp, which makes zipinfo show these same numbers.
  std::tm Tm{};
  Tm.tm_year = Year - 1900;
  Tm.tm_mon = Month - 1;
  Tm.tm_mday = Day;
  Tm.tm_hour = Hour;
  Tm.tm_min = Minute;
  Tm.tm_sec = Second;
  Tm.tm_isdst = -1;
  // Access and modification times get the same value from two calls on the same normalised Tm.
  const timeval Times[2] = {{std::mktime(&Tm), 0}, {std::mktime(&Tm), 0}};
  ASSERT_EQ(::utimes(File.c_str(), Times), 0);
}

// One "Central directory entry #n" section of zipinfo -v, as label -> value.
using TSection = std::map<std::string, std::string>;

// Text is the whole zipinfo output. End holds the part before the first entry marker. Entries and
// Names follow the archive's order, but a name is pushed only when its line is found.
struct TZipInfo {
  std::string Text;
  TSection End;  // the end-of-central-directory section
  std::vector<TSection> Entries;
  std::vector<std::string> Names;
};

// Only indented "label: value" lines count. The label stops at its first colon and trailing blanks
// are trimmed from the value. With a repeated label, emplace keeps the first value.
TSection ParseSection(const std::string& Text) {
  TSection Section;
  std::istringstream In(Text);
  std::string Line;
  static const std::regex Pair(R"(^\s+([^:]+?):\s+(.*?)\s*$)");
  std::smatch M;
  while (std::getline(In, Line))
    if (std::regex_match(Line, M, Pair)) Section.emplace(M[1].str(), M[2].str());
  return Section;
}

// The text is cut at each entry marker, and each entry's body runs up to the next one. With no
// marker, Pos is npos, the whole text becomes End and Entries stays empty.
TZipInfo ZipInfo(const std::filesystem::path& Archive) {
  TZipInfo Info;
  Info.Text = RunCommand("zipinfo -v '" + Archive.string() + "'");
  const std::string Marker = "Central directory entry #";
  size_t Pos = Info.Text.find(Marker);
  Info.End = ParseSection(Info.Text.substr(0, Pos));
  while (Pos != std::string::npos) {
    // Searching from Pos + 1 skips the marker the current entry starts with.
    const size_t Next = Info.Text.find(Marker, Pos + 1);
    const std::string Body =
        Info.Text.substr(Pos, Next == std::string::npos ? std::string::npos : Next - Pos);
    Info.Entries.push_back(ParseSection(Body));
    // The entry's name stands alone on the first indented line after the dashes.
    std::istringstream In(Body);
    std::string Line;
    while (std::getline(In, Line))
      if (Line.rfind("  ", 0) == 0 && Line.find(':') == std::string::npos &&
          Line.find_first_not_of(' ') != std::string::npos) {
        Info.Names.push_back(Line.substr(2));
        break;
      }
    Pos = Next;
  }
  return Info;
}

// Returns the first run of digits, for example 158 from "158 bytes". With no digits, it records a
// failure and returns 0.
uint64_t FirstNumber(const std::string& Text) {
  std::smatch M;
  static const std::regex Number(R"((\d+))");
  if (!std::regex_search(Text, M, Number)) ADD_FAILURE() << "no number in '" << Text << "'";
  return M.empty() ? 0 : std::stoull(M[1].str());
}

// "2.0" -> 20
uint16_t Version(const std::string& Text) {
  const size_t Dot = Text.find('.');
  return static_cast<uint16_t>(std::stoi(Text.substr(0, Dot)) * 10 + std::stoi(Text.substr(Dot + 1)));
}

// "2021 Mar 4 05:06:08" -> DOS time and date words
void DosStamp(const std::string& Text, uint16_t& Time, uint16_t& Date) {
  static const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::istringstream In(Text);
  int Year, Day, H, Min, S;
  std::string Month;
  char Colon;
  In >> Year >> Month >> Day >> H >> Colon >> Min >> Colon >> S;
  int Mon = 0;
  while (Mon < 12 && Month != Months[Mon]) ++Mon;
  Date = static_cast<uint16_t>(((Year - 1980) << 9) | ((Mon + 1) << 5) | Day);
  Time = static_cast<uint16_t>((H << 11) | (Min << 5) | (S / 2));
}

// The method codes are 0 for stored and 8 for deflated; any other text fails the test.
uint16_t MethodOf(const std::string& Text) {
  if (Text == "none (stored)") return 0;
  if (Text == "deflated") return 8;
  ADD_FAILURE() << "unexpected method " << Text;
  return 0xFFFF;
}

// These values set bits 1 and 2 of the general-purpose flags, which a deflated entry uses for its
// compression level.
uint16_t DeflateFlags(const std::string& SubType) {
  if (SubType == "maximum") return 2;
  if (SubType == "fast") return 4;
  if (SubType == "superfast") return 6;
  return 0;  // normal, or no sub-type line for a stored entry
}

// The result becomes the high byte of VersionMadeBy.
uint16_t HostOf(const std::string& Text) {
  if (Text == "Unix") return 3;
  if (Text.rfind("MS-DOS", 0) == 0) return 0;
  ADD_FAILURE() << "unexpected host " << Text;
  return 0;
}

// The central header as zipinfo describes it.
TCentralHeader CentralFromZipInfo(const TSection& E) {
  // Every fixed field comes only from zipinfo's labels. at() throws if a label is missing, which
  // fails the test. For example, Unix with version 3.0 gives VersionMadeBy 3<<8 | 30 = 0x031E.
  TCentralHeader C;
  C.VersionMadeBy = static_cast<uint16_t>(HostOf(E.at("file system or operating system of origin")) << 8 |
                                          Version(E.at("version of encoding software")));
  C.VersionNeeded = Version(E.at("minimum software version required to extract"));
  C.Method = MethodOf(E.at("compression method"));
  C.Flags = C.Method == 8 ? DeflateFlags(E.at("compression sub-type (deflation)")) : 0;
  // Bit 0 marks encryption and bit 3 marks a data descriptor after the data.
  if (E.at("file security status") != "not encrypted") C.Flags |= 1;
  if (E.at("extended local header") != "no") C.Flags |= 8;
  DosStamp(E.at("file last modified on (DOS date/time)"), C.DosTime, C.DosDate);
  C.Crc32 = static_cast<uint32_t>(std::stoul(E.at("32-bit CRC value (hex)"), nullptr, 16));
  C.PackedSize = static_cast<uint32_t>(FirstNumber(E.at("compressed size")));
  C.UnpackedSize = static_cast<uint32_t>(FirstNumber(E.at("uncompressed size")));
  C.NameLength = static_cast<uint16_t>(FirstNumber(E.at("length of filename")));
  C.ExtraLength = static_cast<uint16_t>(FirstNumber(E.at("length of extra field")));
  C.CommentLength = static_cast<uint16_t>(FirstNumber(E.at("length of file comment")));
  // zipinfo counts disks from 1, while the header counts them from 0.
  C.DiskStart = static_cast<uint16_t>(FirstNumber(E.at("disk number on which file begins")) - 1);
  // Bit 0 of the internal attributes marks a text file.
  C.InternalAttr = E.at("apparent file type") == "text" ? 1 : 0;
  uint32_t UnixMode = 0, DosAttr = 0;
  // zipinfo puts the attribute value inside the label, so keys are matched by prefix. The offsets
  // 22 and 24 are the prefix lengths, and stoul stops at the first character that is not a digit.
  for (const auto& [Key, Value] : E) {
    if (Key.rfind("Unix file attributes (", 0) == 0)
      UnixMode = static_cast<uint32_t>(std::stoul(Key.substr(22), nullptr, 8));
    if (Key.rfind("MS-DOS file attributes (", 0) == 0)
      DosAttr = static_cast<uint32_t>(std::stoul(Key.substr(24), nullptr, 16));
  }
  // The Unix mode fills the high 16 bits and the DOS attributes the low ones, so mode 100644 octal
  // (0x81A4) gives 0x81A40000 | DosAttr.
  C.ExternalAttr = UnixMode << 16 | DosAttr;
  C.LocalOffset = static_cast<uint32_t>(FirstNumber(E.at("offset of local header from start of archive")));
  return C;
}

// An out-of-range slice records a failure and returns an empty buffer, so the comparisons that
// follow fail instead of reading past the end.
Bytes Slice(const Bytes& B, uint64_t Offset, uint64_t Length) {
  EXPECT_TRUE(RangeFits(Offset, Length, B.size())) << "offset " << Offset << " length " << Length;
  if (!RangeFits(Offset, Length, B.size())) return {};
  return Bytes(B.begin() + static_cast<std::ptrdiff_t>(Offset),
               B.begin() + static_cast<std::ptrdiff_t>(Offset + Length));
}

template <typename T>
Bytes ToBytes(const T& Record) {
  const auto A = Record.Encode();
  return Bytes(A.begin(), A.end());
}

class RecordsGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in this suite is skipped rather than failed when the tools are missing.
    if (!HaveTools()) GTEST_SKIP() << "zip/zipinfo not installed";
    test::WriteFileText(Dir.path() / "a.txt", "hello hello hello hello\n");
    test::WriteFileText(Dir.path() / "empty.bin", "");
    // Even seconds are used because the DOS time keeps only seconds divided by two; an odd second
    // would come back one lower.
    SetLocalMtime(Dir.path() / "a.txt", 2021, 3, 4, 5, 6, 8);
    SetLocalMtime(Dir.path() / "empty.bin", 2019, 12, 31, 23, 59, 58);
  }
  // Running zip inside the folder makes the archive store bare names such as a.txt, not full
  // paths.
  std::string InDir(const std::string& Command) { return "cd '" + Dir.path().string() + "' && " + Command; }

  TempDir Dir;
};

TEST_F(RecordsGolden, HeadersAndEndRecordMatchZipInfo) {
  // -X: no extra fields, so the local and central headers carry the same lengths. One entry comment and
  // an archive comment exercise the comment lengths.
  int Status = -1;
  // zip -c reads one comment line per entry from standard input, so a.txt gets "entry note" (10
  // bytes) and empty.bin an empty one. zip -z then reads "archive note" as the archive comment.
  RunCommand(InDir("printf 'entry note\\n\\n' | zip -q -X -c t.zip a.txt empty.bin && printf 'archive note' "
                   "| zip -q -z t.zip"),
             &Status);
  ASSERT_EQ(Status, 0);
  const Bytes Archive = test::ReadFileBytes(Dir.path() / "t.zip");
  const TZipInfo Info = ZipInfo(Dir.path() / "t.zip");
  ASSERT_EQ(Info.Entries.size(), 2u) << Info.Text;
  ASSERT_EQ(CentralFromZipInfo(Info.Entries[0]).CommentLength, 10) << "the entry comment did not arrive";

  // End record: offset, entry count, directory size and position, comment.
  const uint64_t EndPos = FirstNumber(Info.End.at("Actual end-cent-dir record offset"));
  std::smatch M;
  // The entry count, directory size, directory offset and comment length appear only in zipinfo's
  // free text, so each is found by a regex.
  ASSERT_TRUE(std::regex_search(Info.Text, M, std::regex(R"(central directory contains (\d+) entr)")));
  const uint16_t Count = static_cast<uint16_t>(std::stoi(M[1].str()));
  ASSERT_TRUE(std::regex_search(Info.Text, M, std::regex(R"(central directory is (\d+) \()")));
  const uint32_t DirSize = static_cast<uint32_t>(std::stoul(M[1].str()));
  ASSERT_TRUE(std::regex_search(Info.Text, M, std::regex(R"(beginning of the zipfile\s+is (\d+) \()")));
  const uint32_t DirOffset = static_cast<uint32_t>(std::stoul(M[1].str()));
  ASSERT_TRUE(std::regex_search(Info.Text, M, std::regex(R"(zipfile comment is (\d+) bytes long)")));
  const uint16_t CommentLength = static_cast<uint16_t>(std::stoi(M[1].str()));

  // The end record is built from zipinfo's numbers alone, so an exact byte match proves that the
  // encoder lays them out as zip does.
  TEndOfCentralDir End;
  End.EntriesOnDisk = End.TotalEntries = Count;
  End.CentralSize = DirSize;
  End.CentralOffset = DirOffset;
  End.CommentLength = CommentLength;
  EXPECT_EQ(ToBytes(End), Slice(Archive, EndPos, TEndOfCentralDir::Size));
  // The archive comment directly follows the fixed record and ends the file.
  EXPECT_EQ(EndPos + TEndOfCentralDir::Size + CommentLength, Archive.size());
  TEndOfCentralDir Decoded;
  ASSERT_TRUE(TEndOfCentralDir::Decode(Slice(Archive, EndPos, TEndOfCentralDir::Size), Decoded));
  EXPECT_EQ(Decoded, End);
  EXPECT_EQ(ClassifySignature(Decoded.Signature, htEnding).Type, htEnding);

  // Each central header, walked from the directory start, and the local header it points at.
  uint64_t Pos = DirOffset;
  for (size_t i = 0; i < Info.Entries.size(); ++i) {
    SCOPED_TRACE("entry " + Info.Names[i]);
    const TCentralHeader Expected = CentralFromZipInfo(Info.Entries[i]);
    EXPECT_EQ(Expected.NameLength, Info.Names[i].size());
    EXPECT_EQ(ToBytes(Expected), Slice(Archive, Pos, TCentralHeader::Size));
    TCentralHeader Central;
    ASSERT_TRUE(TCentralHeader::Decode(Slice(Archive, Pos, TCentralHeader::Size), Central));
    EXPECT_EQ(Central, Expected);
    const Bytes Name = Slice(Archive, Pos + TCentralHeader::Size, Central.NameLength);
    EXPECT_EQ(std::string(Name.begin(), Name.end()), Info.Names[i]);

    // With -X there are no extra fields, so the local header derived from the central one must
    // match zip's local bytes exactly.
    TLocalHeader ExpectedLocal = Expected.ToLocal();
    EXPECT_EQ(ToBytes(ExpectedLocal), Slice(Archive, Expected.LocalOffset, TLocalHeader::Size));
    TLocalHeader Local;
    ASSERT_TRUE(TLocalHeader::Decode(Slice(Archive, Expected.LocalOffset, TLocalHeader::Size), Local));
    EXPECT_EQ(Local, ExpectedLocal);
    // The entry ends where the next one (or the directory) begins.
    const uint64_t Next =
        i + 1 < Info.Entries.size()
            ? FirstNumber(Info.Entries[i + 1].at("offset of local header from start of archive"))
            : DirOffset;
    // The local entry's length as computed must reach exactly the next entry's offset, leaving no
    // gap or overlap.
    EXPECT_EQ(Expected.LocalOffset + Local.EntryLength(), Next);
    Pos += Central.TotalLength();
  }
  // The walk must end exactly where the directory ends, so no central header was skipped or
  // miscounted.
  EXPECT_EQ(Pos, uint64_t{DirOffset} + DirSize);
}

TEST_F(RecordsGolden, Zip64RecordsMatchZipInfo) {
  // zip -fz writes ZIP64 records even for a small archive: a ZIP64 extra block in both headers, the
  // ZIP64 end record, its locator, then the 22-byte record with 0xFFFFFFFF in the offset.
  int Status = -1;
  // -fz forces ZIP64 records even though every size would fit in 32 bits.
  RunCommand(InDir("zip -q -X -fz z.zip a.txt"), &Status);
  ASSERT_EQ(Status, 0);
  const Bytes Archive = test::ReadFileBytes(Dir.path() / "z.zip");
  const TZipInfo Info = ZipInfo(Dir.path() / "z.zip");
  ASSERT_EQ(Info.Entries.size(), 1u) << Info.Text;

  // In this archive, zipinfo's end-record offset points at the ZIP64 end record, as the comparison
  // with End64Offset shows.
  const uint64_t End64Pos = FirstNumber(Info.End.at("Actual end-cent-dir record offset"));
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Info.Text, M, std::regex(R"(central directory is (\d+) \()")));
  const uint64_t DirSize = std::stoull(M[1].str());
  ASSERT_TRUE(std::regex_search(Info.Text, M, std::regex(R"(beginning of the zipfile\s+is (\d+) \()")));
  const uint64_t DirOffset = std::stoull(M[1].str());

  ASSERT_GE(Archive.size(), TEndOfCentralDir::Size + TZip64Locator::Size);
  // Without an archive comment, the 22-byte end record closes the file and the locator sits
  // directly before it.
  const uint64_t EndPos = Archive.size() - TEndOfCentralDir::Size;
  const uint64_t LocatorPos = EndPos - TZip64Locator::Size;
  TZip64Locator Locator;
  ASSERT_TRUE(TZip64Locator::Decode(Slice(Archive, LocatorPos, TZip64Locator::Size), Locator));
  EXPECT_EQ(Locator.Signature, SigZip64Locator);
  EXPECT_EQ(Locator.End64Offset, End64Pos);
  EXPECT_EQ(Locator.TotalDisks, 1u);
  EXPECT_EQ(ToBytes(Locator), Slice(Archive, LocatorPos, TZip64Locator::Size));

  TZip64EndRecord End64;
  ASSERT_TRUE(TZip64EndRecord::Decode(Slice(Archive, End64Pos, TZip64EndRecord::Size), End64));
  EXPECT_EQ(End64.Signature, SigZip64End);
  EXPECT_EQ(End64Pos + TZip64EndRecord::Size, LocatorPos);  // ends where the locator begins
  EXPECT_EQ(End64.CentralSize, DirSize);
  EXPECT_EQ(End64.CentralOffset, DirOffset);
  EXPECT_EQ(End64.TotalEntries, 1u);
  EXPECT_EQ(ToBytes(End64), Slice(Archive, End64Pos, TZip64EndRecord::Size));

  TEndOfCentralDir End;
  ASSERT_TRUE(TEndOfCentralDir::Decode(Slice(Archive, EndPos, TEndOfCentralDir::Size), End));
  EXPECT_EQ(End.Signature, SigEnding);
  EXPECT_EQ(End.TotalEntries, 1u);

  // The central header holds 0xFFFFFFFF for the uncompressed size; the ZIP64 block supplies zipinfo's.
  const TCentralHeader Expected = CentralFromZipInfo(Info.Entries[0]);
  TCentralHeader Central;
  ASSERT_TRUE(TCentralHeader::Decode(Slice(Archive, DirOffset, TCentralHeader::Size), Central));
  EXPECT_EQ(Central.UnpackedSize, 0xFFFFFFFFu);
  // Sizes starts with the header's 32-bit values, and ParseExtraField fills in the ones the ZIP64
  // block supplies. The uncompressed size is rebuilt from its low word in Sizes and the high word
  // in the block.
  TExtraSizeFields Sizes{Central.PackedSize, Central.UnpackedSize, Central.LocalOffset};
  const TExtraFieldInfo Extra = ParseExtraField(
      Slice(Archive, DirOffset + TCentralHeader::Size + Central.NameLength, Central.ExtraLength),
      TExtraHeaderKind::Central, Sizes);
  EXPECT_EQ(Extra.Zip64.Id, ExtraIdZip64);
  EXPECT_EQ(Combine64(Sizes.UnpackedSize, Extra.Zip64.UnpackedHigh), Expected.UnpackedSize);
  EXPECT_EQ(Sizes.PackedSize, Expected.PackedSize);

  // The local header marks both sizes; its ZIP64 block carries both.
  TLocalHeader Local;
  ASSERT_TRUE(TLocalHeader::Decode(Slice(Archive, 0, TLocalHeader::Size), Local));
  // A local header has no offset field, so the third value is 0.
  TExtraSizeFields LocalSizes{Local.PackedSize, Local.UnpackedSize, 0};
  ParseExtraField(Slice(Archive, TLocalHeader::Size + Local.NameLength, Local.ExtraLength),
                  TExtraHeaderKind::Local, LocalSizes);
  EXPECT_EQ(LocalSizes.UnpackedSize, Expected.UnpackedSize);
  EXPECT_EQ(LocalSizes.PackedSize, Expected.PackedSize);
}

}  // namespace
}  // namespace plm
