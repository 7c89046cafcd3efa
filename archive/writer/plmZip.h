// TZip: the ZIP writer component. The update run is TCompressClass's; this
// class supplies the ZIP format's part of it (entry information in central
// header images, the old archive's directory, the central directory and end
// records).
#pragma once

#include <memory>
#include <string>

#include "crypto/plmCrypt.h"
#include "writer/plmCompress.h"

namespace plm {

class TOldDiskSet;

class TZip : public TCompressClass {
 public:
  TZip() = default;

  // Seeds of the traditional cipher: data keys (kind 0) and header keys (kind 1). They are this
  // writer's own: entries and enciphered headers of its runs start from them.
  TSeedKeys SeedDataKeys{CipherKeys(), KeyKindData};
  TSeedKeys SeedHeaderKeys{CipherKeys(), KeyKindHeader};

  // The writer always writes ZIP: any value keeps atZip; a name without
  // extension gets DefaultExt.
  void SetArcType(TArcType value) override;

  // Header-list editing: entry comments and the archive comment of an
  // existing archive. The changes are written into a new copy of the archive
  // that replaces it only once complete.
  int OpenHeaderList() override;
  bool HeaderListModified() const override;
  void GetHeaderItem(int index, std::string& name, int& commentLength, std::string& comment) override;
  void SetHeaderItemData(int index, const std::string& comment) override;
  bool CloseHeaderList(bool write) override;

  // --- Disk spanning (plmDiskSpan.h): used when the archive's drive holds a diskette.
  // Bytes left free on the first disk.
  int LeaveSpaceOnFirstDisk = 0;
  // Sender: the spanned writer; VolumeName: the disk's number. Cancel preset True.
  TOnInsertDisk OnInsertDisk;
  // Sender: the spanned writer. Cancel preset True.
  TOnClearDisk OnClearDisk;
  // A file of the archive's name is on the disk: omOverwrite (preset) lets the writer replace it,
  // omSkip cancels.
  TOnFileExists OnDiskSpanFileExists;
  // An update of a set already spread over diskettes reads the old set disk by disk (Sender: the
  // object that reads the disks; Cancel preset True, left True ends the run with the disks as
  // they were): the last disk, the first one, the next one (VolumeName: its number).
  TOnGetZipLastDisk OnGetZipLastDisk;
  TOnGetZipFirstDisk OnGetZipFirstDisk;
  TOnGetZipNextDisk OnGetZipNextDisk;
  // The run in hand updates a set that was spread over diskettes: its new set starts on the disk
  // asked for as disk 1, not on the disk in the drive.
  bool UpdatesDiskSet() const { return oldOnDisks_; }

 protected:
  void BridgeEvents(TBridgedEvents& events) override;
  TEntryInfo GetEntryInfo(TCompressHeaderObj& list, int index) override;
  void SetEntryInfo(std::vector<uint8_t>& block, const TEntryInfo& info) override;
  std::unique_ptr<TStream32> OpenOldArchive() override;
  bool ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) override;
  bool WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) override;
  void WriteEmptyEnding(TStream32& out) override;

 private:
  bool RewriteWithHeaderList();
  // The file on the diskette in the drive is a disk of a set (not a whole archive of its own).
  bool IsDiskOfSet(TStream32& file);
  bool ReadDiskSetHeaders(TOldDiskSet& set, TCompressHeaderObj& list);
  void MarkDeletions(TCompressHeaderObj& list);

  std::unique_ptr<TCompressHeaderObj> headerList_;
  bool headerListChanged_ = false;
  std::string headerListComment_;  // the archive comment when the list was opened
  int64_t headerListStub_ = 0;
};

}  // namespace plm
