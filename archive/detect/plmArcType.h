// Archive-type detection: what an opened archive stream is, where its
// directory or data lies, and the records of a ZIP archive's end.
//
// DetectArcType never raises and never reads outside the stream: every offset
// and length taken from the file is checked against the file's size first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/plmConsts.h"
#include "crypto/plmCrypt.h"
#include "format/plmRecords.h"
#include "streams/plmStreams.h"

namespace plm {

// What the drive holding an archive is (for telling spanned sets apart).
struct TDriveFacts {
  bool Removable = false;
  std::string VolumeLabel;
};

// What detection leaves in the component.
struct TArchiveInfo {
  int64_t ArchiveSize = 0;
  // The first central header (or the first local header when only local
  // headers were found) for the ZIP types; where the data was found for the
  // other families; -1 = not determined.
  int64_t ArchiveStart = -1;
  // Bytes in front of the ZIP archive's own data: added to stored offsets.
  int64_t SfxOffset = 0;
  THeaderTypeState HeaderKinds;

  // The end of a ZIP archive, as the end-record search found it.
  uint32_t EndSignature = 0;  // the end record's signature (0: none found)
  int64_t EndPos = -1;        // file position of the end record
  int64_t CentralPos = -1;    // file position of the central directory
  // Bytes of the comment the end record states that the file does not hold: it was cut off there.
  int64_t CommentMissing = 0;
  TEndOfCentralDir Ending;  // for the own 64-bit record: its first 16 bytes
  TEnd64Record End64;
  TZip64Locator Locator;
  TZip64EndRecord Zip64End;
  TCentralHeader FirstCentral;
  TLocalHeader FirstLocal;
  std::array<uint8_t, 512> TarHeader{};

  uint32_t ArchiveDate = 0x00210020;  // local DOS date-time of the file

  // Entry count and directory size from whichever end record the archive has.
  uint64_t TotalEntries() const;
  uint64_t CentralSize() const;
  // An end record that counts no entries and no directory: an empty ZIP.
  bool IsEmptyZip() const;

  // The end records count more than one disk: the last part of a spanned or split set.
  bool SpansDisks() const;
  // The disks of the set (1 for a plain archive), the disk where the central directory starts and
  // its offset on that disk, from whichever end record the archive has.
  uint32_t DiskCount() const;
  uint32_t CentralDisk() const;
  uint64_t CentralOffset() const;
};

// What detection needs from its component besides the stream.
struct TDetectContext {
  std::string ArchiveName;  // for the ".jar" rule and the drive test
  // The writer's main-comment stream; the reader has none.
  TMainCommentStream* Comment = nullptr;
  // Reads the facts of the drive holding a path; false when it cannot.
  // Empty: the process-wide drive layer answers.
  std::function<bool(const std::string& path, TDriveFacts& facts)> ReadDrive;
  // The seed that enciphered ("PL") end records and central headers are read with: the
  // component's header seed.
  TSeedKeyRecord HeaderSeed = HeaderKeyDefaults;
};

// Decides what the stream holds. Fills info; the stream's progress and cancel
// hooks are detached meanwhile and restored; its position is left anywhere.
// A stream that fails to read (EReadError with the system's reason) and a
// block that cannot be had (std::bad_alloc) raise: they tell nothing of what
// the file is.
TArcType DetectArcType(TStream32* stream, TArchiveInfo& info, const TDetectContext& ctx = {});

// The end-of-central-directory search over [floor, end) of the stream: the
// position of the first central header, or of a local header when only such
// were found; 0 when nothing was found (also for an empty archive, whose end
// record then stands in info with htEnding); -1 when the directory is damaged.
int64_t FindEndOfCentralDir(TStream32& stream, int64_t floor, int64_t end, TArchiveInfo& info,
                            const TDetectContext& ctx = {});

// The four-byte test of an archive's head. insideExe: the bytes were found
// inside an executable. May set info.ArchiveStart.
TArcType ClassifyArchiveHead(bool insideExe, const uint8_t head[4], TStream32& stream, TArchiveInfo& info,
                             const TDetectContext& ctx);

// Display name of an entry's compression method for the ZIP types. aesMethod
// is the real method an AES entry (99) records; externalAttr the central
// header's external attributes.
std::string GetMethodName(TArcType arcType, uint16_t method, uint16_t flags, uint16_t aesMethod = 0,
                          uint32_t externalAttr = 0);

}  // namespace plm
