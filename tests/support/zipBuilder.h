// Builds small ZIP archives byte by byte, so that a test can state exactly what an entry's headers
// hold: names no tool would write, lying sizes, other methods, Unix modes, shared data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "writerTestUtil.h"

namespace plm::test {

struct BuiltEntry {
  BuiltEntry(std::string n, Bytes d, uint16_t m = 0, uint16_t madeBy = 0x031E, uint32_t attr = 0100644u << 16,
             uint16_t fl = 0, std::optional<uint32_t> c = {})
      : name(std::move(n)),
        data(std::move(d)),
        method(m),
        versionMadeBy(madeBy),
        externalAttr(attr),
        flags(fl),
        crc(c) {}

  std::string name;
  Bytes data;  // the entry's bytes as stored (already compressed for other methods)
  uint16_t method = 0;
  uint16_t versionMadeBy = 0x031E;  // Unix host
  uint32_t externalAttr = 0100644u << 16;
  uint16_t flags = 0;
  std::optional<uint32_t> crc;           // default: CRC-32 of data
  std::optional<uint64_t> unpacked;      // default: data's size
  std::optional<std::string> localName;  // default: name
  std::optional<int64_t> offset;         // central offset of the local header; default: where it was written
  Bytes extra;                           // extra field of both headers (whole blocks)
  // With flag bit 3 the local header's CRC and sizes are 0 and a data descriptor follows the data:
  // with its signature or without, with 4- or 8-byte sizes.
  bool descriptorSignature = true;
  bool descriptorZip64 = false;
};

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

inline uint32_t CrcOf(const Bytes& d) {
  return static_cast<uint32_t>(crc32_z(0, d.data(), d.size()));
}

// Raw deflate of data (for method-8 entries).
inline Bytes Deflated(const Bytes& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The archive: local headers with data, central directory, end record. DOS date 2021-06-15 12:34:56.
inline Bytes BuildZip(const std::vector<BuiltEntry>& entries, const Bytes& prefix = {}) {
  constexpr uint16_t kTime = (12 << 11) | (34 << 5) | (56 / 2);
  constexpr uint16_t kDate = ((2021 - 1980) << 9) | (6 << 5) | 15;
  Bytes out = prefix;
  std::vector<uint32_t> offsets;
  for (const BuiltEntry& e : entries) {
    offsets.push_back(static_cast<uint32_t>(out.size() - prefix.size()));
    const std::string& local = e.localName ? *e.localName : e.name;
    const uint32_t crc = e.crc ? *e.crc : CrcOf(e.data);
    const uint64_t unpacked = e.unpacked ? *e.unpacked : e.data.size();
    const bool descriptor = (e.flags & 0x0008) != 0;
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, kTime);
    Put16(out, kDate);
    Put32(out, descriptor ? 0 : crc);
    Put32(out, descriptor ? 0 : static_cast<uint32_t>(e.data.size()));
    Put32(out, descriptor ? 0 : static_cast<uint32_t>(unpacked));
    Put16(out, static_cast<uint16_t>(local.size()));
    Put16(out, static_cast<uint16_t>(e.extra.size()));
    out.insert(out.end(), local.begin(), local.end());
    out.insert(out.end(), e.extra.begin(), e.extra.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
    if (descriptor) {
      if (e.descriptorSignature) Put32(out, 0x08074B50);
      Put32(out, crc);
      for (const uint64_t size : {static_cast<uint64_t>(e.data.size()), unpacked}) {
        Put32(out, static_cast<uint32_t>(size));
        if (e.descriptorZip64) Put32(out, static_cast<uint32_t>(size >> 32));
      }
    }
  }
  const uint32_t centralPos = static_cast<uint32_t>(out.size() - prefix.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const BuiltEntry& e = entries[i];
    const uint64_t unpacked = e.unpacked ? *e.unpacked : e.data.size();
    const bool big = unpacked > 0xFFFFFFFEull;
    Put32(out, 0x02014B50);
    Put16(out, e.versionMadeBy);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, kTime);
    Put16(out, kDate);
    Put32(out, e.crc ? *e.crc : CrcOf(e.data));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put32(out, big ? 0xFFFFFFFFu : static_cast<uint32_t>(unpacked));
    Put16(out, static_cast<uint16_t>(e.name.size()));
    Put16(out, static_cast<uint16_t>(e.extra.size() + (big ? 12 : 0)));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, e.externalAttr);
    Put32(out, e.offset ? static_cast<uint32_t>(*e.offset) : offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.extra.begin(), e.extra.end());
    if (big) {  // ZIP64 block with the uncompressed size
      Put16(out, 0x0001);
      Put16(out, 8);
      Put32(out, static_cast<uint32_t>(unpacked));
      Put32(out, static_cast<uint32_t>(unpacked >> 32));
    }
  }
  const uint32_t centralSize = static_cast<uint32_t>(out.size() - prefix.size() - centralPos);
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put32(out, centralSize);
  Put32(out, centralPos);
  Put16(out, 0);
  return out;
}

inline Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace plm::test
