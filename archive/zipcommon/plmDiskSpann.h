// TDiskSpannObj: the disks of a spanned set, asked for one by one while the set is read (by the
// reader's extraction, or by the writer when it updates a set that lies on diskettes).
//
// Each disk of a set written across diskettes holds a file of the archive's name on a volume
// labelled "PKBACK# " and its three-digit number. The reader needs the last disk first (it holds the
// end record and the central directory), then the disks that hold the entries, in order. For each
// disk it needs, the disk in the drive is looked at first; while it is not the one, the reader's
// event asks for it: OnGetZipLastDisk, OnGetZipFirstDisk, or OnGetZipNextDisk with the disk's
// number (the events of the component that reads). Cancel is preset True: a handler that does not clear it
// ends the run (cancelled, E_USERCANCEL).
//
// Which disk is in the drive: the number on its label decides. A disk whose label carries no
// number (the label could not be written) is taken by what it holds: the first disk opens with the
// spanning marker or a local header, the last one ends with the set's end record, and neither is
// taken for a disk in between; a disk already taken as another number (by its serial number) is
// refused. A disk that is refused is asked for again, at most MaxDiskRequests times in a row; then
// the run ends (E_NOTACCESSIBLE "is not accessible"). A drive without a disk is not an error of its own: the
// question for the disk is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/plmEvents.h"
#include "fs/plmDiskManager.h"
#include "streams/plmVolumeStream.h"

namespace plm {

class TZipCommon;

// The events that ask for the disks, those of the component that reads the set.
struct TSpannedDiskEvents {
  const TOnGetZipLastDisk* Last = nullptr;
  const TOnGetZipFirstDisk* First = nullptr;
  const TOnGetZipNextDisk* Next = nullptr;
};

class TDiskSpannObj : public TDiskErrorEvents, public TVolumeSource {
 public:
  static constexpr int MaxDiskRequests = 10;

  TDiskSpannObj(TZipCommon& owner, TSpannedDiskEvents events);

  // The last disk: the one in the drive when its file ends with an end record, else asked for
  // (OnGetZipLastDisk) until one does. The owner's type and archive information are those of that
  // disk afterwards. Null when it was not had (reported, the run cancelled).
  std::unique_ptr<TStream32> OpenLastDisk();
  // The set's disk count, known from the last disk's end record.
  void SetParts(uint32_t parts) { parts_ = parts; }

  std::unique_ptr<TStream32> OpenPart(uint32_t index) override;

 private:
  std::unique_ptr<TStream32> DiskInDrive(uint32_t index);
  // The owner's detection over the file in the drive; true when it found an end record.
  bool HoldsEnding(TStream32& file);
  // Raises the event for the disk; false (reported, cancelled) when it is missing or cancelled.
  bool Ask(uint32_t index, bool last);
  std::unique_ptr<TStream32> GiveUp(uint32_t index);

  TZipCommon& owner_;
  TSpannedDiskEvents events_;
  uint32_t parts_ = 0;
  std::map<uint32_t, uint32_t> serials_;  // serial number -> disk index taken with it
};

}  // namespace plm
