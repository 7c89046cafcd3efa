// Archives as earlier versions of the engine wrote them: the engine's own size extension (extra block
// 0x0064) after the name in local and central headers, and the engine's own 64-bit end record in
// place of the 22-byte one. Built byte by byte with the engine's record types, so that the reader and
// the update path can be tested on them although the writer no longer makes them.
//
// An entry may be a hole: a stored entry of holeSize zero bytes that the file leaves unwritten, so
// that an archive above 4 GiB takes a few kilobytes of disk and no time to make.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/plmRecords.h"
#include "format/plmRecordsExtra.h"
#include "writerTestUtil.h"

namespace plm::test {

struct OldKindEntry {
  std::string name;
  Bytes data;  // the stored bytes (already compressed for method 8)
  uint16_t method = 0;
  uint64_t unpacked = 0;  // for method 8: the size before compression
  uint32_t crc = 0;       // for method 8: the CRC of the uncompressed bytes
  uint64_t holeSize = 0;  // > 0: a stored entry of this many zero bytes, left as a hole
};

// The CRC-32 of count zero bytes, without reading them.
inline uint32_t CrcOfZeros(uint64_t count) {
  const Bytes block(1 << 20, 0);
  const uint32_t blockCrc = static_cast<uint32_t>(crc32_z(0, block.data(), block.size()));
  uint32_t crc = 0;
  for (; count >= block.size(); count -= block.size())
    crc = static_cast<uint32_t>(crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size())));
  return static_cast<uint32_t>(crc32_z(crc, block.data(), count));
}

inline OldKindEntry OldStored(std::string name, const std::string& text) {
  OldKindEntry e;
  e.name = std::move(name);
  e.data.assign(text.begin(), text.end());
  e.unpacked = e.data.size();
  e.crc = static_cast<uint32_t>(crc32_z(0, e.data.data(), e.data.size()));
  return e;
}

// Writes the archive; every entry carries the size extension, the end is the own 64-bit record.
inline void WriteOldKindZip(const std::filesystem::path& path, const std::vector<OldKindEntry>& entries) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return;
  uint64_t pos = 0;
  auto put = [&](const uint8_t* p, size_t n) {
    if (n > 0 && ::pwrite(fd, p, n, static_cast<off_t>(pos)) != static_cast<ssize_t>(n)) return;
    pos += n;
  };
  Bytes central;
  for (const OldKindEntry& e : entries) {
    const bool hole = e.holeSize > 0;
    const uint64_t packed = hole ? e.holeSize : e.data.size();
    const uint64_t unpacked = hole ? e.holeSize : e.unpacked;
    const TSizeExtension ext = TSizeExtension::Make(packed, unpacked, pos);
    TLocalHeader l;
    l.Method = e.method;
    l.DosTime = (12 << 11) | (34 << 5);
    l.DosDate = ((2020 - 1980) << 9) | (5 << 5) | 17;
    l.Crc32 = hole ? CrcOfZeros(e.holeSize) : e.crc;
    l.PackedSize = static_cast<uint32_t>(packed);
    l.UnpackedSize = static_cast<uint32_t>(unpacked);
    l.NameLength = static_cast<uint16_t>(e.name.size());
    l.ExtraLength = TSizeExtension::Size;
    TCentralHeader c;
    c.CopyFromLocal(l);
    c.VersionMadeBy = (3 << 8) | 20;
    c.ExternalAttr = (0100644u << 16) | 0x20;
    c.LocalOffset = static_cast<uint32_t>(pos);
    const auto lb = l.Encode();
    const auto eb = ext.Encode();
    put(lb.data(), lb.size());
    put(reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size());
    put(eb.data(), eb.size());
    if (hole)
      pos += e.holeSize;
    else
      put(e.data.data(), e.data.size());
    const auto cb = c.Encode();
    central.insert(central.end(), cb.begin(), cb.end());
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), eb.begin(), eb.end());
  }
  TEnd64Record end;
  end.EntriesOnDisk = end.TotalEntries = entries.size();
  end.CentralSize = central.size();
  end.CentralOffset = pos;
  put(central.data(), central.size());
  const auto endBytes = end.Encode();
  put(endBytes.data(), endBytes.size());
  ::close(fd);
}

}  // namespace plm::test
