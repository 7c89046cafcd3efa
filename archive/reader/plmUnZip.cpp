#include "reader/plmUnZip.h"

#include <algorithm>
#include <deque>

#include "detect/plmDataEnd.h"
#include "format/plmNames.h"
#include "format/plmRecordsCipher.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "fs/plmFileUtil.h"
#include "streams/plmStreamsFile.h"

namespace plm {

namespace {

constexpr int64_t SearchBlock = 32768;
constexpr int SearchBlocks = 5;

bool IsZipType(TArcType t) {
  return t == atZip || t == atZipExe || t == atJar || t == atJarExe;
}

// Reads a header's fixed part, deciphered when it is in the "PL" form; false when the bytes at pos
// are no header of kind.
bool ReadHeaderBytes(TArchiveReader& in, int64_t pos, uint8_t* bytes, size_t size, THeaderType kind,
                     bool& enciphered, TCipherKeys& keys) {
  if (!in.ReadAt(pos, bytes, size)) return false;
  const TSignatureClass cls = ClassifySignature(GetU32(bytes), kind);
  if (cls.Type != kind) return false;
  enciphered = cls.Enciphered;
  if (enciphered) DecryptHeaderBody(keys, {bytes, size}, kind);
  return true;
}

// Where an entry's header and data lie in the archive.
struct TDataRange {
  int64_t Start, End;
  size_t Id;
};

TDataRange RangeOf(const TUnZipEntry& e, size_t id) {
  const uint64_t end = static_cast<uint64_t>(e.DataStart) + e.PackedSize;
  return {e.Offset, end > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(end), id};
}

// Whether the range of an entry reaches into the entry whose local header starts at next: its
// stated range is wrong. (Two entries at one place each reach into the other.)
bool ReachesInto(const TDataRange& range, int64_t next) {
  return next >= range.Start && next < range.End;
}

// The ids of the ranges that reach into another entry (ReachesInto). The ranges left are apart from
// each other: no byte of the archive is read for two entries.
std::vector<size_t> OverlappingRanges(std::vector<TDataRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const TDataRange& a, const TDataRange& b) { return a.Start < b.Start; });
  std::vector<size_t> found;
  for (size_t k = 0; k < ranges.size(); ++k) {
    // Sorted by start, the nearest start after a range's own is the next one's; one at the same
    // place may also stand before it.
    const bool intoNext = k + 1 < ranges.size() && ReachesInto(ranges[k], ranges[k + 1].Start);
    const bool samePlace = k > 0 && ranges[k - 1].Start == ranges[k].Start;
    if (intoNext || samePlace) found.push_back(ranges[k].Id);
  }
  return found;
}

}  // namespace

TUnZip::TUnZip() = default;
TUnZip::~TUnZip() = default;

TEncryptionMethod TUnZip::GetEntryEncryption(uint16_t flags, const TExtraFieldInfo& extra) const {
  if ((flags & 1) == 0) return emNone;
  const uint16_t id = extra.EncryptionBlockId();
  if (id == ExtraIdAes) {
    const auto aes = extra.Aes();
    if (!aes || aes->Strength < 1 || aes->Strength > 3 || (aes->Version != 1 && aes->Version != 2)) {
      return emUnsupported;
    }
    const int base = aes->Version == 1 ? emAes1_128 : emAes2_128;
    return static_cast<TEncryptionMethod>(base + aes->Strength - 1);
  }
  if (id != 0 || (flags & 0x40) != 0) return emUnsupported;
  return emZip_V2;
}

std::string TUnZip::DecodeName(const std::string& raw, std::optional<uint16_t> versionMadeBy, uint16_t flags,
                               std::span<const uint8_t> extra) const {
  TNameOrigin origin;
  origin.Flags = flags;
  origin.VersionMadeBy = versionMadeBy;
  origin.Extra = extra;
  origin.ArcType = FArcType;
  return DecodeEntryName(raw, origin);
}

// ---------------------------------------------------------------------------------------------
// The walk

void TUnZip::ExtractArchive(TStream32& archive) {
  ResetListing();
  lastDataEnd_ = -1;
  struct TDone {
    TUnZip& z;
    ~TDone() {
      z.ResetListing();
      z.reader_.reset();
      z.volumes_.reset();
      z.partSource_.reset();
      z.aes_.reset();
      z.current_ = nullptr;
    }
  } done{*this};
  if (FArcType == atZipDS || FArcType == atZipMV || (!IsZipType(FArcType) && OnDisketteDrive()) ||
      (ArchiveInfo.EndSignature == 0 && OnDiskOfSet())) {
    ExtractSet(archive);
    return;
  }
  if (!IsZipType(FArcType)) {
    // Other archive families are not read by this component.
    DoError("", "", FArchiveFile, E_INVALIDARCTYPE);
    return;
  }
  ExtractFrom(archive);
}

void TUnZip::ResetListing() {
  HeaderList.clear();
  Recovered.clear();
  listBase_ = 0;
  listedEnd_ = -1;
  streamed_ = false;
  listing_ = {};
  correction_ = 0;
  correctionFound_ = false;
  stubSearched_ = false;
  stubStart_ = 0;
  cutReported_ = false;
}

void TUnZip::ExtractFrom(TStream32& archive) {
  reader_ = std::make_unique<TArchiveReader>(archive);
  const bool localOnly = HeaderKinds == THeaderTypeState{htLocal};
  // An end record whose comment runs past the end of the file: the file was cut off. Its entries
  // are whole all the same, and are restored; the run is not.
  if (ArchiveInfo.EndSignature != 0 && ArchiveInfo.CommentMissing > 0)
    DoError("",
            "the archive's comment is cut off " + std::to_string(ArchiveInfo.CommentMissing) +
                " bytes short: the end of the file is missing",
            FArchiveFile, E_READ);
  // A plain archive's directory is walked twice: once to list and check its entries, once more to
  // extract them, so that what the run holds does not grow with the number of entries.
  const int listed = localOnly ? ReadLocalHeaders(archive) : ReadCentralDirectory(archive, !volumes_);
  if (listed == 0 || GetCancel()) return;
  if (streamed_) {
    SettleOverlaps();
  } else {
    CheckListedEntries();
  }
  ExtractEntries(archive);
}

void TUnZip::AddListed(TUnZipEntry&& entry) {
  CountListed(entry);
  HeaderList.push_back(std::move(entry));
}

void TUnZip::CountListed(const TUnZipEntry& entry) {
  if (static_cast<int32_t>(entry.DosDateTime) > static_cast<int32_t>(NewestDate))
    NewestDate = entry.DosDateTime;
  TotalPacked += static_cast<int64_t>(entry.PackedSize);
  TotalUnpacked += static_cast<int64_t>(entry.UnpackedSize);
  if (entry.DataStart >= 0) listedEnd_ = std::max(listedEnd_, RangeOf(entry, 0).End);
}

bool TUnZip::ReadCentralAt(int64_t pos, TUnZipEntry& e, int64_t& next, uint64_t& statedOffset) {
  TArchiveReader& in = *reader_;
  uint8_t bytes[TCentralHeader::Size];
  bool enciphered = false;
  if (pos < 0 || !ReadHeaderBytes(in, pos, bytes, sizeof bytes, htCentral, enciphered, FCipherKeys))
    return false;
  TCentralHeader central;
  TCentralHeader::Decode(bytes, central);
  std::string raw(central.NameLength, '\0');
  std::vector<uint8_t> extra(central.ExtraLength);
  const int64_t namePos = pos + static_cast<int64_t>(TCentralHeader::Size);
  if (!in.ReadAt(namePos, raw.data(), raw.size()) ||
      !in.ReadAt(namePos + central.NameLength, extra.data(), extra.size())) {
    return false;  // a header cut off by the end of the file ends the directory
  }
  if (enciphered) DecryptHeaderData(FCipherKeys, raw.data(), static_cast<int64_t>(raw.size()));
  next = pos + static_cast<int64_t>(central.TotalLength());
  TExtraSizeFields sizes{central.PackedSize, central.UnpackedSize, central.LocalOffset};
  const TExtraFieldInfo info = ParseExtraField(extra, TExtraHeaderKind::Central, sizes);
  e = TUnZipEntry{};
  e.Name = DecodeName(raw, central.VersionMadeBy, central.Flags, extra);
  e.RawName = std::move(raw);
  e.HasCentral = true;
  e.HeadersEnciphered = enciphered;
  e.VersionMadeBy = central.VersionMadeBy;
  e.Flags = central.Flags;
  e.Method = central.Method;
  e.DosDateTime = (static_cast<uint32_t>(central.DosDate) << 16) | central.DosTime;
  e.Times = info.FileTimes();
  e.Crc32 = central.Crc32;
  e.PackedSize = Combine64(sizes.PackedSize, info.Zip64.PackedHigh);
  e.UnpackedSize = Combine64(sizes.UnpackedSize, info.Zip64.UnpackedHigh);
  e.ExternalAttr = central.ExternalAttr;
  e.Disk = central.DiskStart;
  e.Encryption = GetEntryEncryption(central.Flags, info);
  if (const auto aes = info.Aes()) e.Aes = *aes;
  statedOffset = Combine64(sizes.LocalOffset, info.Zip64.OffsetHigh);
  return true;
}

int TUnZip::ReadCentralDirectory(TStream32& /*archive*/, bool streamed) {
  if (OnElapsedTime) Timer.PauseTimer();
  ResetListing();
  streamed_ = streamed;
  listing_.Start = volumes_ ? centralStart_ : ArchiveInfo.CentralPos;
  int64_t pos = listing_.Start;
  std::vector<std::string> spec = FFileSpec;
  int listed = 0;
  uint64_t walked = 0;
  TUnZipEntry e;
  int64_t next = 0;
  uint64_t stated = 0;
  while (!GetCancel() && ReadCentralAt(pos, e, next, stated)) {
    ++walked;
    if (streamed_) listing_.Flags.push_back(0);
    if (IsSelected(e.Name, spec, FRecurseDirs, FExcludeSpec)) {
      SetEncryptionMethod(e.Encryption);
      if (e.Encryption == emUnsupported) {
        DoError(e.Name, "", FCurrentVolume, E_UNSUPPORTEDENCRYPT);
      } else if (stated > static_cast<uint64_t>(INT64_MAX / 2)) {
        DoError(e.Name, "", FCurrentVolume, E_BADOFFSET);
      } else if (volumes_) {
        // An entry of a set: its local header is checked when its part is in hand.
        constexpr uint64_t half = static_cast<uint64_t>(TVolumeStream::PartStride) / 2;
        if (e.Disk >= volumes_->Parts() || stated >= half || e.PackedSize >= half) {
          DoError(e.Name, "", FCurrentVolume, E_BADOFFSET);
        } else {
          e.Offset = TVolumeStream::PositionOf(e.Disk, stated);
          AddListed(std::move(e));
          ++listed;
        }
      } else {
        const TLocalCheck check = LocateLocalHeader(e, static_cast<int64_t>(stated) + ArchiveInfo.SfxOffset);
        if (check != TLocalCheck::Ok) {
          DoError(e.Name, LocalCheckText(check), FCurrentVolume, E_BADOFFSET);
        } else if (streamed_) {
          const bool corrected =
              correctionFound_ && e.Offset != static_cast<int64_t>(stated) + ArchiveInfo.SfxOffset;
          listing_.Flags.back() = TListing::Listed | (corrected ? TListing::Corrected : 0);
          CountListed(e);
          TrackOverlap(e);
          ++listed;
        } else {
          AddListed(std::move(e));
          ++listed;
        }
      }
    }
    if (GetCancel()) break;
    pos = next;
  }
  if (!GetCancel()) listed += RecoverPastDirectory(walked, pos);
  // An end record alone (with a comment, perhaps): the archive is whole, and holds nothing.
  if (walked == 0 && listed == 0 && !GetCancel() && ArchiveInfo.EndSignature != 0 &&
      ArchiveInfo.TotalEntries() == 0 && ArchiveInfo.CentralSize() == 0)
    DoError("", "", FArchiveFile, E_NOENTRIES);
  if (OnElapsedTime) Timer.ResumeTimer();
  return listed;
}

int TUnZip::RecoverPastDirectory(uint64_t walked, int64_t walkEnd) {
  // The directory of a set is read across its parts; its count is not judged here.
  if (volumes_) return 0;
  TArchiveReader& in = *reader_;
  // No end record, though detection took the file for more than local headers (an archive behind a
  // stub, cut off): never whole; its entries are looked for from the first local header.
  const bool noEnd = ArchiveInfo.EndSignature == 0;
  uint64_t bytesShort = 0;
  if (noEnd) {
    if (walked > 0) return 0;
  } else {
    uint64_t read = static_cast<uint64_t>(std::max<int64_t>(walkEnd - listing_.Start, 0));
    // A digital signature record may close the directory; its size counts.
    uint8_t signature[6];
    if (in.ReadAt(walkEnd, signature, sizeof signature) && GetU32(signature) == SigDigitalSignature)
      read += sizeof signature + GetU16(signature + 4);
    const uint64_t size = ArchiveInfo.CentralSize();
    if (walked >= ArchiveInfo.TotalEntries() && read >= size) return 0;
    bytesShort = read < size ? size - read : 0;
  }
  const int recovered = RecoverLostEntries(walked);
  if (!noEnd)
    ReportDamagedDirectory(walked, bytesShort, recovered);
  else if (!GetCancel())
    ReportNoEndRecord();
  return recovered;
}

int TUnZip::RecoverLostEntries(uint64_t walked) {
  TArchiveReader& in = *reader_;
  // The lost entries are those after the data of the listed ones; with none listed, from the first
  // local header of the file.
  int64_t from = listedEnd_;
  if (from < 0) {
    if (walked > 0) return 0;
    from = FindLocalHeaderStart(in.Stream());
  }
  int found = 0;
  // A data descriptor may follow the last listed entry's data.
  for (const int64_t skip : {0, 12, 16, 20, 24}) {
    uint8_t bytes[TLocalHeader::Size];
    bool enciphered = false;
    if (ReadHeaderBytes(in, from + skip, bytes, sizeof bytes, htLocal, enciphered, FCipherKeys)) {
      const size_t before = HeaderList.size() + Recovered.size();
      WalkLocalHeaders(from + skip);
      found = static_cast<int>(HeaderList.size() + Recovered.size() - before);
      break;
    }
  }
  return found;
}

void TUnZip::ReportNoEndRecord() {
  // An entry that the end of the file cut off has said so.
  if (!cutReported_)
    DoError("", "the archive has no end record: its end is cut off or damaged", FArchiveFile, E_DAMAGEDDIR);
}

void TUnZip::ReportDamagedDirectory(uint64_t walked, uint64_t bytesShort, int recovered) {
  const uint64_t total = ArchiveInfo.TotalEntries();
  const std::string what = walked < total
                               ? std::to_string(total - walked) + " of " + std::to_string(total) +
                                     " entries could not be read from it"
                               : "it ends " + std::to_string(bytesShort) + " bytes before its stated size";
  const std::string found = "; " + std::to_string(recovered) + (recovered == 1 ? " was" : " were") +
                            " recovered from the local headers";
  DoError("", what + found, FArchiveFile, E_DAMAGEDDIR);
}

// Entries whose data ranges overlap share their bytes: the way a zip bomb multiplies one stream
// into many entries. An entry whose stated range reaches into the local header of another (whose
// own header was found where the directory says) is refused before anything is written; the other
// one is not, as long as its own range reaches into no further entry. Two entries at the same place
// are both refused. While the directory lists its entries in the order of their data (as every
// writer does), the check goes along with the walk; otherwise SettleOverlaps sorts the ranges.
void TUnZip::TrackOverlap(const TUnZipEntry& e) {
  const size_t ordinal = listing_.Flags.size() - 1;
  if (e.Offset < listing_.LastOffset) listing_.InOrder = false;
  if (!listing_.InOrder) return;
  if (listing_.LastOffset >= 0) {
    const TDataRange last{listing_.LastOffset, listing_.LastEnd, listing_.LastOrdinal};
    if (ReachesInto(last, e.Offset)) {
      listing_.Flags[last.Id] |= TListing::Refused;
      listing_.AnyRefused = true;
    }
    if (last.Start == e.Offset) listing_.Flags[ordinal] |= TListing::Refused;
  }
  listing_.LastOffset = e.Offset;
  listing_.LastEnd = RangeOf(e, ordinal).End;
  listing_.LastOrdinal = ordinal;
}

void TUnZip::SettleOverlaps() {
  if (!listing_.InOrder) {
    std::vector<TDataRange> ranges;
    TUnZipEntry e;
    size_t ordinal = 0;
    for (RewindListed(); NextListed(e, ordinal, false);) ranges.push_back(RangeOf(e, ordinal));
    for (const size_t k : OverlappingRanges(std::move(ranges))) {
      listing_.Flags[k] |= TListing::Refused;
      listing_.AnyRefused = true;
    }
  }
  if (listing_.AnyRefused) {
    TUnZipEntry e;
    size_t ordinal = 0;
    for (RewindListed(); NextListed(e, ordinal, false);) {
      if ((listing_.Flags[ordinal] & TListing::Refused) == 0) continue;
      DoError(e.Name, "overlapping entries", FCurrentVolume, E_BADOFFSET);
      TotalPacked -= static_cast<int64_t>(e.PackedSize);
      TotalUnpacked -= static_cast<int64_t>(e.UnpackedSize);
    }
  }
  RewindListed();
}

void TUnZip::RewindListed() {
  listing_.WalkPos = listing_.Start;
  listing_.WalkOrdinal = 0;
}

bool TUnZip::NextListed(TUnZipEntry& e, size_t& ordinal, bool skipRefused) {
  int64_t next = 0;
  uint64_t stated = 0;
  while (listing_.WalkOrdinal < listing_.Flags.size()) {
    const size_t k = listing_.WalkOrdinal;
    const uint8_t flags = listing_.Flags[k];
    const bool wanted = (flags & TListing::Listed) != 0 && !(skipRefused && (flags & TListing::Refused) != 0);
    if (!wanted) {
      // Only the header's length is needed to step over it.
      uint8_t bytes[TCentralHeader::Size];
      bool enciphered = false;
      if (!ReadHeaderBytes(*reader_, listing_.WalkPos, bytes, sizeof bytes, htCentral, enciphered,
                           FCipherKeys))
        return false;
      TCentralHeader central;
      TCentralHeader::Decode(bytes, central);
      listing_.WalkPos += static_cast<int64_t>(central.TotalLength());
      ++listing_.WalkOrdinal;
      continue;
    }
    if (!ReadCentralAt(listing_.WalkPos, e, next, stated)) return false;
    listing_.WalkPos = next;
    ++listing_.WalkOrdinal;
    e.Offset = static_cast<int64_t>(stated) + ArchiveInfo.SfxOffset +
               ((flags & TListing::Corrected) != 0 ? correction_ : 0);
    // The header was found at this place when the directory was listed.
    if (CheckLocalHeader(reader_->Stream(), e) != TLocalCheck::Ok) continue;
    ordinal = k;
    return true;
  }
  return false;
}

TUnZipEntry* TUnZip::Entry(size_t index) {
  while (streamed_ && index >= listBase_ + HeaderList.size()) {
    TUnZipEntry e;
    size_t ordinal = 0;
    if (NextListed(e, ordinal, true)) {
      HeaderList.push_back(std::move(e));
    } else if (!Recovered.empty()) {
      HeaderList.push_back(std::move(Recovered.front()));
      Recovered.pop_front();
    } else {
      break;
    }
  }
  if (index < listBase_ || index >= listBase_ + HeaderList.size()) return nullptr;
  return &HeaderList[index - listBase_];
}

void TUnZip::DropBefore(size_t index) {
  while (listBase_ < index && !HeaderList.empty()) {
    HeaderList.pop_front();
    ++listBase_;
  }
}

TUnZip::TLocalCheck TUnZip::LocateLocalHeader(TUnZipEntry& e, int64_t offset) {
  TStream32& stream = reader_->Stream();
  // What a header found at one of the places said against the entry (a name or fields that
  // differ) is the report when none of them leads to the entry's header.
  TLocalCheck found = TLocalCheck::NotLocal;
  auto headerAt = [&](int64_t at) {
    e.Offset = at;
    const TLocalCheck check = CheckLocalHeader(stream, e);
    if (found == TLocalCheck::NotLocal) found = check;
    return check == TLocalCheck::Ok;
  };
  // A stub in front of the archive that the offsets do not count: the correction, once it has been
  // seen to lead to an entry's header, is tried first for every later entry.
  if (correctionFound_ && headerAt(offset + correction_)) return TLocalCheck::Ok;
  if (headerAt(offset)) return TLocalCheck::Ok;
  // The first local header of the file gives the stub's length: searched for once, and kept only
  // when it leads to this entry's header. A bad offset of one entry costs that entry alone.
  if (!stubSearched_) {
    stubSearched_ = true;
    stubStart_ = FindLocalHeaderStart(stream);
  }
  if (stubStart_ > 0 && (!correctionFound_ || stubStart_ != correction_) && headerAt(offset + stubStart_)) {
    correctionFound_ = true;
    correction_ = stubStart_;
    return TLocalCheck::Ok;
  }
  e.Offset = offset;
  return found;
}

TUnZip::TLocalCheck TUnZip::CheckLocalHeader(TStream32& /*archive*/, TUnZipEntry& e) {
  TArchiveReader& in = *reader_;
  uint8_t bytes[TLocalHeader::Size];
  bool enciphered = false;
  if (!ReadHeaderBytes(in, e.Offset, bytes, sizeof bytes, htLocal, enciphered, FCipherKeys))
    return TLocalCheck::NotLocal;
  TLocalHeader local;
  TLocalHeader::Decode(bytes, local);
  std::string raw(local.NameLength, '\0');
  std::vector<uint8_t> extra(local.ExtraLength);
  const int64_t namePos = e.Offset + static_cast<int64_t>(TLocalHeader::Size);
  if (!in.ReadAt(namePos, raw.data(), raw.size()) ||
      !in.ReadAt(namePos + local.NameLength, extra.data(), extra.size())) {
    return TLocalCheck::NotLocal;
  }
  if (enciphered) DecryptHeaderData(FCipherKeys, raw.data(), static_cast<int64_t>(raw.size()));
  if (raw != e.RawName) return TLocalCheck::NameMismatch;
  e.DataStart = e.Offset + static_cast<int64_t>(local.HeaderLength());
  return e.HasCentral ? CompareWithCentral(local, extra, e) : TLocalCheck::Ok;
}

TUnZip::TLocalCheck TUnZip::CompareWithCentral(const TLocalHeader& local, std::span<const uint8_t> extra,
                                               const TUnZipEntry& e) {
  if (local.Method != e.Method) return TLocalCheck::FieldsDiffer;
  if ((local.Flags & 0x0008) != 0) {
    // The CRC and sizes follow the data, in a descriptor that must state the central header's.
    // (The data of an entry of a set may end on another part, asked for only at its turn.)
    if (volumes_ ||
        DescriptorAt(*reader_,
                     e.DataStart + static_cast<int64_t>(std::min<uint64_t>(e.PackedSize, INT64_MAX / 2)),
                     {e.PackedSize, e.UnpackedSize, e.Crc32})
                .Length > 0) {
      return TLocalCheck::Ok;
    }
    return TLocalCheck::DescriptorDiffers;
  }
  // Some writers leave the CRC and sizes of the local header 0 without flag bit 3: it states none.
  if (local.Crc32 == 0 && local.PackedSize == 0 && local.UnpackedSize == 0) return TLocalCheck::Ok;
  TExtraSizeFields sizes{local.PackedSize, local.UnpackedSize, 0};
  const TExtraFieldInfo info = ParseExtraField(extra, TExtraHeaderKind::Local, sizes);
  // A field that holds the ZIP64 marker with no value for it in the extra field states nothing; one
  // without a ZIP64 block (or the size extension) states the low 32 bits of its size.
  const auto differs = [&info](uint32_t field, uint16_t high, uint64_t central) {
    if (field == 0xFFFFFFFF) return false;
    return info.Zip64.Id != 0 ? Combine64(field, high) != central : field != static_cast<uint32_t>(central);
  };
  const bool sizesDiffer = differs(sizes.PackedSize, info.Zip64.PackedHigh, e.PackedSize) ||
                           differs(sizes.UnpackedSize, info.Zip64.UnpackedHigh, e.UnpackedSize);
  return local.Crc32 != e.Crc32 || sizesDiffer ? TLocalCheck::FieldsDiffer : TLocalCheck::Ok;
}

const char* TUnZip::LocalCheckText(TLocalCheck check) {
  switch (check) {
    case TLocalCheck::NameMismatch:
      return "local name differs";
    case TLocalCheck::FieldsDiffer:
      return "its local header states another method, CRC or size";
    case TLocalCheck::DescriptorDiffers:
      return "no data descriptor states its CRC and sizes";
    default:
      return "";
  }
}

int64_t TUnZip::FindLocalHeaderStart(TStream32& /*archive*/) {
  TArchiveReader& in = *reader_;
  std::vector<uint8_t> block(SearchBlock);
  for (int b = 0; b < SearchBlocks; ++b) {
    const int64_t at = b * SearchBlock;
    const size_t n = in.ReadDirect(at, block.data(), block.size());
    if (n == 0) break;
    for (size_t i = 0; i + 4 <= n; ++i) {
      if (ClassifySignature(GetU32(&block[i]), htLocal).Type != htLocal) continue;
      uint8_t bytes[TLocalHeader::Size];
      bool enciphered = false;
      if (ReadHeaderBytes(in, at + static_cast<int64_t>(i), bytes, sizeof bytes, htLocal, enciphered,
                          FCipherKeys)) {
        return at + static_cast<int64_t>(i);
      }
    }
  }
  return 0;
}

int TUnZip::ReadLocalHeaders(TStream32& /*archive*/) {
  if (OnCorruptZipHeader) {
    bool cancel = true;
    OnCorruptZipHeader(this, HeaderKinds, cancel);
    if (cancel) return 0;
  }
  TArchiveReader& in = *reader_;
  int64_t pos = std::max<int64_t>(ArchiveInfo.ArchiveStart, 0);
  uint8_t marker[4];
  if (in.ReadAt(pos, marker, 4) && GetU32(marker) == SigSpanMarker) pos += 4;
  pos = WalkLocalHeaders(pos);
  if (GetCancel()) return static_cast<int>(HeaderList.size());
  // An end record whose directory could not be read at all: every entry it counts was lost with
  // the directory, and the walk ends where the directory lies.
  if (ArchiveInfo.EndSignature != 0 && ArchiveInfo.TotalEntries() > 0) {
    ReportDamagedDirectory(0, 0, static_cast<int>(HeaderList.size()));
    return static_cast<int>(HeaderList.size());
  }
  // Without an end record the archive is never whole, wherever it was cut: a copy that stopped at
  // the start of a local header holds nothing to tell what was lost.
  if (ArchiveInfo.EndSignature == 0) {
    ReportNoEndRecord();
    return static_cast<int>(HeaderList.size());
  }
  // The walk ends at a central header or at the end of the file; anything else is damage that may
  // hide further entries.
  uint8_t next[4];
  const bool atEnd = pos >= in.Size() || (in.ReadAt(pos, next, 4) &&
                                          ClassifySignature(GetU32(next), htCentral).Type == htCentral);
  if (!atEnd) DoError("", "", FArchiveFile, E_READ);
  return static_cast<int>(HeaderList.size());
}

bool TUnZip::RecordOrEndAt(int64_t pos) {
  uint8_t next[4];
  return pos == reader_->Size() ||
         (reader_->ReadAt(pos, next, sizeof next) && IsRecordSignature(GetU32(next)));
}

int64_t TUnZip::WalkLocalHeaders(int64_t pos) {
  TArchiveReader& in = *reader_;
  std::vector<std::string> spec = FFileSpec;
  uint8_t bytes[TLocalHeader::Size];
  bool enciphered = false;
  while (!GetCancel() && ReadHeaderBytes(in, pos, bytes, sizeof bytes, htLocal, enciphered, FCipherKeys)) {
    TLocalHeader local;
    TLocalHeader::Decode(bytes, local);
    std::string raw(local.NameLength, '\0');
    std::vector<uint8_t> extra(local.ExtraLength);
    if (!in.ReadAt(pos + static_cast<int64_t>(TLocalHeader::Size), raw.data(), raw.size()) ||
        !in.ReadAt(pos + static_cast<int64_t>(TLocalHeader::Size) + local.NameLength, extra.data(),
                   extra.size())) {
      break;
    }
    if (enciphered) DecryptHeaderData(FCipherKeys, raw.data(), static_cast<int64_t>(raw.size()));
    TExtraSizeFields sizes{local.PackedSize, local.UnpackedSize, 0};
    const TExtraFieldInfo info = ParseExtraField(extra, TExtraHeaderKind::Local, sizes);
    uint64_t packed = Combine64(sizes.PackedSize, info.Zip64.PackedHigh);
    uint64_t unpacked = Combine64(sizes.UnpackedSize, info.Zip64.UnpackedHigh);
    uint32_t crc = local.Crc32;
    TUnZipEntry e;
    e.RawName = raw;
    e.Name = DecodeName(raw, std::nullopt, local.Flags, extra);
    const bool selected = !e.Name.empty() && IsSelected(e.Name, spec, FRecurseDirs, FExcludeSpec);
    const int64_t dataStart = pos + static_cast<int64_t>(local.HeaderLength());
    int64_t next = -1;
    if ((local.Flags & 0x0008) != 0) {
      // The CRC and sizes follow the data: the data's end is found in them.
      const TDataEnd end =
          FindDataEnd(in, dataStart, DataKindOf(local.Flags, local.Method), [this] { return GetCancel(); });
      if (GetCancel()) break;
      if (end.State != TDataEnd::TState::Found) {
        // The entry is lost; the walk goes on only where the damaged data showed their end.
        const bool cut = end.State == TDataEnd::TState::Cut;
        if (selected) {
          DoError(e.Name, cut ? "no data descriptor ends its data" : "", FCurrentVolume,
                  cut ? E_ENTRYCUT : E_CRCERROR);
          cutReported_ = cut;
        }
        if (end.Next < 0) return cut ? in.Size() : pos;
        pos = end.Next;
        continue;
      }
      packed = end.PackedSize;
      unpacked = end.UnpackedSize;
      crc = end.Crc32;
      next = end.Next;
    } else if (!RangeFits(static_cast<uint64_t>(dataStart), packed, static_cast<uint64_t>(in.Size()))) {
      // The archive ends inside the entry's data: the entry is lost, and nothing follows it.
      if (selected) DoError(e.Name, "", FCurrentVolume, E_ENTRYCUT);
      cutReported_ = selected;
      return in.Size();
    } else if (packed == 0 && !RecordOrEndAt(dataStart) && !e.Name.empty() && e.Name.back() != '/') {
      // A header that states no data (its CRC and sizes 0, which no check of the data can judge) with
      // no record after it: the header is damaged, and its entry would empty the user's file. The
      // walk ends here.
      if (selected)
        DoError(e.Name, "its local header states no data, yet no record follows it", FCurrentVolume,
                E_BADOFFSET);
      return pos;
    }
    if (selected) {
      e.HeadersEnciphered = enciphered;
      e.Flags = local.Flags;
      e.Method = local.Method;
      e.DosDateTime = (static_cast<uint32_t>(local.DosDate) << 16) | local.DosTime;
      e.Times = info.FileTimes();
      e.Crc32 = crc;
      e.PackedSize = packed;
      e.UnpackedSize = unpacked;
      e.Disk = 1;
      e.Offset = pos;
      e.DataStart = dataStart;
      e.Encryption = GetEntryEncryption(local.Flags, info);
      if (const auto aes = info.Aes()) e.Aes = *aes;
      if (e.Encryption == emUnsupported) {
        DoError(e.Name, "", FCurrentVolume, E_UNSUPPORTEDENCRYPT);
      } else if (streamed_) {
        CountListed(e);
        Recovered.push_back(std::move(e));
      } else {
        AddListed(std::move(e));
      }
    }
    if (next >= 0) {
      pos = next;
      continue;
    }
    const uint64_t step = local.HeaderLength() + packed;
    if (step > static_cast<uint64_t>(in.Size())) break;
    pos += static_cast<int64_t>(step);
  }
  return pos;
}

// A list kept whole (a set's, the recovery walk's): its overlapping entries are refused as above.
void TUnZip::CheckListedEntries() {
  std::vector<TDataRange> ranges;
  for (size_t i = 0; i < HeaderList.size(); ++i) ranges.push_back(RangeOf(HeaderList[i], i));
  std::vector<bool> refused(HeaderList.size(), false);
  for (const size_t i : OverlappingRanges(std::move(ranges))) refused[i] = true;
  std::deque<TUnZipEntry> kept;
  for (size_t i = 0; i < HeaderList.size(); ++i) {
    if (refused[i]) {
      DoError(HeaderList[i].Name, "overlapping entries", FCurrentVolume, E_BADOFFSET);
      TotalPacked -= static_cast<int64_t>(HeaderList[i].PackedSize);
      TotalUnpacked -= static_cast<int64_t>(HeaderList[i].UnpackedSize);
    } else {
      kept.push_back(std::move(HeaderList[i]));
    }
  }
  HeaderList = std::move(kept);
}

void TUnZip::ExtractEntries(TStream32& archive) {
  RunTotal = TotalUnpacked;
  ArchiveBytesLeft = TotalUnpacked;
  DecodedAhead = 0;
  const unsigned threads = DecodeThreadCount();
  auto* handle = dynamic_cast<THandleStream32*>(&archive);
  if (threads > 1 && handle != nullptr && handle->IsOpen() && Entry(1) != nullptr) {
    ExtractEntriesInParallel(archive, handle->Handle(), threads);
    return;
  }
  for (size_t i = 0;; ++i) {
    DropBefore(i);
    TUnZipEntry* e = GetCancel() || TargetFull ? nullptr : Entry(i);
    if (e == nullptr) break;
    if (e->DataStart < 0 && !LocateEntryData(*e)) continue;
    if (!SelectEntry(*e)) continue;
    ExtractEntry(archive, *e);
  }
}

bool TUnZip::SelectEntry(TUnZipEntry& entry) {
  SetEncryptionMethod(entry.Encryption);
  BackslashSeparates = false;
  if (SetFileName(entry.Name)) return true;
  SkipEntryData(static_cast<int64_t>(entry.UnpackedSize));
  return false;
}

std::vector<TUnZipEntry> TUnZip::List() {
  std::vector<TUnZipEntry> result;
  if (FArchiveFile.empty() || !IsZipType(FArcType)) return result;
  TFileStream32 stream(FArchiveFile, kModeReadShareRead);
  if (!stream.IsOpen()) return result;
  reader_ = std::make_unique<TArchiveReader>(stream);
  if (HeaderKinds == THeaderTypeState{htLocal}) {
    ResetListing();
    ReadLocalHeaders(stream);
  } else {
    ReadCentralDirectory(stream, false);
  }
  result.assign(std::make_move_iterator(HeaderList.begin()), std::make_move_iterator(HeaderList.end()));
  ResetListing();
  reader_.reset();
  return result;
}

}  // namespace plm
