/*
 * Moves an archive's central directory through an update run. ReadCentralDirectory turns each
 * stored central header into a pending acCopy entry: its block holds the header in clear, and its
 * info holds the full sizes, offset, extra field, comment and raw name. CopyOldEntry later
 * measures such an entry with OldEntryLength, claims its bytes in a TCopiedRanges, appends it to
 * the output (raw, or behind a rebuilt local header) and points the entry's block and LocalOffset
 * at its new place. WriteCentralDirectory must run after every copy, since CentralRecordBytes
 * builds each record from those updated fields. Each enciphered header, read or written, first
 * resets the caller's keys with ResetHeaderKeys and then runs its body before its name through
 * them.
 */
#include "format/plmZipDirectory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "crypto/plmCrypt.h"
#include "format/plmNames.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "format/plmZip64.h"

namespace plm {

namespace {

// The signature a data descriptor may open with; OldEntryLength compares the first four bytes
// after an entry's data with it.
constexpr uint32_t kDescriptorSig = 0x08074B50;

// A damaged old entry is a read error of the archive.
[[noreturn]] void Damaged() {
  throw EReadError(E_READ);
}

// Positions the stream and reads n bytes, false on a short read; on success the stream stands
// right after them, so a following plain Read continues from there.
bool ReadAt(TStream32& in, int64_t pos, void* buf, int64_t n) {
  in.SetPosition(pos);
  return in.Read(buf, n) == n;
}

}  // namespace

bool ReadCentralDirectory(TStream32& in, int64_t centralPos, uint64_t entries, int64_t sfxOffset,
                          TCompressHeaderObj& list, const TNameDecoder& decodeName, TCipherKeys& keys) {
  const int64_t size = in.Size();
  int64_t pos = centralPos;
  // Every header takes at least its fixed part: the directory's bytes bound
  // the count, whatever the end record claims.
  if (centralPos >= 0 && centralPos < size)
    list.Reserve(list.Count() +
                 static_cast<size_t>(std::min<uint64_t>(
                     entries, static_cast<uint64_t>(size - centralPos) / TCentralHeader::Size)));
  // One pass per counted header; pos walks the directory header by header, each step the fixed
  // part plus that header's name, extra field and comment.
  for (uint64_t k = 0; k < entries; ++k) {
    std::array<uint8_t, TCentralHeader::Size> buf{};
    // The fixed part must lie wholly inside the archive before it is read; a negative pos counts
    // as damage too.
    if (pos < 0 || !RangeFits(static_cast<uint64_t>(pos), buf.size(), static_cast<uint64_t>(size)))
      return false;
    if (!ReadAt(in, pos, buf.data(), TCentralHeader::Size)) return false;
    // Only a central signature, plain or in its enciphered form, is accepted; anything else ends
    // the read as damage.
    const TSignatureClass cls = ClassifySignature(GetU32(buf.data()), htCentral);
    if (cls.Type != htCentral) return false;
    // Each enciphered header starts from freshly reset keys: the body after the signature is
    // deciphered here and the name later with the same running key state, so the two calls must
    // stay in this order.
    if (cls.Enciphered) {
      ResetHeaderKeys(keys);
      DecryptHeaderData(keys, buf.data() + TCentralHeader::BodyOffset,
                        HeaderBodyLength(htCentral, GetU32(buf.data())));
    }
    TCentralHeader c;
    if (!TCentralHeader::Decode(buf, c)) return false;
    // Name, extra field and comment lie right after the fixed part and are read in one piece from
    // where ReadAt left the stream, once they are known to end inside the archive.
    const uint64_t varLen = c.VariableLength();
    if (!RangeFits(static_cast<uint64_t>(pos) + TCentralHeader::Size, varLen, static_cast<uint64_t>(size)))
      return false;
    std::vector<uint8_t> var(varLen);
    if (varLen > 0 && in.Read(var.data(), static_cast<int64_t>(varLen)) != static_cast<int64_t>(varLen))
      return false;
    // Only the name is deciphered; the extra field and the comment are kept as stored.
    if (cls.Enciphered) DecryptHeaderData(keys, var.data(), c.NameLength);
    const std::string raw(var.begin(), var.begin() + c.NameLength);
    std::vector<uint8_t> extra(var.begin() + c.NameLength, var.begin() + c.NameLength + c.ExtraLength);
    // The 32-bit fields as stored are handed to ParseExtraField; the entry's full values are these
    // combined with the ZIP64 high parts it returns.
    TExtraSizeFields sizes{c.PackedSize, c.UnpackedSize, c.LocalOffset};
    const TExtraFieldInfo x = ParseExtraField(extra, TExtraHeaderKind::Central, sizes);

    TCompressFileInfo info;
    info.Action = acCopy;
    info.HeadersEncrypted = cls.Enciphered;
    info.Encryption = (c.Flags & 1) != 0 ? emZip_V2 : emNone;
    info.PackedSizeHigh = x.Zip64.PackedHigh;
    info.UnpackedSizeHigh = x.Zip64.UnpackedHigh;
    info.OldPackedSize = static_cast<int64_t>(Combine64(sizes.PackedSize, x.Zip64.PackedHigh));
    info.OldUnpackedSize = static_cast<int64_t>(Combine64(sizes.UnpackedSize, x.Zip64.UnpackedHigh));
    // Stored offsets count from the archive proper; sfxOffset shifts them to positions in this
    // file, so a stored 0 with a 4096-byte prefix becomes 4096.
    info.LocalOffset = static_cast<int64_t>(Combine64(sizes.LocalOffset, x.Zip64.OffsetHigh)) + sfxOffset;
    if (x.Ntfs) info.NtfsModified = x.Ntfs->Modified;
    // The file position of this header's extra field, just past its fixed part and name.
    info.OldExtraPos = pos + TCentralHeader::Size + c.NameLength;
    info.OldExtra = std::move(extra);
    info.Comment.assign(var.begin() + c.NameLength + c.ExtraLength, var.end());
    info.CommentLength = static_cast<int32_t>(info.Comment.size());
    info.RawName = raw;
    // An entry whose local header could not even fit in the file is rejected here, before it joins
    // the list.
    if (info.LocalOffset < 0 ||
        !RangeFits(static_cast<uint64_t>(info.LocalOffset), TLocalHeader::Size, static_cast<uint64_t>(size)))
      return false;
    // The block kept with the entry is the header re-encoded in clear, whatever form it was stored
    // in; later steps decode it without keys.
    auto block = c.Encode();
    // Without a decoder the raw name bytes serve as the lookup name.
    std::string name = decodeName ? decodeName(c, raw, info.OldExtra) : raw;
    list.Add(1, std::move(info), name, block.data(), 0, TCentralHeader::Size);
    pos += static_cast<int64_t>(TCentralHeader::Size + varLen);
  }
  // Another central header where the directory should end: the end record counts too few, and the
  // entries past its count would be lost with the old archive.
  std::array<uint8_t, 4> next{};
  // pos now stands just past the last counted header; false when four more bytes there carry a
  // central signature. When they do not fit or cannot be read, the directory is taken as complete.
  return !(pos >= 0 && RangeFits(static_cast<uint64_t>(pos), next.size(), static_cast<uint64_t>(size)) &&
           ReadAt(in, pos, next.data(), next.size()) &&
           ClassifySignature(GetU32(next.data()), htCentral).Type == htCentral);
}

// The name and extra lengths come from the local header itself, not the central one; every
// mismatch throws through Damaged instead of returning a length.
int64_t OldEntryLength(TStream32& in, const TCompressFileInfo& info, const std::vector<uint8_t>& block,
                       TCipherKeys& keys) {
  const uint64_t size = static_cast<uint64_t>(in.Size());
  TCentralHeader c;
  if (!TCentralHeader::Decode(block, c) || info.LocalOffset < 0) Damaged();
  const uint64_t off = static_cast<uint64_t>(info.LocalOffset);
  std::array<uint8_t, TLocalHeader::Size> buf{};
  if (!RangeFits(off, buf.size(), size) || !ReadAt(in, info.LocalOffset, buf.data(), TLocalHeader::Size))
    Damaged();
  const TSignatureClass cls = ClassifySignature(GetU32(buf.data()), htLocal);
  if (cls.Type != htLocal) Damaged();
  if (cls.Enciphered) {
    ResetHeaderKeys(keys);
    DecryptHeaderData(keys, buf.data() + TLocalHeader::BodyOffset,
                      HeaderBodyLength(htLocal, GetU32(buf.data())));
  }
  TLocalHeader l;
  TLocalHeader::Decode(buf, l);
  // A non-negative OldPackedSize is the full value kept at read time; otherwise the block's 32-bit
  // field is joined with the stored high part.
  const uint64_t packed = info.OldPackedSize >= 0 ? static_cast<uint64_t>(info.OldPackedSize)
                                                  : Combine64(c.PackedSize, info.PackedSizeHigh);
  uint64_t len = TLocalHeader::Size + l.NameLength + l.ExtraLength + packed;
  // Past this check off + len is at most size, so size - (off + len) below cannot wrap.
  if (!RangeFits(off, len, size)) Damaged();
  if ((c.Flags & 0x0008) != 0) {
    // A data descriptor follows the data: find its form by its CRC (and
    // sizes), with or without its signature, with 4- or 8-byte sizes.
    std::array<uint8_t, 24> d{};
    // Near the archive's end fewer than 24 bytes may remain; avail bounds every candidate form.
    const uint64_t avail = std::min<uint64_t>(d.size(), size - (off + len));
    in.SetPosition(static_cast<int64_t>(off + len));
    if (in.Read(d.data(), static_cast<int64_t>(avail)) != static_cast<int64_t>(avail)) Damaged();
    const uint64_t unpacked = info.OldUnpackedSize >= 0 ? static_cast<uint64_t>(info.OldUnpackedSize)
                                                        : Combine64(c.UnpackedSize, info.UnpackedSizeHigh);
    // Tests a descriptor starting at byte at: its CRC must equal the central header's, then two
    // sizes follow, 8 bytes each when wide, else 4 bytes each compared with the low 32 bits, so a
    // packed size of 0x100000005 matches a narrow field of 5.
    auto fits = [&](size_t at, bool wide) {
      const size_t need = at + 4 + (wide ? 16 : 8);
      if (need > avail || GetU32(&d[at]) != c.Crc32) return false;
      if (wide) return GetU64(&d[at + 4]) == packed && GetU64(&d[at + 12]) == unpacked;
      return GetU32(&d[at + 4]) == static_cast<uint32_t>(packed) &&
             GetU32(&d[at + 8]) == static_cast<uint32_t>(unpacked);
    };
    // Forms are tried in this order: signature with 4-byte sizes (16 bytes), signature with 8-byte
    // sizes (24), no signature with 4-byte sizes (12), no signature with 8-byte sizes (20); the
    // first match sets how many bytes join the entry.
    const bool sig = avail >= 4 && GetU32(d.data()) == kDescriptorSig;
    if (sig && fits(4, false))
      len += 16;
    else if (sig && fits(4, true))
      len += 24;
    else if (fits(0, false))
      len += 12;
    else if (fits(0, true))
      len += 20;
    else
      Damaged();
  }
  return static_cast<int64_t>(len);
}

// ends_ keeps disjoint half-open stretches keyed by start. lower_bound finds the first stretch
// starting at or after start, which overlaps when it begins before end; the stretch before it
// overlaps when it ends after start. With [100,150) claimed, Claim(140, 20) raises and Claim(150,
// 10) succeeds, since touching ends do not overlap.
void TCopiedRanges::Claim(int64_t start, int64_t length) {
  const int64_t end = start + length;
  auto next = ends_.lower_bound(start);
  if (next != ends_.end() && next->first < end) Damaged();
  if (next != ends_.begin() && std::prev(next)->second > start) Damaged();
  // next is exactly where the new key belongs, so the hint is exact.
  ends_.emplace_hint(next, start, end);
}

namespace {

// Copies an old entry whose local header changes: a new name, or the old
// size extension turned into ZIP64. The header is deciphered, changed and
// enciphered again when it is in the "PL" form; the data (and a data
// descriptor) follow unchanged.
void CopyWithNewLocalHeader(TStream32& in, TStream32& out, TCompressFileInfo& info, int64_t len,
                            const std::string* newNameBytes, uint64_t unpacked, uint64_t packed,
                            TCipherKeys& keys) {
  // Fixed part, name and extra field are read one after the other from LocalOffset.
  std::array<uint8_t, TLocalHeader::Size> buf{};
  in.SetPosition(info.LocalOffset);
  in.ReadBuffer(buf.data(), TLocalHeader::Size);
  const uint32_t sig = GetU32(buf.data());
  const bool enciphered = ClassifySignature(sig, htLocal).Enciphered;
  // The body length comes from the old signature and is reused when enciphering, so the rebuilt
  // header is enciphered over the same span.
  const size_t body = HeaderBodyLength(htLocal, sig);
  if (enciphered) {
    ResetHeaderKeys(keys);
    DecryptHeaderData(keys, buf.data() + TLocalHeader::BodyOffset, body);
  }
  TLocalHeader l;
  TLocalHeader::Decode(buf, l);
  // Taken before the name or extra field changes: the span of the old header to skip in the input,
  // not the length written.
  const int64_t oldHeaderLength = l.HeaderLength();
  std::string name(l.NameLength, '\0');
  std::vector<uint8_t> extra(l.ExtraLength);
  in.ReadBuffer(name.data(), static_cast<int64_t>(name.size()));
  in.ReadBuffer(extra.data(), static_cast<int64_t>(extra.size()));
  // The keys continue from the body, so the name is deciphered after it, as on reading.
  if (enciphered) DecryptHeaderData(keys, name.data(), static_cast<int64_t>(name.size()));
  if (newNameBytes != nullptr) {
    name = *newNameBytes;
    l.NameLength = static_cast<uint16_t>(name.size());
    // Only the UTF-8 name bit is replaced, by what NameFlags gives for the new name; the other
    // flags stay.
    l.Flags = static_cast<uint16_t>((l.Flags & ~kFlagUtf8Name) | NameFlags(name));
  }
  // Called with l and extra before l is encoded, so whatever it changes in either is what gets
  // written.
  ConvertLocalSizeExtension(l, extra, unpacked, packed);
  auto bytes = l.Encode();
  // A copy, so that name stays in clear for RawName while the stored form may be enciphered.
  std::string storedName = name;
  // The keys are reset again and run over the body, then the name: the order a reader deciphers
  // them in.
  if (enciphered) {
    ResetHeaderKeys(keys);
    EncryptHeaderData(keys, bytes.data() + TLocalHeader::BodyOffset, body);
    EncryptHeaderData(keys, storedName.data(), static_cast<int64_t>(storedName.size()));
  }
  out.WriteBuffer(bytes.data(), TLocalHeader::Size);
  out.WriteBuffer(storedName.data(), static_cast<int64_t>(storedName.size()));
  if (!extra.empty()) out.WriteBuffer(extra.data(), static_cast<int64_t>(extra.size()));
  // The rest of the entry, data and any descriptor, follows the old header unchanged; with an old
  // header of 40 bytes and len 1040, 1000 bytes are copied whatever the new header's size.
  in.SetPosition(info.LocalOffset + oldHeaderLength);
  const int64_t rest = len - oldHeaderLength;
  if (rest > 0 && out.CopyFrom(in, rest) != rest) throw ShortReadError();
  // The entry's name in clear, new or old, for CentralRecordBytes to store.
  info.RawName = name;
}

// True when the old entry's local header carries the engine's old size
// extension.
bool LocalHasSizeExtension(TStream32& in, const TCompressFileInfo& info, TCipherKeys& keys) {
  std::array<uint8_t, TLocalHeader::Size> buf{};
  // An unreadable local header counts as having no extension; the signature is not checked here,
  // as CopyOldEntry has OldEntryLength check it first.
  if (!ReadAt(in, info.LocalOffset, buf.data(), TLocalHeader::Size)) return false;
  const uint32_t sig = GetU32(buf.data());
  if (ClassifySignature(sig, htLocal).Enciphered) {
    ResetHeaderKeys(keys);
    DecryptHeaderData(keys, buf.data() + TLocalHeader::BodyOffset, HeaderBodyLength(htLocal, sig));
  }
  TLocalHeader l;
  TLocalHeader::Decode(buf, l);
  std::vector<uint8_t> extra(l.ExtraLength);
  // The extra field sits after the fixed part and the name; the name itself is skipped.
  in.SetPosition(info.LocalOffset + TLocalHeader::Size + l.NameLength);
  return in.Read(extra.data(), static_cast<int64_t>(extra.size())) == static_cast<int64_t>(extra.size()) &&
         HasExtraBlock(extra, ExtraIdSizeExtension);
}

}  // namespace

void CopyOldEntry(TStream32& in, TStream32& out, TCompressFileInfo& info, std::vector<uint8_t>& block,
                  TCipherKeys& keys, const std::string* newNameBytes, TCopiedRanges* copied) {
  // Measured first, so a damaged entry raises before anything is claimed or written.
  const int64_t len = OldEntryLength(in, info, block, keys);
  // Claimed before copying, so an overlapping entry raises with none of its bytes written.
  if (copied != nullptr) copied->Claim(info.LocalOffset, len);
  TCentralHeader c;
  TCentralHeader::Decode(block, c);
  const uint64_t unpacked = info.OldUnpackedSize >= 0 ? static_cast<uint64_t>(info.OldUnpackedSize)
                                                      : Combine64(c.UnpackedSize, info.UnpackedSizeHigh);
  const uint64_t packed = info.OldPackedSize >= 0 ? static_cast<uint64_t>(info.OldPackedSize)
                                                  : Combine64(c.PackedSize, info.PackedSizeHigh);
  // The entry is appended at the output's end; newOffset is where its local header lands and what
  // the central header points at afterwards.
  const int64_t newOffset = out.Size();
  out.SetPosition(newOffset);
  // Only an entry whose central header has the old size extension can have
  // it in its local header too: the others are copied without a look.
  const bool oldRecords =
      HasExtraBlock(info.OldExtra, ExtraIdSizeExtension) && LocalHasSizeExtension(in, info, keys);
  // A rename or an old size extension needs the local header rebuilt; otherwise the len bytes are
  // copied as they stand, header included.
  if (newNameBytes != nullptr || oldRecords) {
    CopyWithNewLocalHeader(in, out, info, len, newNameBytes, unpacked, packed, keys);
  } else {
    in.SetPosition(info.LocalOffset);
    if (out.CopyFrom(in, len) != len) throw ShortReadError();
  }
  // The central flags follow the new name the same way the local header's did.
  if (newNameBytes != nullptr)
    c.Flags = static_cast<uint16_t>((c.Flags & ~kFlagUtf8Name) | NameFlags(*newNameBytes));
  // The block is re-encoded from c after this, so the central record written later carries the
  // full sizes and the new offset placed here.
  PlaceCopiedCentral(c, info.OldExtra, unpacked, packed, static_cast<uint64_t>(newOffset));
  auto enc = c.Encode();
  block.assign(enc.begin(), enc.end());
  // From here on the entry's offset is its place in out, which CentralRecordBytes writes.
  info.LocalOffset = newOffset;
}

std::vector<uint8_t> CentralRecordBytes(const TCompressFileInfo& info, const std::vector<uint8_t>& block,
                                        TCipherKeys& keys) {
  std::vector<uint8_t> record;
  // Dropped entries and entries still marked acCompress yield no record; WriteCentralDirectory
  // skips empty ones.
  if (info.Action == acDrop || info.Action == acCompress) return record;
  TCentralHeader c;
  if (!TCentralHeader::Decode(block, c)) return record;
  std::vector<uint8_t> extra;
  // A non-negative OldPackedSize marks an entry read from the old directory, whose extra field is
  // reused as is.
  if (info.OldPackedSize >= 0) {
    extra = info.OldExtra;
  } else {
    // An entry written in this run: ZIP64 for the values that do not fit.
    extra =
        CentralZip64(c, Combine64(c.UnpackedSize, info.UnpackedSizeHigh),
                     Combine64(c.PackedSize, info.PackedSizeHigh), static_cast<uint64_t>(info.LocalOffset));
    // The blocks follow the ZIP64 block in a fixed order: AES, NTFS, then the source tag when it
    // is non-zero.
    if (info.HasAesBlock) extra.insert(extra.end(), info.AesBlock.begin(), info.AesBlock.end());
    if (info.HasNtfsBlock) extra.insert(extra.end(), info.NtfsBlock.begin(), info.NtfsBlock.end());
    if (info.SourceTag != 0) {
      const auto source = SourceTagBlock(info.SourceTag);
      extra.insert(extra.end(), source.begin(), source.end());
    }
  }
  std::string name = info.RawName;
  // The lengths are taken from the bytes appended below, not from the block.
  c.NameLength = static_cast<uint16_t>(name.size());
  c.ExtraLength = static_cast<uint16_t>(extra.size());
  c.CommentLength = static_cast<uint16_t>(info.Comment.size());
  // HeadersEncrypted picks the plain or the enciphered form of the central signature.
  c.Signature = HeaderSignature(htCentral, info.HeadersEncrypted);
  auto bytes = c.Encode();
  // Keys are reset per record and run over the body, then the name, matching ReadCentralDirectory;
  // the extra field and comment stay in clear.
  if (info.HeadersEncrypted) {
    ResetHeaderKeys(keys);
    EncryptHeaderData(keys, bytes.data() + TCentralHeader::BodyOffset,
                      HeaderBodyLength(htCentral, c.Signature));
    EncryptHeaderData(keys, name.data(), static_cast<int64_t>(name.size()));
  }
  record.reserve(TCentralHeader::Size + name.size() + extra.size() + info.Comment.size());
  record.insert(record.end(), bytes.begin(), bytes.end());
  record.insert(record.end(), name.begin(), name.end());
  record.insert(record.end(), extra.begin(), extra.end());
  record.insert(record.end(), info.Comment.begin(), info.Comment.end());
  return record;
}

void WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list, const std::string& comment,
                           TCipherKeys& keys) {
  // The directory starts at the output's current end, which the end record gives as its offset.
  const int64_t start = out.Size();
  out.SetPosition(start);
  uint64_t count = 0;
  uint64_t cdSize = 0;
  // Records go out in list order; count and cdSize cover only those written, so the end record's
  // totals match the bytes.
  for (int i = 0; i < list.Count(); ++i) {
    const std::vector<uint8_t> record = CentralRecordBytes(list.GetFileInfo(i), list.HeaderBlock(i), keys);
    if (record.empty()) continue;
    out.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
    cdSize += record.size();
    ++count;
  }
  TDirectoryEnd ending;
  ending.Entries = count;
  ending.CentralSize = cdSize;
  ending.CentralOffset = static_cast<uint64_t>(start);
  ending.CommentLength = static_cast<uint16_t>(comment.size());
  const std::vector<uint8_t> records = ending.Encode();
  out.WriteBuffer(records.data(), static_cast<int64_t>(records.size()));
  // CommentLength is a 16-bit copy of the comment's size, and exactly that many bytes are written,
  // so the end record and the comment agree.
  const uint16_t commentLength = ending.CommentLength;
  if (commentLength > 0) out.WriteBuffer(comment.data(), commentLength);
}

void WriteEmptyEnding(TStream32& out) {
  TEndOfCentralDir e;
  auto b = e.Encode();
  // Appended at the output's end like a directory, with no central headers before it.
  out.SetPosition(out.Size());
  out.WriteBuffer(b.data(), TEndOfCentralDir::Size);
}

}  // namespace plm
