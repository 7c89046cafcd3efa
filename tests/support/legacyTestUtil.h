// Helpers for the legacy decoder tests: fixture files, the entries of a ZIP file found by walking
// its local headers, one decode of an entry's compressed bytes into memory, an LSB-first bit
// writer for hand-made streams, and a minimal ZIP writer for handing such streams to other tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/plmCrc.h"
#include "codecs/legacy/plmLegacy.h"
#include "format/plmRecords.h"

namespace plm {
// Names results in test failures.
inline void PrintTo(TLegacyResult r, std::ostream* os) {
  *os << LegacyResultName(r);
}
}  // namespace plm

namespace plm::test {

using Bytes = std::vector<uint8_t>;

inline std::string LegacyData(const std::string& name) {
  std::string path = QUORVEL_TEST_DATA;
  path += '/';
  path += name;
  return path;
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct TRawEntry {
  std::string Name;
  uint16_t Method = 0;
  uint16_t Flags = 0;
  uint32_t Crc = 0;
  uint32_t Unpacked = 0;
  Bytes Packed;
};

// The entries of a ZIP file whose local headers carry their sizes, in file order.
inline std::vector<TRawEntry> LocalEntries(const Bytes& zip) {
  std::vector<TRawEntry> entries;
  size_t pos = 0;
  TLocalHeader h;
  while (pos + TLocalHeader::Size <= zip.size() &&
         TLocalHeader::Decode(std::span(zip.data() + pos, TLocalHeader::Size), h) &&
         h.Signature == SigLocal) {
    const size_t data = pos + h.HeaderLength();
    if (data + h.PackedSize > zip.size()) break;
    TRawEntry e;
    e.Name.assign(reinterpret_cast<const char*>(zip.data() + pos + TLocalHeader::Size), h.NameLength);
    e.Method = h.Method;
    e.Flags = h.Flags;
    e.Crc = h.Crc32;
    e.Unpacked = h.UnpackedSize;
    e.Packed.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                    zip.begin() + static_cast<std::ptrdiff_t>(data + h.PackedSize));
    entries.push_back(std::move(e));
    pos = data + h.PackedSize;
  }
  return entries;
}

inline std::optional<TRawEntry> EntryNamed(const Bytes& zip, const std::string& name) {
  for (auto& e : LocalEntries(zip)) {
    if (e.Name == name) return e;
  }
  return std::nullopt;
}

struct TDecodeRun {
  TLegacyResult Result = TLegacyResult::Ok;
  Bytes Output;
  uint32_t Crc = 0;       // final CRC-32 of the written bytes
  int64_t BytesLeft = 0;  // the run counter, started at the stated size
  int Progress = 0;       // progress calls
  int64_t SourceReads = 0;
};

struct TDecodeOptions {
  int64_t Unpacked = -1;     // the stated size; -1: the data's own
  int64_t CancelAfter = -1;  // set the cancel flag at the progress call with this many bytes written or more
  int64_t FailWriteAfter = -1;  // the sink refuses once this many bytes were written
  size_t SourcePiece = 0;       // the source hands out at most this many bytes per call (0: any)
  int64_t CancelAtRead = -1;    // set the cancel flag when the source is read for this (1-based) time
};

inline TDecodeRun DecodeRaw(int method, uint16_t flags, const Bytes& packed, int64_t unpacked,
                            const TDecodeOptions& options = {}) {
  TDecodeRun run;
  bool cancel = false;
  uint32_t crc = CrcInitial;
  size_t taken = 0;
  run.BytesLeft = unpacked;
  TLegacyContext c;
  c.Source = [&](uint8_t* buffer, size_t count) {
    if (++run.SourceReads == options.CancelAtRead) cancel = true;
    size_t n = std::min(count, packed.size() - taken);
    if (options.SourcePiece != 0) n = std::min(n, options.SourcePiece);
    std::copy_n(packed.data() + taken, n, buffer);
    taken += n;
    return n;
  };
  c.Sink = [&](const uint8_t* data, size_t count) {
    if (options.FailWriteAfter >= 0 &&
        static_cast<int64_t>(run.Output.size() + count) > options.FailWriteAfter) {
      return false;
    }
    run.Output.insert(run.Output.end(), data, data + count);
    return true;
  };
  c.Progress = [&](int64_t written) {
    ++run.Progress;
    if (options.CancelAfter >= 0 && written >= options.CancelAfter) cancel = true;
  };
  c.PackedSize = static_cast<int64_t>(packed.size());
  c.UnpackedSize = unpacked;
  c.Flags = flags;
  c.Cancel = &cancel;
  c.BytesLeft = &run.BytesLeft;
  c.Crc = &crc;
  run.Result = DecodeLegacy(method, c);
  run.Crc = crc ^ CrcInitial;
  return run;
}

inline TDecodeRun DecodeEntry(const TRawEntry& e, const TDecodeOptions& options = {}) {
  return DecodeRaw(e.Method, e.Flags, e.Packed, options.Unpacked >= 0 ? options.Unpacked : e.Unpacked,
                   options);
}

// Writes bits first into the lowest bits of each byte.
class TBitWriter {
 public:
  void Bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  // A prefix code, most significant bit first (as deflate stores its codes).
  void Code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1, 1);
  }
  void AlignToByte() { used_ = 0; }
  void Byte(uint8_t b) {
    AlignToByte();
    bytes_.push_back(b);
  }
  const Bytes& Data() const { return bytes_; }
  size_t BitCount() const { return bytes_.size() * 8 - (used_ == 0 ? 0 : 8 - used_); }

 private:
  Bytes bytes_;
  unsigned used_ = 0;
};

// A one-entry ZIP file with the given compressed data, for other tools to test.
inline Bytes MakeZip(const std::string& name, uint16_t method, uint16_t flags, const Bytes& packed,
                     const Bytes& original) {
  auto u16 = [](Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](Bytes& b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
  };
  const uint32_t crc = Crc32Of(original.data(), static_cast<int64_t>(original.size()));
  auto common = [&](Bytes& b) {
    u16(b, 20);  // version needed
    u16(b, flags);
    u16(b, method);
    u16(b, 0);
    u16(b, 0x5A21);  // 2025-01-01
    u32(b, crc);
    u32(b, static_cast<uint32_t>(packed.size()));
    u32(b, static_cast<uint32_t>(original.size()));
    u16(b, static_cast<uint32_t>(name.size()));
    u16(b, 0);
  };
  Bytes zip;
  u32(zip, 0x04034B50);
  common(zip);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), packed.begin(), packed.end());
  const uint32_t central = static_cast<uint32_t>(zip.size());
  u32(zip, 0x02014B50);
  u16(zip, 20);  // made by
  common(zip);
  u16(zip, 0);  // comment
  u16(zip, 0);  // disk
  u16(zip, 0);  // internal attributes
  u32(zip, 0);  // external attributes
  u32(zip, 0);  // local header offset
  zip.insert(zip.end(), name.begin(), name.end());
  const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - central;
  u32(zip, 0x06054B50);
  u16(zip, 0);
  u16(zip, 0);
  u16(zip, 1);
  u16(zip, 1);
  u32(zip, centralSize);
  u32(zip, central);
  u16(zip, 0);
  return zip;
}

}  // namespace plm::test
