/*
 * Locates a PE image's string-table resources by following its headers. Open reads the PE and
 * optional headers and the section table, RvaToPos maps a relative virtual address to a file
 * offset through those sections, and Entry walks one level of the resource tree. ReadPeStringTable
 * must call Open first. It then descends the type, block and language levels to a data entry and
 * reads length-prefixed 16-bit strings from it. Every read goes through the bounded detection
 * reads, so an offset past the file's end makes that step fail instead of reading outside the
 * file.
 */
#include "detect/plmDetectPe.h"

#include <optional>

#include "detect/plmDetectIO.h"
#include "format/plmRecordsIO.h"

namespace plm {

namespace {

constexpr uint32_t kRtString = 6;
// Keeps a directory's claimed entry count, which can reach 131070, from driving that many reads.
constexpr uint16_t kMaxDirEntries = 4096;  // a sane bound on one resource directory

struct TSection {
  uint32_t VirtualSize, VirtualAddress, RawSize, RawPos;
};

class TPeReader {
 public:
  TPeReader(TStream32& s, int64_t size) : s_(s), size_(size) {}

  // False, leaving v unchanged, when the two bytes do not lie wholly within the file.
  bool U16(int64_t pos, uint16_t& v) {
    uint8_t b[2];
    if (!detect::ReadExact(s_, size_, pos, b, 2)) return false;
    v = GetU16(b);
    return true;
  }
  bool U32(int64_t pos, uint32_t& v) {
    uint8_t b[4];
    if (!detect::ReadExact(s_, size_, pos, b, 4)) return false;
    v = GetU32(b);
    return true;
  }

  // Loads the headers; false when the file is no PE image with resources.
  bool Open() {
    uint32_t peOffset = 0, sig = 0;
    if (!U32(0x3C, peOffset) || !U32(peOffset, sig) || sig != 0x00004550) return false;
    const int64_t coff = static_cast<int64_t>(peOffset) + 4;
    uint16_t sections = 0, optSize = 0, magic = 0;
    if (!U16(coff + 2, sections) || !U16(coff + 16, optSize)) return false;
    const int64_t opt = coff + 20;
    if (!U16(opt, magic)) return false;
    // The optional header's magic picks the layout: PE32 (0x10B) and PE32+ (0x20B) keep the
    // data-directory count and table at different offsets, and any other magic ends detection.
    int64_t countPos, dirs;
    if (magic == 0x10B)
      countPos = opt + 92, dirs = opt + 96;
    else if (magic == 0x20B)
      countPos = opt + 108, dirs = opt + 112;
    else
      return false;
    uint32_t dirCount = 0;
    // The resource directory is data directory 2, at 8 bytes per entry, so the count must be at
    // least three and dirs+16 must fall within the optional header.
    if (!U32(countPos, dirCount) || dirCount < 3) return false;
    if (dirs + 24 > opt + optSize) return false;
    if (!U32(dirs + 16, resourceRva_) || resourceRva_ == 0) return false;
    const int64_t table = opt + optSize;
    // Section headers are 40 bytes each and follow the optional header; at most 96 are read.
    for (uint16_t i = 0; i < sections && i < 96; ++i) {
      TSection sec{};
      const int64_t p = table + int64_t{i} * 40;
      if (!U32(p + 8, sec.VirtualSize) || !U32(p + 12, sec.VirtualAddress) || !U32(p + 16, sec.RawSize) ||
          !U32(p + 20, sec.RawPos))
        return false;
      sections_.push_back(sec);
    }
    // Open succeeds only when the resource RVA falls in the raw data of a section that was read.
    return RvaToPos(resourceRva_).has_value();
  }

  std::optional<int64_t> RvaToPos(uint64_t rva) const {
    for (const TSection& s : sections_) {
      const uint64_t span = s.VirtualSize > s.RawSize ? s.VirtualSize : s.RawSize;
      // The first section whose virtual range, taken as the larger of virtual and raw size, holds
      // rva decides. Example: VirtualAddress 0x1000, RawPos 0x400, RawSize 0x200, VirtualSize
      // 0x300; rva 0x1150 maps to 0x550, while rva 0x1250 lies in the virtual-only tail and gives
      // nothing.
      if (rva >= s.VirtualAddress && rva < uint64_t{s.VirtualAddress} + span) {
        const uint64_t delta = rva - s.VirtualAddress;
        if (delta >= s.RawSize) return std::nullopt;
        const uint64_t pos = uint64_t{s.RawPos} + delta;
        if (pos >= static_cast<uint64_t>(size_)) return std::nullopt;
        return static_cast<int64_t>(pos);
      }
    }
    return std::nullopt;
  }

  // Finds the entry with the given id (or the first entry when id < 0) of the
  // resource directory at offset dirOffset of the resource section; returns
  // its OffsetToData word.
  std::optional<uint32_t> Entry(uint32_t dirOffset, int64_t id) {
    const auto dir = RvaToPos(uint64_t{resourceRva_} + dirOffset);
    if (!dir) return std::nullopt;
    uint16_t named = 0, ids = 0;
    if (!U16(*dir + 12, named) || !U16(*dir + 14, ids)) return std::nullopt;
    const uint32_t count = uint32_t{named} + ids;
    for (uint32_t i = 0; i < count && i < kMaxDirEntries; ++i) {
      uint32_t name = 0, data = 0;
      const int64_t e = *dir + 16 + int64_t{i} * 8;
      if (!U32(e, name) || !U32(e + 4, data)) return std::nullopt;
      // Named entries (high bit set) never match an id; with id < 0 the first entry is taken
      // whatever it is.
      if (id < 0 || (!(name & 0x80000000u) && name == static_cast<uint32_t>(id))) return data;
    }
    return std::nullopt;
  }

  uint32_t ResourceRva() const { return resourceRva_; }

 private:
  TStream32& s_;
  int64_t size_;
  uint32_t resourceRva_ = 0;
  std::vector<TSection> sections_;
};

}  // namespace

std::vector<std::string> ReadPeStringTable(TStream32& stream, int64_t size, uint16_t firstId, uint16_t lastId,
                                           size_t maxChars) {
  std::vector<std::string> out;
  if (lastId < firstId) return out;
  TPeReader pe(stream, size);
  if (!pe.Open()) return out;
  const auto types = pe.Entry(0, kRtString);
  // The type entry must point to a subdirectory (high bit set), and its low 31 bits are that
  // subdirectory's offset in the resource section.
  if (!types || !(*types & 0x80000000u)) return out;
  out.resize(lastId - firstId + 1u);
  // id is 32-bit, so the loop ends even when lastId is 65535.
  for (uint32_t id = firstId; id <= lastId; ++id) {
    // Strings come in blocks of 16: block (id / 16) + 1, index id % 16.
    const auto block = pe.Entry(*types & 0x7FFFFFFFu, id / 16 + 1);
    if (!block || !(*block & 0x80000000u)) continue;
    const auto lang = pe.Entry(*block & 0x7FFFFFFFu, -1);
    // The language level must end in a data entry (high bit clear). Its offset is relative to the
    // resource section, and its first two words are the data's RVA and size.
    if (!lang || (*lang & 0x80000000u)) continue;
    const auto entry = pe.RvaToPos(uint64_t{pe.ResourceRva()} + *lang);
    uint32_t dataRva = 0, dataSize = 0;
    if (!entry || !pe.U32(*entry, dataRva) || !pe.U32(*entry + 4, dataSize)) continue;
    const auto data = pe.RvaToPos(dataRva);
    if (!data) continue;
    // dataEnd bounds the string walk to the resource's own bytes, not just to the file.
    const int64_t dataEnd = *data + dataSize;
    int64_t p = *data;
    // Skips the id % 16 strings before the wanted one, each a 16-bit length followed by that many
    // 16-bit units; for id 37, five are skipped in block 3.
    for (uint32_t k = 0; k < id % 16 && p < dataEnd; ++k) {
      uint16_t len = 0;
      if (!pe.U16(p, len)) break;
      p += 2 + int64_t{len} * 2;
    }
    uint16_t len = 0;
    if (p >= dataEnd || !pe.U16(p, len)) continue;
    std::string& text = out[id - firstId];
    // Stops at maxChars characters; a string that is cut short or that runs past dataEnd keeps
    // what was read.
    for (uint16_t c = 0; c < len && text.size() < maxChars; ++c) {
      uint16_t ch = 0;
      const int64_t at = p + 2 + int64_t{c} * 2;
      if (at + 2 > dataEnd || !pe.U16(at, ch)) break;
      text.push_back(ch < 128 ? static_cast<char>(ch) : '?');
    }
  }
  return out;
}

}  // namespace plm
