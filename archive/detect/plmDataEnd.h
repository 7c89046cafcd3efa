// The data descriptor, and where the data of an entry end when its local header leaves its CRC and
// sizes to the descriptor that follows the data (general-purpose flag bit 3: Python's zipfile writing
// to a stream, bsdtar, Java and others), for the walk of local headers that has no central header to
// ask.
//
// A descriptor holds the CRC-32, the compressed and the uncompressed size, with its signature
// (0x08074B50) in front or without it, with 4-byte sizes or, for a ZIP64 entry, 8-byte ones: 12, 16,
// 20 or 24 bytes. Its bytes are no sure sign on their own: unless the data are known to end there,
// one without a signature, or one of an empty entry (whose CRC and sizes are all 0), counts only
// where a header follows it (or, for data that are not empty, where the archive ends).
//
// The data end (FindDataEnd), as other tools find them:
//   deflated   the deflate stream ends by itself; the descriptor after it must state its CRC and sizes
//   stored     at the first descriptor whose CRC and sizes are those of the bytes before it
//   any other  (encrypted, other methods) at the first descriptor whose compressed size is the
//              number of bytes before it; the entry's own check (CRC, MAC) judges the data later
// Stored and other data end at the first such descriptor after which a header starts, or the
// archive ends: data may hold bytes that read as a descriptor of their own beginning (a file that
// is itself an entry's data with its descriptor, say), and the data go on after those. Where none
// is followed so (the header after the data is damaged), they end at the last descriptor found.
// The search reads forward from the data's start, once, and never past the archive's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "detect/plmArchiveReader.h"

namespace plm {

// The longest descriptor and the signature of the header after it.
inline constexpr size_t DescriptorLookahead = 28;

struct TDataDescriptor {
  size_t Length = 0;  // 0: none
  uint32_t Crc32 = 0;
  uint64_t PackedSize = 0;
  uint64_t UnpackedSize = 0;
};

// What a descriptor must state; a value left empty is not judged.
struct TDescriptorWants {
  uint64_t PackedSize = 0;
  std::optional<uint64_t> UnpackedSize;
  std::optional<uint32_t> Crc32;
  bool DataEndHere = false;      // the data are known to end where the descriptor starts (a deflate stream)
  bool BytesEndArchive = false;  // the bytes given run to the archive's end
};

// The descriptor that bytes begin with and that states what wants (Length 0 when none). bytes hold
// the archive from the descriptor's place on, DescriptorLookahead bytes or up to the archive's end.
// Of two forms that fit, one after which a header starts, or the archive ends, is taken.
TDataDescriptor MatchDescriptor(std::span<const uint8_t> bytes, const TDescriptorWants& wants);

// The descriptor at pos that states what wants, read from the archive.
TDataDescriptor DescriptorAt(TArchiveReader& in, int64_t pos, const TDescriptorWants& wants);

enum class TDataKind : uint8_t { Deflated, Stored, Other };

// How the data of an entry with these general-purpose flags and method are measured.
TDataKind DataKindOf(uint16_t flags, uint16_t method);

// Whether value is the signature of a ZIP record that may follow an entry's data: a local or
// central header, a data descriptor, an end record.
bool IsRecordSignature(uint32_t value);

struct TDataEnd {
  enum class TState : uint8_t {
    Found,    // the sizes and the CRC below are the descriptor's
    Cut,      // the archive ends before the data's end was found
    Damaged,  // the deflate stream is damaged, or disagrees with the descriptor after it
  };
  TState State = TState::Cut;
  uint64_t PackedSize = 0;
  uint64_t UnpackedSize = 0;
  uint32_t Crc32 = 0;
  int64_t Next = -1;  // where the record after the entry starts (after its descriptor); -1: not known
};

// Where the data that start at dataStart end (see above). cancelled is asked once per block read.
TDataEnd FindDataEnd(TArchiveReader& in, int64_t dataStart, TDataKind kind,
                     const std::function<bool()>& cancelled);

}  // namespace plm
