#include "writer/plmDiskSpan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/plmDosTime.h"
#include "base/plmPaths.h"
#include "crypto/plmCrypt.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "format/plmZipDirectory.h"
#include "writer/plmZip.h"

namespace plm {

namespace {

constexpr size_t CopyBlock = 64 * 1024;

// A file of the archive's name that is a ZIP archive or a part of one: the only kind of file the
// spanned writer may replace.
bool IsZipPart(const std::string& path, uint64_t size) {
  if (size == 0) return true;
  quorvel::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  uint8_t head[4];
  if (!fd || ::read(fd.Get(), head, sizeof head) != static_cast<ssize_t>(sizeof head)) return false;
  const uint32_t sig = GetU32(head);
  if (sig == SigSpanMarker) return true;
  for (THeaderType kind : {htLocal, htCentral, htEnding})
    if (ClassifySignature(sig, kind).Type == kind) return true;
  return false;
}

}  // namespace

TDiskSpanObj::TDiskSpanObj(TZip& zip, TCompressHeaderObj& list, TStream32& source)
    : zip_(zip), list_(list), source_(source), drive_(zip.DiskManager()), archive_(zip.ArchiveFile()) {}

TDiskSpanObj::~TDiskSpanObj() {
  DropDiskFile();
}

std::string TDiskSpanObj::DiskLabel(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "PKBACK# %.3d", number);
  return text;
}

bool TDiskSpanObj::WriteSpannedArchive() {
  zip_.NotifyProgress(0, 0);
  if (!CollectEntries()) return false;
  const uint64_t required = static_cast<uint64_t>(std::max(0, zip_.LeaveSpaceOnFirstDisk)) + DiskReserve;
  if (!RequestDisk(1, required, false)) return false;
  firstSerial_ = drive_.SerialNumber();
  firstOldConfirmed_ = acceptedHasOld_;
  firstCapacity_ = acceptedFree_ - static_cast<uint64_t>(std::max(0, zip_.LeaveSpaceOnFirstDisk));
  const bool fits = sourceSize_ + centralSize_ + TEndOfCentralDir::Size <= firstCapacity_;
  const bool ok = fits ? WriteSingleDisk() : WriteAcrossDisks();
  DropDiskFile();
  return ok;
}

// Every entry of the output in the order of its place, with the length of its local header, name
// and extra field (the piece that stays on one disk).
bool TDiskSpanObj::CollectEntries() {
  sourceSize_ = static_cast<uint64_t>(source_.Size());
  centralSize_ = 0;
  for (int i = 0; i < list_.Count(); ++i) {
    const TCompressFileInfo& info = list_.GetFileInfo(i);
    const std::vector<uint8_t> record = CentralRecordBytes(info, list_.HeaderBlock(i), zip_.CipherKeys());
    if (record.empty()) continue;
    centralSize_ += record.size();
    std::array<uint8_t, TLocalHeader::Size> bytes{};
    source_.SetPosition(info.LocalOffset);
    const bool read = info.LocalOffset >= 0 && source_.Read(bytes.data(), TLocalHeader::Size) ==
                                                   static_cast<int64_t>(TLocalHeader::Size);
    const TSignatureClass cls = ClassifySignature(read ? GetU32(bytes.data()) : 0, htLocal);
    if (cls.Type != htLocal) {
      zip_.DoError(list_.Name(i), "", archive_, E_READ);
      return false;
    }
    if (cls.Enciphered) {
      ResetHeaderKeys(zip_.CipherKeys());
      DecryptHeaderData(zip_.CipherKeys(), bytes.data() + TLocalHeader::BodyOffset,
                        HeaderBodyLength(htLocal, GetU32(bytes.data())));
    }
    TLocalHeader local;
    TLocalHeader::Decode(bytes, local);
    entries_.push_back({i, static_cast<uint64_t>(info.LocalOffset), local.HeaderLength()});
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const TPlacedEntry& a, const TPlacedEntry& b) { return a.Offset < b.Offset; });
  for (size_t k = 0; k < entries_.size(); ++k) {
    const uint64_t end = k + 1 < entries_.size() ? entries_[k + 1].Offset : sourceSize_;
    if (entries_[k].Offset + entries_[k].HeaderLength > end) {
      zip_.DoError(list_.Name(entries_[k].Index), "", archive_, E_READ);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Disk requests

bool TDiskSpanObj::RequestDisk(int number, uint64_t required, bool firstAgain) {
  // An update of an archive that was on the disk in the drive starts on that disk.
  // An update of a set that was already spread over disks asks for disk 1 like a new set: the disk
  // in the drive is the one its reading used last.
  const bool inDrive =
      number == 1 && !firstAgain && zip_.Switch == swAdd && !zip_.ArchiveIsNew && !zip_.UpdatesDiskSet();
  for (int attempt = 0;; ++attempt) {
    if (attempt >= MaxDiskRequests) {
      zip_.DoError(drive_.Root(), "", std::to_string(number), E_NOTACCESSIBLE);
      return false;
    }
    if (!inDrive || attempt > 0) {
      if (!zip_.OnInsertDisk) {
        zip_.DoError(archive_, "OnInsertDisk", std::to_string(number), E_REQUIREDEVENT);
        return false;
      }
      bool cancel = true;
      zip_.OnInsertDisk(this, std::to_string(number), cancel);
      if (cancel) {
        Cancelled();
        return false;
      }
    }
    switch (CheckDisk(number, required, firstAgain)) {
      case TCheck::Accepted:
        return true;
      case TCheck::Stop:
        return false;
      case TCheck::Refused:
        break;
    }
  }
}

TDiskSpanObj::TCheck TDiskSpanObj::CheckDisk(int number, uint64_t required, bool firstAgain) {
  // No drive events and no reports here: a disk that cannot be read is asked for again.
  if (!drive_.ReadDriveInfo(archive_, nullptr, nullptr, nullptr)) return TCheck::Refused;
  const uint32_t serial = drive_.SerialNumber();
  if (firstAgain) {
    const bool other =
        firstSerial_ != 0 ? serial != firstSerial_ : firstLabelled_ && drive_.VolumeLabel() != DiskLabel(1);
    if (other) return TCheck::Refused;
  } else if (IsEarlierDisk(serial, drive_.VolumeLabel())) {
    return TCheck::Refused;  // before anything on it is touched
  }
  acceptedHasOld_ = false;
  acceptedOldSize_ = 0;
  struct stat st {};
  if (::lstat(archive_.c_str(), &st) == 0) {
    // A part of an earlier spanned set starts anywhere in its data: on a disk labelled as a disk of
    // a set, the file of the archive's name is taken for one all the same.
    const bool part = IsZipPart(archive_, static_cast<uint64_t>(st.st_size)) || drive_.DiskNumber() != 0;
    if (!S_ISREG(st.st_mode) || !part) return TCheck::Refused;
    if (!(firstAgain && firstOldConfirmed_) && !ConfirmOldPart(number)) return TCheck::Stop;
    acceptedHasOld_ = true;
    acceptedOldSize_ = static_cast<uint64_t>(st.st_size);
    if (number > 1) {
      // An earlier part of this archive, confirmed: it makes room for the new one.
      if (::unlink(archive_.c_str()) != 0 || !drive_.ReadDriveInfo(archive_, nullptr, nullptr, nullptr))
        return TCheck::Refused;
      acceptedHasOld_ = false;
      acceptedOldSize_ = 0;
    }
  } else if (errno != ENOENT) {
    return TCheck::Refused;
  }
  uint64_t free = drive_.FreeSpace() + acceptedOldSize_;
  if (free < drive_.TotalSize()) {
    const TCheck cleared = ClearDisk(required, free);
    if (cleared != TCheck::Accepted) return cleared;
  }
  if (required > free) return TCheck::Refused;
  acceptedFree_ = free;
  if (serial != 0) usedSerials_.insert(serial);
  if (number == 1 && !firstAgain) {
    // Labelled now, so that it is known again also without a serial number; its archive stays.
    firstLabelled_ = WriteDiskLabel(1);
  }
  return TCheck::Accepted;
}

// A disk that is not empty: OnClearDisk may make room. Without a handler the room there is counts.
TDiskSpanObj::TCheck TDiskSpanObj::ClearDisk(uint64_t required, uint64_t& free) {
  if (!zip_.OnClearDisk) return free > required ? TCheck::Accepted : TCheck::Refused;
  for (int attempt = 0; attempt < MaxDiskRequests; ++attempt) {
    bool cancel = true;
    zip_.OnClearDisk(this, drive_.Root(), static_cast<int64_t>(required), static_cast<int64_t>(free),
                     static_cast<int64_t>(drive_.TotalSize()), cancel);
    if (cancel) {
      if (free < required) return TCheck::Refused;
      Cancelled();
      return TCheck::Stop;
    }
    if (!drive_.ReadDriveInfo(archive_, nullptr, nullptr, nullptr)) return TCheck::Refused;
    free = drive_.FreeSpace() + acceptedOldSize_;
    if (free > required) return TCheck::Accepted;
  }
  return TCheck::Refused;
}

// The file of the archive's name on the disk is replaced only when OnDiskSpanFileExists says so.
bool TDiskSpanObj::ConfirmOldPart(int number) {
  if (!zip_.OnDiskSpanFileExists) {
    zip_.DoError(archive_, "OnFileExists", std::to_string(number), E_REQUIREDEVENT);
    return false;
  }
  struct stat st {};
  TDateTime date;
  if (::stat(archive_.c_str(), &st) == 0) date = DosStampToDateTime(LocalDosDateTime(st.st_mtime));
  TOverwriteMode mode = omOverwrite;
  zip_.OnDiskSpanFileExists(&zip_, archive_, date, mode);
  if (mode == omSkip) {
    Cancelled();
    return false;
  }
  return true;
}

bool TDiskSpanObj::IsEarlierDisk(uint32_t serial, const std::string& label) const {
  if (serial != 0) return usedSerials_.count(serial) > 0;
  return writtenLabels_.count(label) > 0;
}

void TDiskSpanObj::Cancelled() {
  if (!zip_.GetCancel()) zip_.SetCancel(true);
}

// ---------------------------------------------------------------------------------------------
// Layouts

bool TDiskSpanObj::WriteSingleDisk() {
  // Not enough room beside the old archive: it goes first (its replacement was confirmed).
  const uint64_t size = sourceSize_ + centralSize_ + TEndOfCentralDir::Size;
  if (acceptedHasOld_ && acceptedFree_ - acceptedOldSize_ < size && ::unlink(archive_.c_str()) != 0) {
    zip_.DoError(archive_, "", "1", E_WRITE);
    return false;
  }
  disk_ = 0;
  if (!OpenDiskFile(1) || !CopyOut(0, sourceSize_)) return false;
  std::vector<uint8_t> central;
  central.reserve(static_cast<size_t>(centralSize_));
  uint64_t count = 0;
  for (int i = 0; i < list_.Count(); ++i) {
    const std::vector<uint8_t> record =
        CentralRecordBytes(list_.GetFileInfo(i), list_.HeaderBlock(i), zip_.CipherKeys());
    if (record.empty()) continue;
    if (!WriteOut(record.data(), record.size())) return false;
    ++count;
  }
  TEndOfCentralDir end;
  end.EntriesOnDisk = end.TotalEntries = static_cast<uint16_t>(count);
  end.CentralSize = static_cast<uint32_t>(centralSize_);
  end.CentralOffset = static_cast<uint32_t>(sourceSize_);
  const auto bytes = end.Encode();
  if (!WriteOut(bytes.data(), bytes.size())) return false;
  zip_.NotifyProgress(100, 100);
  return CloseDiskFile();
}

bool TDiskSpanObj::WriteAcrossDisks() {
  // Disk 1 is only measured now: the marker and the first part of the output, written last.
  disk_ = 0;
  used_ = SpanMarkerSize;
  left_ = firstCapacity_ - SpanMarkerSize;
  uint64_t placed = 0;  // source bytes placed so far
  auto placeRaw = [&](uint64_t end) {
    const bool ok = end <= placed || PlaceSource(placed, end - placed, false);
    placed = std::max(placed, end);
    return ok;
  };
  const int total = static_cast<int>(entries_.size());
  for (int k = 0; k < total; ++k) {
    if (zip_.GetCancel()) return false;
    TPlacedEntry& e = entries_[k];
    if (!placeRaw(e.Offset) || !PlaceSource(e.Offset, e.HeaderLength, true)) return false;
    placed = e.Offset + e.HeaderLength;
    // Where the header landed: the disk in hand, just before what was placed last.
    std::vector<uint8_t>& block = list_.HeaderBlock(e.Index);
    TCentralHeader c;
    TCentralHeader::Decode(block, c);
    c.DiskStart = static_cast<uint16_t>(disk_);
    c.LocalOffset = static_cast<uint32_t>(used_ - e.HeaderLength);
    const auto encoded = c.Encode();
    block.assign(encoded.begin(), encoded.end());
    list_.GetFileInfo(e.Index).LocalOffset = static_cast<int64_t>(c.LocalOffset);
    const uint64_t end = k + 1 < total ? entries_[k + 1].Offset : sourceSize_;
    if (!placeRaw(end)) return false;
    zip_.NotifyProgress(TZipCommon::Percent(k + 1, total), TZipCommon::Percent(k + 1, total));
  }
  if (!placeRaw(sourceSize_)) return false;

  // The central directory: on a fresh disk when it does not fit whole in the rest of this one.
  if (centralSize_ + TEndOfCentralDir::Size > left_ && !NextSpanDisk(DiskReserve)) return false;
  const int centralDisk = disk_;
  const uint64_t centralOffset = used_;
  uint64_t count = 0;
  uint64_t onLastDisk = 0;
  for (int i = 0; i < list_.Count(); ++i) {
    const std::vector<uint8_t> record =
        CentralRecordBytes(list_.GetFileInfo(i), list_.HeaderBlock(i), zip_.CipherKeys());
    if (record.empty()) continue;
    const int before = disk_;
    if (!PlaceBytes(record, true)) return false;
    onLastDisk = disk_ == before ? onLastDisk + 1 : 1;
    ++count;
  }
  if (TEndOfCentralDir::Size > left_) {
    if (!NextSpanDisk(DiskReserve)) return false;
    onLastDisk = 0;
  }
  TEndOfCentralDir end;
  end.DiskNumber = static_cast<uint16_t>(disk_);
  end.CentralDisk = static_cast<uint16_t>(centralDisk);
  end.EntriesOnDisk = static_cast<uint16_t>(onLastDisk);
  end.TotalEntries = static_cast<uint16_t>(count);
  end.CentralSize = static_cast<uint32_t>(centralSize_);
  end.CentralOffset = static_cast<uint32_t>(centralOffset);
  const auto bytes = end.Encode();
  if (!PlaceBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), true) || !CloseDiskFile()) return false;
  return WriteFirstDiskLast();
}

// The last step: disk 1 again, its old archive replaced by the marker and the first part.
bool TDiskSpanObj::WriteFirstDiskLast() {
  const uint64_t part = SpanMarkerSize + firstPart_;
  if (!RequestDisk(1, part, true)) return false;
  if (acceptedHasOld_ && acceptedFree_ - acceptedOldSize_ < part && ::unlink(archive_.c_str()) != 0) {
    zip_.DoError(archive_, "", "1", E_WRITE);
    return false;
  }
  disk_ = 0;
  const auto marker = EncodeSpanMarker();
  if (!OpenDiskFile(1) || !WriteOut(marker.data(), marker.size()) || !CopyOut(0, firstPart_)) return false;
  return CloseDiskFile();
}

// ---------------------------------------------------------------------------------------------
// Pieces

bool TDiskSpanObj::PlaceSource(uint64_t from, uint64_t length, bool atomic) {
  if (atomic && length > left_ && !NextSpanDisk(std::max(length, DiskReserve))) return false;
  uint64_t done = 0;
  while (done < length) {
    if (left_ == 0 && !NextSpanDisk(DiskReserve)) return false;
    const uint64_t n = std::min(length - done, left_);
    if (disk_ == 0) {
      firstPart_ = from + done + n;  // disk 1 holds the output from its start up to here
    } else if (!CopyOut(from + done, n)) {
      return false;
    }
    done += n;
    left_ -= n;
    used_ += n;
  }
  return true;
}

bool TDiskSpanObj::PlaceBytes(const std::vector<uint8_t>& bytes, bool atomic) {
  if (atomic && bytes.size() > left_ && !NextSpanDisk(std::max<uint64_t>(bytes.size(), DiskReserve)))
    return false;
  uint64_t done = 0;
  while (done < bytes.size()) {
    if (left_ == 0 && !NextSpanDisk(DiskReserve)) return false;
    const uint64_t n = std::min<uint64_t>(bytes.size() - done, left_);
    if (!WriteOut(bytes.data() + done, n)) return false;  // never on disk 1: it holds output only
    done += n;
    left_ -= n;
    used_ += n;
  }
  return true;
}

bool TDiskSpanObj::NextSpanDisk(uint64_t required) {
  if (disk_ > 0 && !CloseDiskFile()) return false;
  ++disk_;
  if (!RequestDisk(disk_ + 1, required, false)) return false;
  left_ = acceptedFree_;
  used_ = 0;
  return OpenDiskFile(disk_ + 1);
}

bool TDiskSpanObj::OpenDiskFile(int number) {
  DropDiskFile();
  int error = 0;
  if (!file_.Create(drive_.Root(), ".plm", error)) {
    zip_.DoError(archive_, "", std::to_string(number), E_OPEN);
    return false;
  }
  ::fchmod(file_.Fd(), 0644);
  WriteDiskLabel(number);
  return true;
}

bool TDiskSpanObj::CloseDiskFile() {
  int error = 0;
  if (::fsync(file_.Fd()) != 0 || !file_.Publish(archive_, error)) {
    zip_.DoError(archive_, "", std::to_string(disk_ + 1), E_WRITE);
    file_.Discard();
    return false;
  }
  file_.Discard();  // published: only closed
  return true;
}

void TDiskSpanObj::DropDiskFile() {
  file_.Discard();
}

bool TDiskSpanObj::WriteOut(const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(file_.Fd(), p, static_cast<size_t>(std::min<uint64_t>(length, CopyBlock)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      zip_.DoError(archive_, "", std::to_string(disk_ + 1), n < 0 && errno == ENOSPC ? E_DISKFULL : E_WRITE);
      return false;
    }
    p += n;
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

bool TDiskSpanObj::CopyOut(uint64_t from, uint64_t length) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, CopyBlock)));
  source_.SetPosition(static_cast<int64_t>(from));
  while (length > 0) {
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(length, buffer.size()));
    if (source_.Read(buffer.data(), want) != want) {
      zip_.DoError(archive_, "", std::to_string(disk_ + 1), E_READ);
      return false;
    }
    if (!WriteOut(buffer.data(), static_cast<uint64_t>(want))) return false;
    length -= static_cast<uint64_t>(want);
    zip_.GiveUiTurn();
  }
  return true;
}

// The label is changed only when it differs; one that cannot be set is reported (E_WRITELABEL) and the
// write goes on.
bool TDiskSpanObj::WriteDiskLabel(int number) {
  const std::string label = DiskLabel(number);
  writtenLabels_.insert(label);
  if (drive_.VolumeLabel() == label) return true;
  if (drive_.DriveLayer()->SetVolumeLabel(drive_.Root(), label)) return true;
  zip_.DoError(archive_, label, std::to_string(number), E_WRITELABEL);
  return false;
}

}  // namespace plm
