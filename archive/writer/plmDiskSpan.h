// TDiskSpanObj: writes a finished archive across removable disks (diskettes). The update run has
// built every entry in its temporary output; this object copies that output to as many disks as
// it takes, each holding a file of the archive's name on a volume labelled "PKBACK# " and the
// disk's three-digit number, and writes the central directory and the end record after it, with
// every entry's disk and offset as they lie on the disks. It talks to the user only through the
// writer's events (OnInsertDisk, OnDiskSpanFileExists, OnClearDisk).
//
// Layout. A set that fits on the first disk is one plain archive there (no marker, disk numbers 0).
// A larger set starts with the spanning marker. No header is ever split across two disks (a local
// header with its name and extra field, a central header with its name, extra field and comment,
// the end record): a header that does not fit in the rest of a disk starts the next one, and the
// central directory starts on a fresh disk when it does not fit whole in the rest of the current
// one, so the joined parts are a valid ZIP archive.
//
// Safety of the disks:
//   * a disk of this run inserted again is refused (by its serial number, or by the label this run
//     gave it) before anything on it is touched, and the disk is asked for again;
//   * nothing on a disk is deleted but a file of the archive's name that is a ZIP part (it starts
//     with a ZIP record, or the disk carries a spanned set's label), and only after
//     OnDiskSpanFileExists confirmed it; any other file of that name refuses the disk;
//   * the first disk is written last: it is only labelled when first accepted, and after the last
//     disk OnInsertDisk asks for disk 1 again, so that a cancel at any prompt before leaves the
//     first disk's archive as it was;
//   * each part is written under a temporary name on its disk and renamed when complete;
//   * every prompt can be cancelled (the run then ends cancelled, E_USERCANCEL), and a disk refused
//     MaxDiskRequests times in a row ends the write (E_NOTACCESSIBLE), so no prompt repeats for ever.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "format/plmCompressList.h"
#include "fs/plmDiskManager.h"
#include "fs/plmRunTempFile.h"
#include "streams/plmStreamsBase.h"

namespace plm {

class TZip;

class TDiskSpanObj : public TDiskErrorEvents {
 public:
  // Room every disk must offer beyond what the first disk leaves free.
  static constexpr uint64_t DiskReserve = 10000;
  // Refusals of one requested disk before the write gives up.
  static constexpr int MaxDiskRequests = 10;

  // source: the run's output holding every entry (no central directory yet), flushed.
  TDiskSpanObj(TZip& zip, TCompressHeaderObj& list, TStream32& source);
  TDiskSpanObj(const TDiskSpanObj&) = delete;
  TDiskSpanObj& operator=(const TDiskSpanObj&) = delete;
  ~TDiskSpanObj();

  // The whole spanned write; true on success. False after a cancel (reported E_USERCANCEL), a missing
  // event (E_REQUIREDEVENT), a disk that never came (E_NOTACCESSIBLE) or a write error (E_WRITE, E_DISKFULL).
  bool WriteSpannedArchive();

  // "PKBACK# " and the number with three digits ("PKBACK# 001").
  static std::string DiskLabel(int number);

 private:
  enum class TCheck { Accepted, Refused, Stop };
  struct TPlacedEntry {
    int Index = 0;
    uint64_t Offset = 0;        // in the source
    uint64_t HeaderLength = 0;  // local header, name and extra field
  };

  bool CollectEntries();
  bool WriteSingleDisk();
  bool WriteAcrossDisks();
  bool WriteFirstDiskLast();

  bool RequestDisk(int number, uint64_t required, bool firstAgain);
  TCheck CheckDisk(int number, uint64_t required, bool firstAgain);
  TCheck ClearDisk(uint64_t required, uint64_t& free);
  bool ConfirmOldPart(int number);
  bool IsEarlierDisk(uint32_t serial, const std::string& label) const;
  void Cancelled();

  // Pieces of output: atomic pieces never straddle two disks.
  bool PlaceSource(uint64_t from, uint64_t length, bool atomic);
  bool PlaceBytes(const std::vector<uint8_t>& bytes, bool atomic);
  bool NextSpanDisk(uint64_t required);
  bool OpenDiskFile(int number);
  bool CloseDiskFile();
  void DropDiskFile();
  bool WriteOut(const void* data, uint64_t length);
  bool CopyOut(uint64_t from, uint64_t length);
  // True when the disk carries its label.
  bool WriteDiskLabel(int number);

  TZip& zip_;
  TCompressHeaderObj& list_;
  TStream32& source_;
  TDiskManager& drive_;
  std::string archive_;
  uint64_t sourceSize_ = 0;
  uint64_t centralSize_ = 0;
  std::vector<TPlacedEntry> entries_;

  // The disk in hand.
  int disk_ = 0;       // index: 0 for disk 1
  uint64_t left_ = 0;  // room left on it
  uint64_t used_ = 0;  // bytes placed on it
  TRunTempFile file_;  // the disk's part while it is written, named only when complete

  // The first disk, written last.
  uint32_t firstSerial_ = 0;
  uint64_t firstCapacity_ = 0;
  uint64_t firstPart_ = 0;  // source bytes it holds
  bool firstOldConfirmed_ = false;
  bool firstLabelled_ = false;  // disk 1 carries its label since it was first accepted

  // What the accepted disk offered.
  uint64_t acceptedFree_ = 0;
  bool acceptedHasOld_ = false;
  uint64_t acceptedOldSize_ = 0;

  std::set<uint32_t> usedSerials_;
  std::set<std::string> writtenLabels_;
};

}  // namespace plm
