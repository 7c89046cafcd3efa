#include "detect/plmDataEnd.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/plmDeflateCodec.h"
#include "format/plmRecords.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"

namespace plm {

namespace {

// The descriptor's signature: the same bytes as the marker at the start of a spanned set.
constexpr uint32_t SigDescriptor = SigSpanMarker;

// The first read of a search is small, so that the many small entries of a large archive cost
// little more than their own bytes; later reads grow to MaxPiece.
constexpr size_t FirstPiece = 4096;
constexpr size_t MaxPiece = 65536;

struct TForm {
  bool Signed;
  bool Wide;  // 8-byte sizes
  size_t Length;
};
// With a signature first: of two forms that fit, theirs is the surer sign.
constexpr TForm Forms[] = {{true, false, 16}, {true, true, 24}, {false, false, 12}, {false, true, 20}};

bool IsHeaderSignature(uint32_t value) {
  return IsEntrySignature(value) || ClassifySignature(value, htEnding).Type == htEnding ||
         value == SigZip64End || value == SigDigitalSignature;
}

// Whether a header starts at `at` of bytes.
bool HeaderFollows(std::span<const uint8_t> bytes, size_t at) {
  return bytes.size() >= at + 4 && IsHeaderSignature(GetU32(&bytes[at]));
}

// Whether the descriptor d at `at` (bytes from there on, as many as were read) ends the data for
// certain: a header starts after it, or the archive ends there.
bool EndsForCertain(std::span<const uint8_t> bytes, const TDataDescriptor& d, int64_t at,
                    int64_t archiveSize) {
  return HeaderFollows(bytes, d.Length) || at + static_cast<int64_t>(d.Length) == archiveSize;
}

TDataEnd FoundAt(int64_t at, const TDataDescriptor& d) {
  TDataEnd end;
  end.State = TDataEnd::TState::Found;
  end.PackedSize = d.PackedSize;
  end.UnpackedSize = d.UnpackedSize;
  end.Crc32 = d.Crc32;
  end.Next = at + static_cast<int64_t>(d.Length);
  return end;
}

// Reads up to count bytes at pos, as many as the archive has; direct: straight from the stream, so
// that a few bytes far from the reads around them refill no window of the reader.
size_t ReadUpTo(TArchiveReader& in, int64_t pos, uint8_t* out, size_t count, bool direct = false) {
  size_t got = 0;
  while (got < count) {
    const int64_t at = pos + static_cast<int64_t>(got);
    const size_t n =
        direct ? in.ReadDirect(at, out + got, count - got) : in.ReadData(at, out + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// A deflate stream ends by itself; the descriptor after it must state what it gave.
TDataEnd FindDeflateEnd(TArchiveReader& in, int64_t dataStart, const std::function<bool()>& cancelled) {
  TDataEnd damaged;
  damaged.State = TDataEnd::TState::Damaged;
  int64_t readPos = dataStart;
  try {
    TInflater inflater(
        -15,
        [&](uint8_t* p, size_t n) {
          const size_t got = in.ReadData(readPos, p, n);
          readPos += static_cast<int64_t>(got);
          return got;
        },
        MaxPiece);
    auto out = std::make_unique_for_overwrite<uint8_t[]>(MaxPiece);
    uint32_t crc = 0;
    size_t piece = FirstPiece;
    while (!inflater.Ended()) {
      if (cancelled && cancelled()) return {};
      const int64_t n = inflater.Read(out.get(), MaxPiece, piece);
      if (n < 0) return n == Z_BUF_ERROR ? TDataEnd{} : damaged;
      crc = static_cast<uint32_t>(crc32_z(crc, out.get(), static_cast<size_t>(n)));
      if (n == 0 && !inflater.Ended()) return {};
      piece = std::min(piece * 2, MaxPiece);
    }
    const int64_t end = dataStart + static_cast<int64_t>(inflater.TotalIn());
    const TDataDescriptor d = DescriptorAt(in, end, {inflater.TotalIn(), inflater.TotalOut(), crc, true});
    if (d.Length > 0) return FoundAt(end, d);
    // The data or their descriptor are damaged; a local header after a descriptor's length is where
    // the walk goes on.
    for (const TForm& form : Forms) {
      uint8_t sig[4];
      const int64_t next = end + static_cast<int64_t>(form.Length);
      if (in.ReadAt(next, sig, sizeof sig) && ClassifySignature(GetU32(sig), htLocal).Type == htLocal) {
        damaged.Next = next;
        break;
      }
    }
    return damaged;
  } catch (const std::exception&) {
    return damaged;
  }
}

// Other data end at the first descriptor that states the bytes before it: their number, and for
// stored data their CRC too.
TDataEnd ScanForDescriptor(TArchiveReader& in, int64_t dataStart, bool stored,
                           const std::function<bool()>& cancelled) {
  std::vector<uint8_t> buffer(MaxPiece + DescriptorLookahead);
  uint32_t crc = 0;  // stored data: the CRC of the bytes from dataStart to crcPos
  int64_t crcPos = dataStart;
  // The last descriptor found that neither a header nor the archive's end follows (the header after
  // it may be damaged): the data end there when no descriptor ends them for certain. Data that hold
  // a descriptor of their own beginning go on past it to their own descriptor, found later.
  TDataEnd uncertain;
  size_t piece = FirstPiece;
  for (int64_t pos = dataStart; pos < in.Size();
       pos += static_cast<int64_t>(piece), piece = std::min(piece * 2, MaxPiece)) {
    if (cancelled && cancelled()) return {};
    const size_t got = ReadUpTo(in, pos, buffer.data(), piece + DescriptorLookahead);
    if (got == 0) break;
    const size_t examine = std::min(piece, got);
    for (size_t i = 0; i < examine; ++i) {
      const uint8_t* p = &buffer[i];
      const size_t left = got - i;
      const int64_t at = pos + static_cast<int64_t>(i);
      const uint64_t n = static_cast<uint64_t>(at - dataStart);
      // A descriptor starts with its signature, or holds the low word of n after the CRC.
      if (!((left >= 4 && GetU32(p) == SigDescriptor) ||
            (left >= 8 && GetU32(p + 4) == static_cast<uint32_t>(n))))
        continue;
      TDescriptorWants wants{n, {}, {}};
      wants.BytesEndArchive = pos + static_cast<int64_t>(got) == in.Size();
      if (stored) {
        crc = static_cast<uint32_t>(
            crc32_z(crc, &buffer[static_cast<size_t>(crcPos - pos)], static_cast<size_t>(at - crcPos)));
        crcPos = at;
        wants.UnpackedSize = n;
        wants.Crc32 = crc;
      }
      const TDataDescriptor d = MatchDescriptor({p, left}, wants);
      if (d.Length == 0) continue;
      if (EndsForCertain({p, left}, d, at, in.Size())) return FoundAt(at, d);
      uncertain = FoundAt(at, d);
    }
    if (stored) {
      const int64_t blockEnd = pos + static_cast<int64_t>(examine);
      crc = static_cast<uint32_t>(
          crc32_z(crc, &buffer[static_cast<size_t>(crcPos - pos)], static_cast<size_t>(blockEnd - crcPos)));
      crcPos = blockEnd;
    }
  }
  return uncertain;
}

}  // namespace

TDataKind DataKindOf(uint16_t flags, uint16_t method) {
  if ((flags & 1) != 0) return TDataKind::Other;
  if (method == 0) return TDataKind::Stored;
  return method == 8 ? TDataKind::Deflated : TDataKind::Other;
}

bool IsRecordSignature(uint32_t value) {
  return IsHeaderSignature(value) || value == SigDescriptor;
}

TDataDescriptor MatchDescriptor(std::span<const uint8_t> bytes, const TDescriptorWants& wants) {
  TDataDescriptor fit;
  for (const TForm& form : Forms) {
    if (bytes.size() < form.Length) continue;
    const uint8_t* p = bytes.data();
    if (form.Signed) {
      if (GetU32(p) != SigDescriptor) continue;
      p += 4;
    }
    TDataDescriptor d;
    d.Length = form.Length;
    d.Crc32 = GetU32(p);
    d.PackedSize = form.Wide ? GetU64(p + 4) : GetU32(p + 4);
    d.UnpackedSize = form.Wide ? GetU64(p + 12) : GetU32(p + 8);
    if (d.PackedSize != wants.PackedSize || (wants.UnpackedSize && d.UnpackedSize != *wants.UnpackedSize) ||
        (wants.Crc32 && d.Crc32 != *wants.Crc32)) {
      continue;
    }
    // The archive's end after data that are not empty ends them as surely as a header would.
    const bool archiveEnds = wants.BytesEndArchive && bytes.size() == form.Length && wants.PackedSize > 0;
    if (HeaderFollows(bytes, form.Length) || archiveEnds) return d;
    const bool sure = wants.DataEndHere || (form.Signed && wants.PackedSize > 0);
    if (sure && fit.Length == 0) fit = d;
  }
  return fit;
}

TDataDescriptor DescriptorAt(TArchiveReader& in, int64_t pos, const TDescriptorWants& wants) {
  if (pos < 0 || pos > in.Size()) return {};
  uint8_t bytes[DescriptorLookahead];
  const size_t n = ReadUpTo(in, pos, bytes, sizeof bytes, true);
  TDescriptorWants atEnd = wants;
  atEnd.BytesEndArchive = pos + static_cast<int64_t>(n) == in.Size();
  return MatchDescriptor({bytes, n}, atEnd);
}

TDataEnd FindDataEnd(TArchiveReader& in, int64_t dataStart, TDataKind kind,
                     const std::function<bool()>& cancelled) {
  if (kind == TDataKind::Deflated) return FindDeflateEnd(in, dataStart, cancelled);
  return ScanForDescriptor(in, dataStart, kind == TDataKind::Stored, cancelled);
}

}  // namespace plm
