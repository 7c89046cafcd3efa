// Standard ZIP64 in the headers the writer produces.
//
// A size, an offset or an entry count that does not fit its classic field is written as the field's
// marker (0xFFFFFFFF, 0xFFFF) with the real value in a ZIP64 record:
//   local header     both sizes in a 0x0001 block (uncompressed, then compressed), both fields marked;
//                    decided before the data is written, from the source's size
//   central header   a 0x0001 block with only the values that overflow, in the order uncompressed size,
//                    compressed size, local-header offset; a size of exactly 0xFFFFFFFF in a header that
//                    needs no block otherwise stands in its field as it is (as Info-ZIP's zip writes it)
//   end of archive   the ZIP64 end record and its locator before the 22-byte end record
// Headers that carry ZIP64 need version 4.5 to extract.
//
// Archives written by earlier versions of the engine carry its own size extension (block 0x0064,
// plmRecordsExtra.h) and its own 64-bit end record. They are still read; an entry copied from such an
// archive gets standard ZIP64 here in place of the size extension.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "format/plmRecords.h"

namespace plm {

inline constexpr uint32_t Zip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t Zip64Marker16 = 0xFFFF;
inline constexpr uint16_t ZipVersionZip64 = 45;
// A local ZIP64 block: head and both sizes.
inline constexpr size_t LocalZip64BlockSize = 20;

// True when the value does not fit a 32-bit field (0xFFFFFFFF itself is the marker).
constexpr bool Overflows32(uint64_t value) {
  return value >= Zip64Marker32;
}

// True when the extra field holds a block with this id (a block that overruns the field ends the walk).
bool HasExtraBlock(std::span<const uint8_t> extra, uint16_t id);
// The data of the first block with this id (after its head); empty when there is none.
std::span<const uint8_t> ExtraBlockData(std::span<const uint8_t> extra, uint16_t id);
// The extra field without its blocks of these ids; anything after a block that overruns the field is
// kept as it is.
std::vector<uint8_t> WithoutExtraBlocks(std::span<const uint8_t> extra, std::initializer_list<uint16_t> ids);

// The local ZIP64 block with both sizes; marks both size fields of the header and raises its
// version needed to 4.5.
std::vector<uint8_t> LocalZip64(TLocalHeader& local, uint64_t unpacked, uint64_t packed);

// Sets the central header's size and offset fields from the 64-bit values and returns the ZIP64
// block for those that overflow (empty when all fit, or when only a size of exactly 0xFFFFFFFF would
// go into it, and the header then is what it was without ZIP64); with a block the header needs
// version 4.5.
std::vector<uint8_t> CentralZip64(TCentralHeader& central, uint64_t unpacked, uint64_t packed,
                                  uint64_t offset);

// Moves a copied entry's central header and its extra field to the entry's new local-header offset.
// Its ZIP64 block takes the offset when it has a place for it; otherwise, and whenever the extra field
// holds the old size extension, the ZIP64 block is built again (size extension and old ZIP64 block
// dropped). A header that needs no ZIP64 keeps its bytes, but for the offset.
void PlaceCopiedCentral(TCentralHeader& central, std::vector<uint8_t>& extra, uint64_t unpacked,
                        uint64_t packed, uint64_t offset);

// A copied entry's local header whose extra field holds the old size extension: the block is dropped
// and the sizes get a local ZIP64 block when they need one. False (nothing changed) when the extra
// field holds no size extension.
bool ConvertLocalSizeExtension(TLocalHeader& local, std::vector<uint8_t>& extra, uint64_t unpacked,
                               uint64_t packed);

// What the end of an archive holds for its directory.
struct TDirectoryEnd {
  uint64_t Entries = 0;
  uint64_t CentralSize = 0;
  uint64_t CentralOffset = 0;
  uint16_t CommentLength = 0;

  // True when a count, the size or the offset does not fit the 22-byte end record.
  bool NeedsZip64() const;
  // The ZIP64 end record (directly after the directory) and its locator, then the 22-byte end
  // record with markers in the fields that overflow; just the 22-byte record when nothing does.
  std::vector<uint8_t> Encode() const;
};

}  // namespace plm
