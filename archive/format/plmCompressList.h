// The pending-entry list of one update run: one record, one raw central-header
// block, one lookup name and one base-folder length per entry, addressed by the
// same index. Lookups by name go through an index of exact (byte for byte)
// names, so queueing N files against M entries costs N lookups, not N * M.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/plmConsts.h"

namespace plm {

// What the entry writer does with a pending entry.
enum TEntryAction : uint8_t {
  acCompress = 0,     // compress the found file (a new entry or a changed entry's new version)
  acCopy = 1,         // copy the old entry unchanged
  acDrop = 2,         // leave it out
  acCopyRenamed = 3,  // copy the old entry under a new name
};

struct TPendingBackup;

// One pending entry.
struct TCompressFileInfo {
  uint8_t Action = acCompress;
  int64_t LocalOffset = 0;  // in the old archive, or in the output once written
  // Bits 32..47 of the sizes whose low halves the central-header block holds.
  uint16_t UnpackedSizeHigh = 0;
  uint16_t PackedSizeHigh = 0;
  bool HeadersEncrypted = false;
  TEncryptionMethod Encryption = emNone;
  int32_t CommentLength = 0;
  std::vector<uint8_t> Comment;  // the entry's comment bytes (old entries)
  int64_t OldExtraPos = 0;       // position of the old central extra field
  // The AES block (0x9901) of a WinZip AES entry written in this run.
  std::array<uint8_t, 11> AesBlock{};
  bool HasAesBlock = false;
  // The NTFS time block (0x000A) of an entry written in this run.
  std::array<uint8_t, 36> NtfsBlock{};
  bool HasNtfsBlock = false;
  // The modification time the entry's NTFS time block holds (100-ns ticks
  // since 1601, UTC); 0 when it has none.
  uint64_t NtfsModified = 0;
  // The name bytes as they stand in the archive (old entries: as read; new
  // entries: as written) and an old entry's central extra field.
  std::string RawName;
  std::vector<uint8_t> OldExtra;
  // An old entry's 64-bit sizes as its directory gave them (ZIP64 values
  // included); -1 for entries written in this run.
  int64_t OldPackedSize = -1;
  int64_t OldUnpackedSize = -1;
  // An entry written in this run: the tag of the file it is made from (0: none), recorded in its
  // central header.
  uint64_t SourceTag = 0;

  // An old entry dropped because a queued entry took its place on disk: a folder now has the name of
  // the file it was made from, or a file the name of the folder that held it.
  bool Displaced = false;

  // A queued file that replaces an old entry: the old entry's index. The old
  // entry stays held back (dropped) only once the new version was written;
  // otherwise the entry writer copies it after all.
  int Replaces = -1;
  // A refreshed entry (replaced in place): the old entry as it was, restored
  // and copied when the new version cannot be written.
  std::shared_ptr<TPendingBackup> Backup;
};

struct TPendingBackup {
  TCompressFileInfo Info;
  std::vector<uint8_t> HeaderBlock;
  std::string Name;
};

// Size, compressed size, DOS date-time (date high, time low), attributes,
// Unix mode and the NTFS modification time, as GetEntryInfo and SetEntryInfo
// exchange them (SetEntryInfo leaves the NTFS time out).
struct TEntryInfo {
  int64_t Size = 0;
  int64_t PackedSize = 0;
  uint32_t DosDateTime = 0;
  uint32_t Attributes = 0;    // the kept DOS attribute bits
  uint32_t Mode = 0;          // st_mode (the high half of the external attributes)
  uint64_t NtfsModified = 0;  // the NTFS time block's modification time; 0 when none
};

class TCompressHeaderObj {
 public:
  TCompressHeaderObj() = default;
  TCompressHeaderObj(const TCompressHeaderObj&) = delete;
  TCompressHeaderObj& operator=(const TCompressHeaderObj&) = delete;

  void Init() { Clear(); }
  void Clear();
  void Done() { Clear(); }

  int Count() const { return static_cast<int>(records_.size()); }

  // Appends a copy of info and of headerSize bytes of headerBlock (none when
  // headerBlock is null or headerSize is 0). False only when memory ran out.
  bool Add(uint8_t kind, TCompressFileInfo info, const std::string& name, const uint8_t* headerBlock,
           int16_t baseLen, uint16_t headerSize);
  // Makes room for count entries in one step (a directory read, for example).
  void Reserve(size_t count);

  TCompressFileInfo& GetFileInfo(int i) { return records_.at(static_cast<size_t>(i)); }
  const TCompressFileInfo& GetFileInfo(int i) const { return records_.at(static_cast<size_t>(i)); }
  std::vector<uint8_t>& HeaderBlock(int i) { return blocks_.at(static_cast<size_t>(i)); }
  const std::string& Name(int i) const { return names_.at(static_cast<size_t>(i)); }
  int BaseLen(int i) const { return baseLens_.at(static_cast<size_t>(i)); }
  void SetBaseLen(int i, int len) { baseLens_.at(static_cast<size_t>(i)) = len; }

  // Replaces the lookup name of entry i, keeping the index in step.
  void SetName(int i, const std::string& name);
  // The first entry of exactly this name, or -1.
  int IndexOf(const std::string& name) const;

  // Drops every name and sets the count to 0 (the "nothing to do" path).
  void ClearNames() { Clear(); }

 private:
  std::vector<TCompressFileInfo> records_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::vector<std::string> names_;
  std::vector<int> baseLens_;
  std::unordered_map<std::string, std::set<int>> index_;
};

}  // namespace plm
