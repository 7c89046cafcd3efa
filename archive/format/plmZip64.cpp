#include "format/plmZip64.h"

#include <algorithm>
#include <optional>

#include "format/plmEntryAttrs.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"

namespace plm {

namespace {

// Calls f(position, id, data length) for every whole block of the field; returns where the walk
// stopped (the field's end, or the head of a block that overruns it).
template <typename F>
size_t WalkBlocks(std::span<const uint8_t> extra, F&& f) {
  size_t p = 0;
  while (p + ExtraBlockHeadSize <= extra.size()) {
    const uint16_t id = GetU16(&extra[p]);
    const uint16_t len = GetU16(&extra[p + 2]);
    if (len > extra.size() - p - ExtraBlockHeadSize) break;
    f(p, id, len);
    p += ExtraBlockHeadSize + len;
  }
  return p;
}

std::vector<uint8_t> Zip64Block(const std::vector<uint64_t>& values) {
  std::vector<uint8_t> block(ExtraBlockHeadSize + 8 * values.size());
  PutU16(block.data(), ExtraIdZip64);
  PutU16(block.data() + 2, static_cast<uint16_t>(8 * values.size()));
  size_t at = ExtraBlockHeadSize;
  for (uint64_t v : values) {
    PutU64(&block[at], v);
    at += 8;
  }
  return block;
}

// Where a central ZIP64 block keeps the offset: after the sizes whose fields are marked.
size_t OffsetSlot(const TCentralHeader& c) {
  return (c.UnpackedSize == Zip64Marker32 ? 8 : 0) + (c.PackedSize == Zip64Marker32 ? 8 : 0);
}

// The position of the offset inside the central ZIP64 block, when the header marks the offset and
// its one ZIP64 block has room for it.
std::optional<size_t> OffsetInBlock(const TCentralHeader& c, std::span<const uint8_t> extra) {
  std::optional<size_t> at;
  int blocks = 0;
  if (c.LocalOffset != Zip64Marker32) return at;
  WalkBlocks(extra, [&](size_t p, uint16_t id, uint16_t len) {
    if (id != ExtraIdZip64) return;
    ++blocks;
    if (OffsetSlot(c) + 8 <= len) at = p + ExtraBlockHeadSize + OffsetSlot(c);
  });
  if (blocks != 1) at.reset();
  return at;
}

}  // namespace

bool HasExtraBlock(std::span<const uint8_t> extra, uint16_t id) {
  bool found = false;
  WalkBlocks(extra, [&](size_t, uint16_t blockId, uint16_t) { found = found || blockId == id; });
  return found;
}

std::span<const uint8_t> ExtraBlockData(std::span<const uint8_t> extra, uint16_t id) {
  std::span<const uint8_t> data;
  bool found = false;
  WalkBlocks(extra, [&](size_t p, uint16_t blockId, uint16_t len) {
    if (found || blockId != id) return;
    found = true;
    data = extra.subspan(p + ExtraBlockHeadSize, len);
  });
  return data;
}

std::vector<uint8_t> WithoutExtraBlocks(std::span<const uint8_t> extra, std::initializer_list<uint16_t> ids) {
  std::vector<uint8_t> kept;
  const size_t end = WalkBlocks(extra, [&](size_t p, uint16_t id, uint16_t len) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      kept.insert(kept.end(), extra.begin() + static_cast<std::ptrdiff_t>(p),
                  extra.begin() + static_cast<std::ptrdiff_t>(p + ExtraBlockHeadSize + len));
  });
  kept.insert(kept.end(), extra.begin() + static_cast<std::ptrdiff_t>(end), extra.end());
  return kept;
}

std::vector<uint8_t> LocalZip64(TLocalHeader& local, uint64_t unpacked, uint64_t packed) {
  local.UnpackedSize = local.PackedSize = Zip64Marker32;
  local.VersionNeeded = std::max(local.VersionNeeded, ZipVersionZip64);
  return Zip64Block({unpacked, packed});
}

std::vector<uint8_t> CentralZip64(TCentralHeader& c, uint64_t unpacked, uint64_t packed, uint64_t offset) {
  // A size of exactly 0xFFFFFFFF in a header that needs no ZIP64 otherwise stays in its field, as
  // Info-ZIP's zip writes it: every reader takes the field as it is when the header has no ZIP64
  // block, while unzip carries a ZIP64 size of exactly 0xFFFFFFFF over to the next entry and reads
  // that entry's ZIP64 block wrong.
  const bool zip64 = unpacked > Zip64Marker32 || packed > Zip64Marker32 || Overflows32(offset);
  std::vector<uint64_t> values;
  auto place = [&](uint32_t& field, uint64_t value) {
    if (zip64 && Overflows32(value)) values.push_back(value);
    field = Overflows32(value) ? Zip64Marker32 : static_cast<uint32_t>(value);
  };
  place(c.UnpackedSize, unpacked);
  place(c.PackedSize, packed);
  place(c.LocalOffset, offset);
  if (values.empty()) return {};
  c.VersionNeeded = std::max(c.VersionNeeded, ZipVersionZip64);
  return Zip64Block(values);
}

void PlaceCopiedCentral(TCentralHeader& c, std::vector<uint8_t>& extra, uint64_t unpacked, uint64_t packed,
                        uint64_t offset) {
  if (!HasExtraBlock(extra, ExtraIdSizeExtension)) {
    if (const auto at = OffsetInBlock(c, extra)) {
      PutU64(&extra[*at], offset);
      return;
    }
    if (c.LocalOffset != Zip64Marker32 && !Overflows32(offset)) {
      c.LocalOffset = static_cast<uint32_t>(offset);
      return;
    }
  }
  std::vector<uint8_t> rest = WithoutExtraBlocks(extra, {ExtraIdZip64, ExtraIdSizeExtension});
  extra = CentralZip64(c, unpacked, packed, offset);
  extra.insert(extra.end(), rest.begin(), rest.end());
}

bool ConvertLocalSizeExtension(TLocalHeader& local, std::vector<uint8_t>& extra, uint64_t unpacked,
                               uint64_t packed) {
  if (!HasExtraBlock(extra, ExtraIdSizeExtension)) return false;
  std::vector<uint8_t> rest = WithoutExtraBlocks(extra, {ExtraIdSizeExtension});
  extra.clear();
  if (Overflows32(unpacked) || Overflows32(packed)) {
    rest = WithoutExtraBlocks(rest, {ExtraIdZip64});
    extra = LocalZip64(local, unpacked, packed);
  } else {
    local.UnpackedSize = static_cast<uint32_t>(unpacked);
    local.PackedSize = static_cast<uint32_t>(packed);
  }
  extra.insert(extra.end(), rest.begin(), rest.end());
  local.ExtraLength = static_cast<uint16_t>(extra.size());
  return true;
}

bool TDirectoryEnd::NeedsZip64() const {
  return Entries >= Zip64Marker16 || Overflows32(CentralSize) || Overflows32(CentralOffset);
}

std::vector<uint8_t> TDirectoryEnd::Encode() const {
  std::vector<uint8_t> out;
  if (NeedsZip64()) {
    TZip64EndRecord z;
    z.VersionMadeBy = (kHostUnix << 8) | ZipVersionZip64;
    z.VersionNeeded = ZipVersionZip64;
    z.EntriesOnDisk = z.TotalEntries = Entries;
    z.CentralSize = CentralSize;
    z.CentralOffset = CentralOffset;
    TZip64Locator l;
    l.End64Offset = CentralOffset + CentralSize;
    l.TotalDisks = 1;
    const auto zb = z.Encode();
    const auto lb = l.Encode();
    out.insert(out.end(), zb.begin(), zb.end());
    out.insert(out.end(), lb.begin(), lb.end());
  }
  TEndOfCentralDir e;
  e.EntriesOnDisk = e.TotalEntries = static_cast<uint16_t>(std::min<uint64_t>(Entries, Zip64Marker16));
  e.CentralSize = static_cast<uint32_t>(std::min<uint64_t>(CentralSize, Zip64Marker32));
  e.CentralOffset = static_cast<uint32_t>(std::min<uint64_t>(CentralOffset, Zip64Marker32));
  e.CommentLength = CommentLength;
  const auto eb = e.Encode();
  out.insert(out.end(), eb.begin(), eb.end());
  return out;
}

}  // namespace plm
