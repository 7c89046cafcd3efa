// The end-of-central-directory search.
#include <algorithm>
#include <span>
#include <vector>

#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "detect/plmArcType.h"
#include "detect/plmArchiveReader.h"
#include "detect/plmDataEnd.h"
#include "detect/plmDetectIO.h"
#include "format/plmRecordsCipher.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"

namespace plm {

namespace {

using detect::ReadExact;

constexpr int64_t kWindow = 32768;
constexpr int kForwardBlocks = 4;
// An end record with the longest comment it can state (the own 64-bit record is the longer one).
constexpr int64_t kEndWindow = TEnd64Record::Size + 65535;

// The first central header's local-header offset, taking a ZIP64 value from
// its extra field when the 32-bit field says so. -1 when that cannot be read.
int64_t FirstLocalOffset(TStream32& s, int64_t size, int64_t centralPos, const TCentralHeader& c) {
  if (c.LocalOffset != 0xFFFFFFFFu) return c.LocalOffset;
  const int64_t extraPos = centralPos + static_cast<int64_t>(TCentralHeader::Size) + c.NameLength;
  std::vector<uint8_t> extra(c.ExtraLength);
  if (!ReadExact(s, size, extraPos, extra.data(), extra.size())) return -1;
  TExtraSizeFields fields{c.PackedSize, c.UnpackedSize, c.LocalOffset};
  const TExtraFieldInfo parsed = ParseExtraField(extra, TExtraHeaderKind::Central, fields);
  if (fields.LocalOffset == 0xFFFFFFFFu && parsed.Zip64.Id == 0) return -1;
  return static_cast<int64_t>(Combine64(fields.LocalOffset, parsed.Zip64.OffsetHigh));
}

bool IsCentralAt(TStream32& s, int64_t size, int64_t pos, uint8_t (&buf)[TCentralHeader::Size]) {
  if (pos < 0 || !RangeFits(static_cast<uint64_t>(pos), TCentralHeader::Size, static_cast<uint64_t>(size)))
    return false;
  if (!ReadExact(s, size, pos, buf, sizeof buf)) return false;
  return ClassifySignature(GetU32(buf), htCentral).Type == htCentral;
}

// Forward scan for a local header from floor: up to four blocks of w bytes.
int64_t ScanForLocal(TStream32& s, int64_t size, int64_t floor, int64_t w, TArchiveInfo& info,
                     int64_t result) {
  std::vector<uint8_t> block(static_cast<size_t>(w));
  for (int b = 0; b < kForwardBlocks; ++b) {
    const int64_t base = floor + b * w;
    const size_t n = detect::ReadAt(s, size, base, block.data(), block.size());
    if (n == 0) break;
    result = -1;
    for (size_t i = 0; i + 4 <= n; ++i) {
      if (ClassifySignature(GetU32(&block[i]), htLocal).Type == htLocal) {
        info.HeaderKinds = THeaderTypeState{htLocal};
        return base + static_cast<int64_t>(i);
      }
    }
  }
  return result;
}

// The last end signature in the window whose record fits in it: its place, -1 when there is none.
int64_t FindEndRecord(const std::vector<uint8_t>& win, uint32_t& sig) {
  const int64_t n = static_cast<int64_t>(win.size());
  for (int64_t i = n - 4; i >= 0; --i) {
    const uint32_t v = GetU32(&win[static_cast<size_t>(i)]);
    if (ClassifySignature(v, htEnding).Type != htEnding) continue;
    const int64_t recSize = IsEnd64Signature(v) ? TEnd64Record::Size : TEndOfCentralDir::Size;
    if (i + recSize > n) continue;  // a cut-off record is no end record
    sig = v;
    return i;
  }
  return -1;
}

// The local header at pos (its fixed part deciphered when in the "PL" form) and its extra field;
// false when there is none.
bool LocalHeaderAt(TArchiveReader& in, int64_t pos, TCipherKeys& keys, TLocalHeader& local,
                   std::vector<uint8_t>& extra) {
  uint8_t bytes[TLocalHeader::Size];
  if (!in.ReadAt(pos, bytes, sizeof bytes)) return false;
  const TSignatureClass cls = ClassifySignature(GetU32(bytes), htLocal);
  if (cls.Type != htLocal) return false;
  if (cls.Enciphered) DecryptHeaderBody(keys, bytes, htLocal);
  if (!TLocalHeader::Decode(bytes, local)) return false;
  extra.resize(local.ExtraLength);
  return in.ReadAt(pos + static_cast<int64_t>(TLocalHeader::Size) + local.NameLength, extra.data(),
                   extra.size());
}

// The first local header in [from, to] of the file; -1 when there is none.
int64_t NextLocalHeader(TArchiveReader& in, int64_t from, int64_t to, TCipherKeys& keys) {
  std::vector<uint8_t> block(static_cast<size_t>(kWindow) + 3);
  TLocalHeader local;
  std::vector<uint8_t> extra;
  for (int64_t base = std::max<int64_t>(from, 0); base <= to; base += kWindow) {
    const size_t n = in.ReadDirect(base, block.data(), block.size());
    for (size_t i = 0; i + 4 <= n && base + static_cast<int64_t>(i) <= to; ++i) {
      if (block[i] != 'P' || ClassifySignature(GetU32(&block[i]), htLocal).Type != htLocal) continue;
      const int64_t at = base + static_cast<int64_t>(i);
      if (LocalHeaderAt(in, at, keys, local, extra)) return at;
    }
    if (n < block.size()) break;
  }
  return -1;
}

// Where the record after the entry whose local header is at `at` starts, its data measured as the
// recovery walk measures them (an entry whose sizes follow its data ends where plmDataEnd.h finds
// its end); INT64_MAX when its data run on past the end of the file, -1 when their end cannot be
// told (damaged data).
int64_t MeasuredEntryEnd(TArchiveReader& in, int64_t at, const TLocalHeader& local,
                         std::span<const uint8_t> extra) {
  const int64_t dataStart = at + static_cast<int64_t>(local.HeaderLength());
  if ((local.Flags & 0x0008) != 0) {
    const TDataEnd end = FindDataEnd(in, dataStart, DataKindOf(local.Flags, local.Method), {});
    if (end.State == TDataEnd::TState::Cut) return INT64_MAX;
    return end.Next;
  }
  TExtraSizeFields sizes{local.PackedSize, local.UnpackedSize, 0};
  const TExtraFieldInfo info = ParseExtraField(extra, TExtraHeaderKind::Local, sizes);
  const uint64_t packed = Combine64(sizes.PackedSize, info.Zip64.PackedHigh);
  if (!RangeFits(static_cast<uint64_t>(dataStart), packed, static_cast<uint64_t>(in.Size())))
    return INT64_MAX;
  return dataStart + static_cast<int64_t>(packed);
}

// What the walk of the local headers in front of an archive's start tells of its end record.
enum class TFrontWalk { Own, Inside, CannotTell };

// At most this many local header signatures found by the scan that read as no entry (stray bytes in
// a stub) are passed over before the walk gives up telling.
constexpr int kStrayHeaders = 64;

// Whether the local header at `at`, found by a scan and not where the file starts, reads as an
// entry's rather than as stray bytes that happen to hold the signature (in a self-extractor's stub,
// say): a method there is, and a name without NUL or control bytes. A name in enciphered form is
// not looked at.
bool ReadsAsEntry(TArchiveReader& in, int64_t at, const TLocalHeader& local) {
  if (local.Method > 20 && (local.Method < 93 || local.Method > 99)) return false;
  if (local.NameLength == 0) return false;
  uint8_t sig[4];
  if (!in.ReadAt(at, sig, sizeof sig) || ClassifySignature(GetU32(sig), htLocal).Enciphered) return true;
  std::vector<uint8_t> name(local.NameLength);
  if (!in.ReadAt(at + static_cast<int64_t>(TLocalHeader::Size), name.data(), name.size())) return false;
  return std::none_of(name.begin(), name.end(), [](uint8_t c) { return c < 0x20 || c == 0x7F; });
}

// The first local header in front of archiveStart (past floor) that starts a walk of entries: the
// one at floor, where an archive's first entry stands, or the first found further on that reads as
// an entry (ReadsAsEntry); stray signatures are passed over. archiveStart when there is none in
// front (nothing but a stub stands there), -1 when too many stray ones were passed over to tell.
int64_t FirstEntryInFront(TArchiveReader& in, int64_t floor, int64_t archiveStart, TCipherKeys& keys) {
  TLocalHeader local;
  std::vector<uint8_t> extra;
  int64_t at = NextLocalHeader(in, floor, archiveStart, keys);
  for (int strays = 0; at >= 0 && at < archiveStart; ++strays) {
    if (strays == kStrayHeaders) return -1;
    if (at == floor || (LocalHeaderAt(in, at, keys, local, extra) && ReadsAsEntry(in, at, local))) return at;
    at = NextLocalHeader(in, at + 1, archiveStart, keys);
  }
  return archiveStart;
}

// Walks the local headers in front of archiveStart (past floor) from the first entry's
// (FirstEntryInFront), each entry's data measured (one whose sizes follow its data as the recovery
// walk measures it), and tells whether that walk reaches archiveStart at a header (Own) or not:
// archiveStart lies inside an entry, or past one whose end the walk cannot find (Inside). An entry
// whose data run on past archiveStart may hold what stands there in any form (stored after bytes of
// its own, or in the stored blocks of a deflate stream), and its data's end, where they were cut or
// damaged, may not be found: either way its end record is not the file's own.
TFrontWalk WalkFront(TArchiveReader& in, int64_t floor, int64_t archiveStart, TCipherKeys& keys) {
  int64_t at = FirstEntryInFront(in, floor, archiveStart, keys);
  if (at < 0) return TFrontWalk::CannotTell;
  if (at == archiveStart) return TFrontWalk::Own;
  TLocalHeader local;
  std::vector<uint8_t> extra;
  while (LocalHeaderAt(in, at, keys, local, extra)) {
    if (at + static_cast<int64_t>(local.HeaderLength()) == archiveStart) return TFrontWalk::Inside;
    const int64_t end = MeasuredEntryEnd(in, at, local, extra);
    if (end == archiveStart) return TFrontWalk::Own;
    if (end > archiveStart || end <= at) break;
    at = end;
  }
  return TFrontWalk::Inside;
}

// Whether the end record whose record and comment end at afterEnd, and whose offsets count the
// archive from archiveStart (past floor: something stands in front of what it calls the archive),
// may close an archive stored inside an entry of this file rather than the file itself, whose own
// end was then cut off or damaged. The end record is the file's own when the walk of the local
// headers in front of archiveStart reaches it (WalkFront). Where the walk cannot tell (a stub full of
// stray signatures), ZIP records after the end record (past its comment) tell that it is not the
// last record of the file.
bool ClosesStoredArchive(TStream32& s, int64_t floor, int64_t archiveStart, int64_t afterEnd,
                         TCipherKeys& keys) {
  TArchiveReader in(s);
  const TFrontWalk walk = WalkFront(in, floor, archiveStart, keys);
  if (walk != TFrontWalk::CannotTell) return walk == TFrontWalk::Inside;
  uint8_t next[4];
  return in.ReadAt(afterEnd, next, sizeof next) && IsRecordSignature(GetU32(next));
}

// The ZIP64 locator right before the 22-byte end record at rec (at bytes into the window), and the
// ZIP64 end record right before the locator or where the locator says. Returns the ZIP64 end
// record's position, -1 when there is none.
int64_t ReadZip64Records(TStream32& s, int64_t size, const uint8_t* rec, int64_t at, int64_t endPos,
                         TArchiveInfo& info) {
  if (at < static_cast<int64_t>(TZip64Locator::Size) || GetU32(rec - TZip64Locator::Size) != SigZip64Locator)
    return -1;
  info.HeaderKinds.Include(htLocator);
  TZip64Locator::Decode({rec - TZip64Locator::Size, TZip64Locator::Size}, info.Locator);
  const int64_t locatorPos = endPos - static_cast<int64_t>(TZip64Locator::Size);
  uint8_t z[TZip64EndRecord::Size];
  const int64_t adjacent = locatorPos - static_cast<int64_t>(TZip64EndRecord::Size);
  const uint64_t stated = info.Locator.End64Offset;
  int64_t zip64Pos = -1;
  if (ReadExact(s, size, adjacent, z, sizeof z) && GetU32(z) == SigZip64End) {
    zip64Pos = adjacent;
  } else if (stated < static_cast<uint64_t>(locatorPos) &&
             ReadExact(s, size, static_cast<int64_t>(stated), z, sizeof z) && GetU32(z) == SigZip64End) {
    zip64Pos = static_cast<int64_t>(stated);
  }
  if (zip64Pos >= 0) {
    TZip64EndRecord::Decode(z, info.Zip64End);
    info.HeaderKinds.Include(htEnding64);
  }
  return zip64Pos;
}

// Where the directory is said to start, where it would start measured back from its end, and the
// first byte after the end record.
struct TDirectoryCandidates {
  int64_t AfterEnd = 0;
  uint64_t StatedPos = 0;  // the offset field, as stored
  int64_t Stated = -1;     // the offset field when it lies in the file
  int64_t Measured = -1;   // the directory's end less its size
};

// Decodes the end record at rec into info and names the directory's candidate places.
TDirectoryCandidates DirectoryCandidates(const uint8_t* rec, uint32_t sig, int64_t endPos, int64_t zip64Pos,
                                         int64_t size, TArchiveInfo& info) {
  TDirectoryCandidates c;
  uint64_t cdSize, dirEnd;
  if (IsEnd64Signature(sig)) {
    TEnd64Record::Decode({rec, TEnd64Record::Size}, info.End64);
    info.Ending = info.End64.ToEnding();
    c.AfterEnd = endPos + static_cast<int64_t>(TEnd64Record::Size);
    c.StatedPos = info.End64.CentralOffset;
    cdSize = info.End64.CentralSize;
    dirEnd = static_cast<uint64_t>(endPos);
  } else {
    TEndOfCentralDir::Decode({rec, TEndOfCentralDir::Size}, info.Ending);
    c.AfterEnd = endPos + static_cast<int64_t>(TEndOfCentralDir::Size);
    if (info.HeaderKinds.Has(htEnding64)) {
      c.StatedPos = info.Zip64End.CentralOffset;
      cdSize = info.Zip64End.CentralSize;
      dirEnd = static_cast<uint64_t>(zip64Pos);
    } else {
      c.StatedPos = info.Ending.CentralOffset;
      cdSize = info.Ending.CentralSize;
      dirEnd = static_cast<uint64_t>(endPos);
    }
  }
  c.Measured = cdSize <= dirEnd ? static_cast<int64_t>(dirEnd - cdSize) : -1;
  c.Stated = c.StatedPos < static_cast<uint64_t>(size) ? static_cast<int64_t>(c.StatedPos) : -1;
  return c;
}

// Reads the first central header and the local header it names into info. Returns the directory's
// position. The archive is judged by its end records and directory: a first entry whose local
// header is not where it says (outside the file, say) costs that entry alone when it is read.
int64_t ReadFirstHeaders(TStream32& s, int64_t size, int64_t d, const TDirectoryCandidates& c,
                         uint8_t (&central)[TCentralHeader::Size], TArchiveInfo& info, TCipherKeys& keys) {
  info.CentralPos = d;
  // Data in front of the archive that its offsets do not count.
  info.SfxOffset = c.StatedPos <= static_cast<uint64_t>(size) ? d - static_cast<int64_t>(c.StatedPos) : 0;
  info.HeaderKinds.Include(htCentral);
  if (IsEncryptedSignature(GetU32(central))) DecryptHeaderBody(keys, central, htCentral);
  TCentralHeader::Decode(central, info.FirstCentral);

  const int64_t localOffset = FirstLocalOffset(s, size, d, info.FirstCentral);
  uint8_t local[TLocalHeader::Size]{};
  info.FirstLocal = TLocalHeader{};
  const bool inFile = localOffset >= 0 && localOffset <= size - info.SfxOffset;
  if (inFile && ReadExact(s, size, localOffset + info.SfxOffset, local, sizeof local) &&
      ClassifySignature(GetU32(local), htLocal).Type == htLocal) {
    TLocalHeader::Decode(local, info.FirstLocal);
    info.HeaderKinds.Include(htLocal);
  }
  return d;
}

// Finds the directory at its candidate places (the own 64-bit and the ZIP64 records name it by its
// offset; the 22-byte record is measured back from the end record, which also finds it behind a
// stub that did not adjust the offsets) and reads its first headers. Nothing readable there: an
// empty or cut-off archive (0), or a forward scan for a local header from floor.
int64_t LocateDirectory(TStream32& s, int64_t size, int64_t floor, int64_t w, uint32_t sig,
                        const TDirectoryCandidates& c, TArchiveInfo& info, TCipherKeys& keys) {
  uint8_t central[TCentralHeader::Size];
  const int64_t first = IsEnd64Signature(sig) || info.HeaderKinds.Has(htEnding64) ? c.Stated : c.Measured;
  if (IsCentralAt(s, size, first, central)) return ReadFirstHeaders(s, size, first, c, central, info, keys);
  if (first != c.Measured && IsCentralAt(s, size, c.Measured, central))
    return ReadFirstHeaders(s, size, c.Measured, c, central, info, keys);

  info.CentralPos = c.Measured >= 0 ? c.Measured : c.Stated;
  // A directory position that holds something else: scan.
  const auto readable = [size](int64_t at) {
    return at >= 0 && at + static_cast<int64_t>(TCentralHeader::Size) <= size;
  };
  if (!(readable(first) || readable(c.Measured)) || info.IsEmptyZip()) return 0;
  return ScanForLocal(s, size, floor, w, info, 0);
}

}  // namespace

uint64_t TArchiveInfo::TotalEntries() const {
  if (IsEnd64Signature(EndSignature)) return End64.TotalEntries;
  if (HeaderKinds.Has(htEnding64)) return Zip64End.TotalEntries;
  return Ending.TotalEntries;
}

uint64_t TArchiveInfo::CentralSize() const {
  if (IsEnd64Signature(EndSignature)) return End64.CentralSize;
  if (HeaderKinds.Has(htEnding64)) return Zip64End.CentralSize;
  return Ending.CentralSize;
}

bool TArchiveInfo::IsEmptyZip() const {
  return HeaderKinds.Has(htEnding) && !HeaderKinds.Has(htCentral) && TotalEntries() == 0 &&
         CentralSize() == 0;
}

uint32_t TArchiveInfo::DiskCount() const {
  if (!HeaderKinds.Has(htEnding)) return 1;
  if (HeaderKinds.Has(htLocator)) return std::max<uint32_t>(Locator.TotalDisks, 1);
  if (IsEnd64Signature(EndSignature))
    return End64.DiskNumber == UINT32_MAX ? UINT32_MAX : End64.DiskNumber + 1;
  return uint32_t{Ending.DiskNumber} + 1;
}

bool TArchiveInfo::SpansDisks() const {
  return DiskCount() > 1;
}

uint32_t TArchiveInfo::CentralDisk() const {
  if (IsEnd64Signature(EndSignature)) return End64.CentralDisk;
  if (HeaderKinds.Has(htEnding64)) return Zip64End.CentralDisk;
  return Ending.CentralDisk;
}

uint64_t TArchiveInfo::CentralOffset() const {
  if (IsEnd64Signature(EndSignature)) return End64.CentralOffset;
  if (HeaderKinds.Has(htEnding64)) return Zip64End.CentralOffset;
  return Ending.CentralOffset;
}

int64_t FindEndOfCentralDir(TStream32& stream, int64_t floor, int64_t end, TArchiveInfo& info,
                            const TDetectContext& ctx) {
  detect::THookGuard hooks(stream);
  const int64_t size = stream.Size();
  end = std::min(end, size);
  if (size <= 0 || floor < 0 || floor >= size || floor >= end) return 0;

  // The end record is looked for back from end over the longest comment it can have, or everything
  // from floor; the forward scan for a local header goes in blocks of 32,768 bytes.
  const int64_t w = std::min(kWindow, end - floor);
  const int64_t endWindow = std::min(kEndWindow, end - floor);
  const int64_t windowPos = end - endWindow;
  info.HeaderKinds.Clear();
  info.EndSignature = 0;
  info.EndPos = -1;
  info.CentralPos = -1;
  info.CommentMissing = 0;
  std::vector<uint8_t> win = detect::ReadBlock(stream, size, windowPos, static_cast<size_t>(endWindow));
  uint32_t sig = 0;
  const int64_t at = FindEndRecord(win, sig);
  if (at < 0) return 0;

  uint8_t* rec = &win[static_cast<size_t>(at)];
  TCipherKeys keys = TCipherKeys::ForHeaders(ctx.HeaderSeed);
  info.HeaderKinds = THeaderTypeState{htEnding};
  info.EndSignature = sig;
  if (IsEncryptedSignature(sig))
    DecryptHeaderBody(keys, {rec, win.size() - static_cast<size_t>(at)}, htEnding);
  const int64_t endPos = windowPos + at;
  info.EndPos = endPos;
  const int64_t zip64Pos = IsEnd64Signature(sig) ? -1 : ReadZip64Records(stream, size, rec, at, endPos, info);
  const TDirectoryCandidates c = DirectoryCandidates(rec, sig, endPos, zip64Pos, size, info);
  // An end record that may close an archive stored in this one is not this file's: the file has
  // none (it was cut off or damaged), and is looked at as such, from its first local header on.
  const int64_t commentLength = IsEnd64Signature(sig) ? info.End64.CommentLength : info.Ending.CommentLength;
  if (!info.SpansDisks() && c.Measured > floor && c.StatedPos < static_cast<uint64_t>(c.Measured - floor) &&
      ClosesStoredArchive(stream, floor, c.Measured - static_cast<int64_t>(c.StatedPos),
                          c.AfterEnd + commentLength, keys)) {
    info.HeaderKinds.Clear();
    info.EndSignature = 0;
    info.EndPos = -1;
    // Read from the first entry's local header on, stray signatures in front passed over.
    TArchiveReader in(stream);
    int64_t first = FirstEntryInFront(in, floor, size, keys);
    if (first < 0 || first == size) first = NextLocalHeader(in, floor, size, keys);
    if (first < 0) return 0;
    info.HeaderKinds = THeaderTypeState{htLocal};
    return first;
  }
  // An end record whose comment the file holds only part of: the file was cut off.
  info.CommentMissing = std::max<int64_t>(c.AfterEnd + commentLength - end, 0);

  if (ctx.Comment != nullptr && c.AfterEnd < end &&
      stream.Seek(c.AfterEnd, TSeekOrigin::soBeginning) == c.AfterEnd)
    ctx.Comment->LoadComment(ctx.ArchiveName, stream, end - c.AfterEnd);

  if (info.SpansDisks()) {
    // The last part of a set of several disks: the directory and the entries it names lie on
    // disks this part may not be, so nothing of them is looked at here; the reader checks them
    // disk by disk.
    info.CentralPos =
        c.StatedPos <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(c.StatedPos) : -1;
    info.SfxOffset = 0;
    if (info.TotalEntries() > 0) info.HeaderKinds.Include(htCentral);
    return std::max<int64_t>(endPos, 1);
  }
  return LocateDirectory(stream, size, floor, w, sig, c, info, keys);
}

}  // namespace plm
