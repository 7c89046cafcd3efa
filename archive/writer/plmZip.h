// TZip: the ZIP writer component. The update run is TCompressClass's; this
// class supplies the ZIP format's part of it (entry information in central
// header images, the old archive's directory, the central directory and end
// records).
#pragma once

#include <memory>
#include <string>

#include "writer/plmCompress.h"

namespace plm {

class TZip : public TCompressClass {
public:
  TZip() = default;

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

protected:
  TEntryInfo GetEntryInfo(TCompressHeaderObj& list, int index) override;
  void SetEntryInfo(std::vector<uint8_t>& block, const TEntryInfo& info) override;
  bool ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) override;
  bool WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) override;
  void WriteEmptyEnding(TStream32& out) override;

private:
  bool RewriteWithHeaderList();

  std::unique_ptr<TCompressHeaderObj> headerList_;
  bool headerListChanged_ = false;
  std::string headerListComment_;  // the archive comment when the list was opened
  int64_t headerListStub_ = 0;
};

}  // namespace plm
