// The ZIP writer's side of an archive's directory: reading the old central
// directory into the pending list, copying old entries raw, and writing the
// new central directory with its end record. Enciphered ("PL") headers are read
// and written with the key state the caller passes (its component's).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "crypto/plmCrypt.h"
#include "format/plmCompressList.h"
#include "format/plmRecords.h"
#include "streams/plmStreamsBase.h"

namespace plm {

// Turns a central header's name bytes (and its extra field) into the lookup
// name ("/" separators).
using TNameDecoder = std::function<std::string(const TCentralHeader& central, const std::string& raw,
                                               std::span<const uint8_t> extra)>;

// Reads `entries` central headers starting at centralPos (sfxOffset is added
// to every stored offset) and appends one pending entry (Action acCopy) per
// header; headers in the enciphered form are read with the header keys of keys. Returns false when the
// directory is damaged: a header that is not a central header, a name, extra field, comment or local
// offset outside the archive, or a central header after the last one counted.
bool ReadCentralDirectory(TStream32& in, int64_t centralPos, uint64_t entries, int64_t sfxOffset,
                          TCompressHeaderObj& list, const TNameDecoder& decodeName, TCipherKeys& keys);

// The bytes an old entry takes in its archive: local header, name, extra
// field, data and a data descriptor when it has one. Raises EReadError (E_READ) when
// the local header does not match or the entry does not fit in the archive,
// so that a damaged entry is never copied as "the rest of the archive".
int64_t OldEntryLength(TStream32& in, const TCompressFileInfo& info, const std::vector<uint8_t>& block,
                       TCipherKeys& keys);

// The stretches of an old archive that the entries copied so far take. Two
// entries whose bytes overlap are damage: directory records that point at the
// same local data, or into another entry's data, would have every run copy
// those bytes once per record (a small archive growing to gigabytes).
class TCopiedRanges {
 public:
  // Claims [start, start + length); raises EReadError (E_READ) when it overlaps a
  // stretch claimed before.
  void Claim(int64_t start, int64_t length);

 private:
  std::map<int64_t, int64_t> ends_;  // start -> end of each claimed stretch
};

// Copies an old entry byte for byte to the end of out, or under a new name
// when newNameBytes is given (the local header then gets the new name, its
// enciphered form kept, and both headers the UTF-8 flag the new name needs).
// An entry written with the engine's old size extension gets standard ZIP64
// in both headers instead (plmZip64.h). Records the new offset in the entry
// and its central header. With copied, the entry's bytes are claimed there
// first (an overlap raises E_READ before anything is copied).
void CopyOldEntry(TStream32& in, TStream32& out, TCompressFileInfo& info, std::vector<uint8_t>& block,
                  TCipherKeys& keys, const std::string* newNameBytes = nullptr,
                  TCopiedRanges* copied = nullptr);

// The central header record of one entry of the archive (46 bytes, name, extra field, comment),
// enciphered when the entry's headers are; empty for an entry that is not in the archive (dropped,
// or never written).
std::vector<uint8_t> CentralRecordBytes(const TCompressFileInfo& info, const std::vector<uint8_t>& block,
                                        TCipherKeys& keys);

// Writes the central headers of every entry not dropped (an entry written in
// this run gets a ZIP64 block for the values that do not fit its fields),
// then the end of the archive: the 22-byte end record, preceded by the ZIP64
// end record and its locator when the count, the directory's size or its
// offset does not fit (plmZip64.h), then the archive comment. A write error
// raises.
void WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list, const std::string& comment,
                           TCipherKeys& keys);

// The 22-byte end record with zero counts and no comment.
void WriteEmptyEnding(TStream32& out);

}  // namespace plm
