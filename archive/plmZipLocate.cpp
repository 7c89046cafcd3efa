/*
 * Finds a ZIP central directory by scanning the file's last bytes backwards for an end record.
 * Returns 1 with place filled, 0 when no record is found, and -1 on a failed read or inconsistent
 * offsets.
 */
#include "plmZipLocate.h"

#include <algorithm>
#include <vector>

#include "plmRecords.h"
#include "plmRecordsIO.h"

namespace plm {

int LocateZipDirectory(TStream32& in, TZipDirectoryPlace& place) {
  const int64_t size = in.Size();
  if (size < static_cast<int64_t>(TEndOfCentralDir::Size)) return 0;
  // At most 65535 + TEnd64Record::Size + 64 bytes, or the whole file when it is smaller.
  const int64_t window = std::min<int64_t>(size, 65535 + TEnd64Record::Size + 64);
  std::vector<uint8_t> tail(static_cast<size_t>(window));
  in.SetPosition(size - window);
  if (in.Read(tail.data(), window) != window) return -1;
  // Scans from the last possible start backwards, so the record nearest the end wins.
  for (int64_t i = window - static_cast<int64_t>(TEndOfCentralDir::Size); i >= 0; --i) {
    const uint32_t sig = GetU32(&tail[static_cast<size_t>(i)]);
    const int64_t endPos = size - window + i;
    uint64_t cdSize = 0, cdOffset = 0, entries = 0;
    if (sig == SigEnding) {
      TEndOfCentralDir e;
      TEndOfCentralDir::Decode(std::span(tail).subspan(static_cast<size_t>(i)), e);
      // A record whose comment would run past the file's end is a false signature; scanning goes
      // on.
      if (endPos + TEndOfCentralDir::Size + e.CommentLength > static_cast<uint64_t>(size)) continue;
      cdSize = e.CentralSize;
      cdOffset = e.CentralOffset;
      entries = e.TotalEntries;
      // A ZIP64 end record, through its locator right before this record.
      if (i >= static_cast<int64_t>(TZip64Locator::Size) &&
          GetU32(&tail[static_cast<size_t>(i) - TZip64Locator::Size]) == SigZip64Locator) {
        TZip64Locator loc;
        TZip64Locator::Decode(std::span(tail).subspan(static_cast<size_t>(i) - TZip64Locator::Size), loc);
        std::vector<uint8_t> rec(TZip64EndRecord::Size);
        TZip64EndRecord z;
        // The locator's offset is checked against the file size before seeking.
        if (!RangeFits(loc.End64Offset, rec.size(), static_cast<uint64_t>(size))) return -1;
        in.SetPosition(static_cast<int64_t>(loc.End64Offset));
        if (in.Read(rec.data(), static_cast<int64_t>(rec.size())) != static_cast<int64_t>(rec.size()) ||
            !TZip64EndRecord::Decode(rec, z) || z.Signature != SigZip64End)
          return -1;
        cdSize = z.CentralSize;
        cdOffset = z.CentralOffset;
        entries = z.TotalEntries;
        const int64_t before = static_cast<int64_t>(loc.End64Offset);
        // Bytes before the archive, since the directory ends where the end64 record begins: end64
        // at 1100, offset 900 and size 100 give 100, so the directory starts at 1000.
        const int64_t sfx = before - static_cast<int64_t>(cdSize + cdOffset);
        if (sfx < 0) return -1;
        place = {static_cast<int64_t>(cdOffset) + sfx, entries, sfx};
        return 1;
      }
    } else if (sig == SigEnd64 && i + static_cast<int64_t>(TEnd64Record::Size) <= window) {
      TEnd64Record e;
      TEnd64Record::Decode(std::span(tail).subspan(static_cast<size_t>(i)), e);
      if (endPos + TEnd64Record::Size + e.CommentLength > static_cast<uint64_t>(size)) continue;
      cdSize = e.CentralSize;
      cdOffset = e.CentralOffset;
      entries = e.TotalEntries;
    } else {
      continue;
    }
    // The same from this record's position: endPos 500, offset 300 and size 150 give 50, so the
    // directory is read from 350.
    const int64_t sfx = endPos - static_cast<int64_t>(cdSize + cdOffset);
    if (sfx < 0 || cdSize > static_cast<uint64_t>(size)) return -1;
    place = {static_cast<int64_t>(cdOffset) + sfx, entries, sfx};
    return 1;
  }
  return 0;
}

}  // namespace plm
