#include "writer/plmZip.h"

#include <algorithm>

#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "detect/plmArcType.h"
#include "format/plmNames.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "format/plmZipDirectory.h"
#include "fs/plmFileUtil.h"
#include "fs/plmMasks.h"
#include "streams/plmStreamsBuffered.h"
#include "streams/plmStreamsMemory.h"
#include "writer/plmDiskSpan.h"
#include "writer/plmOldDiskSet.h"

namespace plm {

namespace {

// The archive comment as the end record counts it (the bytes after the end
// record, cut to the stated length).
std::string ArchiveComment(TMainCommentStream& comment, const TArchiveInfo& place) {
  const bool own64 = IsEnd64Signature(place.EndSignature);
  const size_t stated = own64 ? place.End64.CommentLength : place.Ending.CommentLength;
  std::string bytes(static_cast<size_t>(comment.Size()), '\0');
  if (!bytes.empty()) comment.Read(bytes.data(), comment.Size());
  if (bytes.size() > stated) bytes.resize(stated);
  return bytes;
}

}  // namespace

void TZip::SetArcType(TArcType) {
  FArcType = atZip;
  if (!ArchiveFile().empty() && ExtractFileExt(ArchiveFile()).empty()) SetArchiveFile(ArchiveFile());
}

TEntryInfo TZip::GetEntryInfo(TCompressHeaderObj& list, int index) {
  const TCompressFileInfo& info = list.GetFileInfo(index);
  TCentralHeader c;
  TCentralHeader::Decode(list.HeaderBlock(index), c);
  TEntryInfo e;
  e.DosDateTime = (static_cast<uint32_t>(c.DosDate) << 16) | c.DosTime;
  e.Attributes = FilterAttributes(c.ExternalAttr);
  e.Mode = c.ExternalAttr >> 16;
  e.NtfsModified = info.NtfsModified;
  e.PackedSize = info.OldPackedSize >= 0 ? info.OldPackedSize
                                         : static_cast<int64_t>(Combine64(c.PackedSize, info.PackedSizeHigh));
  e.Size = info.OldUnpackedSize >= 0 ? info.OldUnpackedSize
                                     : static_cast<int64_t>(Combine64(c.UnpackedSize, info.UnpackedSizeHigh));
  return e;
}

void TZip::SetEntryInfo(std::vector<uint8_t>& block, const TEntryInfo& info) {
  block.resize(TCentralHeader::Size);
  TCentralHeader c;
  TCentralHeader::Decode(block, c);
  c.DosTime = static_cast<uint16_t>(info.DosDateTime);
  c.DosDate = static_cast<uint16_t>(info.DosDateTime >> 16);
  c.PackedSize = static_cast<uint32_t>(info.PackedSize);
  c.UnpackedSize = static_cast<uint32_t>(info.Size);
  c.ExternalAttr = ((info.Mode & 0xFFFFu) << 16) | (info.Attributes & 0xFFFFu);
  auto b = c.Encode();
  block.assign(b.begin(), b.end());
}

bool TZip::ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) {
  if (auto* set = dynamic_cast<TOldDiskSet*>(&in)) return ReadDiskSetHeaders(*set, list);
  // Detection also loads the archive's comment, which the new directory keeps.
  TMainCommentStream comment;
  TDetectContext ctx = DetectContext();
  ctx.Comment = &comment;
  sfxStub_ = 0;
  const TArcType type = plm::DetectArcType(&in, ArchiveInfo, ctx);
  HeaderKinds = ArchiveInfo.HeaderKinds;
  const TArchiveInfo& place = ArchiveInfo;
  if (type != atZip && type != atZipExe && type != atJar && type != atJarExe) {
    // Never replace a file that is not a ZIP archive.
    DoError(ArchiveFile(), "", CurrentVolume(), E_INVALIDARCTYPE);
    return false;
  }
  ArchiveSize = in.Size();
  MainComment = ArchiveComment(comment, place);
  const bool selfExtractor = type == atZipExe || type == atJarExe;
  if (place.IsEmptyZip()) {
    if (selfExtractor) sfxStub_ = std::max<int64_t>(place.CentralPos, 0);
    return true;
  }
  const bool found = place.CentralPos >= 0 && place.HeaderKinds.Has(htCentral);
  // Old entries are looked up by their decoded names, so that an entry whose
  // name was stored in CP437 still matches its source.
  auto decode = [](const TCentralHeader& c, const std::string& raw, std::span<const uint8_t> extra) {
    return DecodeEntryName(raw, {c.Flags, c.VersionMadeBy, extra, atZip});
  };
  TReadAheadStream view(in);
  if (!found || !ReadCentralDirectory(view, place.CentralPos, place.TotalEntries(), place.SfxOffset, list,
                                      decode, CipherKeys())) {
    if (carryOld_) {  // a damaged archive is replaced by a fresh one as a whole
      list.Clear();
      OldDirectoryUnread = true;
      return true;
    }
    DoError(ArchiveFile(), "", CurrentVolume(), E_READ);
    return false;
  }
  // The program in front of a self-extracting archive: everything before its
  // first local header.
  if (selfExtractor && place.ArchiveStart > 0) {
    sfxStub_ = place.CentralPos;
    for (int i = 0; i < list.Count(); ++i) sfxStub_ = std::min(sfxStub_, list.GetFileInfo(i).LocalOffset);
  }
  MarkDeletions(list);
  return true;
}

void TZip::MarkDeletions(TCompressHeaderObj& list) {
  if (Switch != swDelete) return;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& name = list.Name(i);
    for (const auto& line : FileSpec()) {
      if (MatchesMaskText(name, line)) {
        list.GetFileInfo(i).Action = acDrop;
        ++CountDeleted;
        break;
      }
    }
  }
}

std::unique_ptr<TStream32> TZip::OpenOldArchive() {
  std::unique_ptr<TStream32> in = TCompressClass::OpenOldArchive();
  if (!in || !DiskManager().Floppy() || !IsDiskOfSet(*in)) return in;
  in.reset();  // closed: the set's disks are asked for one by one
  oldOnDisks_ = true;
  return TOldDiskSet::Open(*this);
}

bool TZip::IsDiskOfSet(TStream32& file) {
  TArchiveInfo info;
  const TArcType type = plm::DetectArcType(&file, info, DetectContext());
  file.SetPosition(0);
  if (type == atZipDS || type == atZipMV) return true;
  if (info.HeaderKinds.Has(htEnding)) return info.DiskCount() > 1;
  // No end record: the first disk of a set (it opens with the spanning marker) or one from its
  // middle (its label carries a disk number).
  uint8_t head[4];
  const bool marker = file.Read(head, 4) == 4 && GetU32(head) == SigSpanMarker;
  file.SetPosition(0);
  return marker || DiskManager().DiskNumber() != 0;
}

// The directory of a set on diskettes: read across its disks from the last one, each entry's place
// made a position of the set's stream. The new archive is built as one file, so the entries kept
// start on disk 0 until the spanned writer places them.
bool TZip::ReadDiskSetHeaders(TOldDiskSet& set, TCompressHeaderObj& list) {
  HeaderKinds = ArchiveInfo.HeaderKinds;
  ArchiveSize = set.Size();
  MainComment.clear();  // a set on diskettes carries no archive comment
  if (ArchiveInfo.IsEmptyZip()) return true;
  auto decode = [](const TCentralHeader& c, const std::string& raw, std::span<const uint8_t> extra) {
    return DecodeEntryName(raw, {c.Flags, c.VersionMadeBy, extra, atZip});
  };
  TReadAheadStream view(set);
  bool ok = ReadCentralDirectory(view, set.CentralStart(), ArchiveInfo.TotalEntries(), 0, list, decode,
                                 CipherKeys());
  for (int i = 0; ok && i < list.Count(); ++i) {
    TCentralHeader c;
    TCentralHeader::Decode(list.HeaderBlock(i), c);
    TCompressFileInfo& info = list.GetFileInfo(i);
    if (c.DiskStart >= set.Disks() || info.LocalOffset >= TVolumeStream::PartStride / 2) {
      ok = false;
      break;
    }
    info.LocalOffset = TVolumeStream::PositionOf(c.DiskStart, static_cast<uint64_t>(info.LocalOffset));
    c.DiskStart = 0;
    const auto encoded = c.Encode();
    list.HeaderBlock(i).assign(encoded.begin(), encoded.end());
  }
  if (!ok) {
    if (!GetCancel()) DoError(ArchiveFile(), "", CurrentVolume(), E_READ);
    return false;
  }
  MarkDeletions(list);
  return true;
}

bool TZip::WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) {
  if (DiskManager().Floppy()) {
    // The archive goes to diskettes: the output holds every entry and is copied across them.
    if (auto* buffered = dynamic_cast<TWriteBufferStream*>(&out)) buffered->Flush();
    TDiskSpanObj span(*this, list, out);
    if (!span.WriteSpannedArchive()) {
      CountCompressed = 0;
      list.Clear();
    }
    return true;
  }
  NotifyProgress(0, 0);
  plm::WriteCentralDirectory(out, list, MainComment, CipherKeys());
  return false;
}

void TZip::WriteEmptyEnding(TStream32& out) {
  plm::WriteEmptyEnding(out);
}

}  // namespace plm
