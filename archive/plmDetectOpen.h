// Opening an archive file for the components' ArchiveFile and ArcType
// setters: the name is looked up, the file opened for reading and detected.
// The component keeps the results and makes the error reports.
#pragma once

#include <string>

#include "plmArcType.h"

namespace plm {

struct TArchiveOpenResult {
  // The archive's name; empty when the name names no regular file.
  std::string ArchiveFile;
  TArcType ArcType = atNA;
  // The file exists but could not be opened: the component reports 25235
  // "Error opening file" (file ArchiveFile, volume "0") when OnError is set.
  bool OpenFailed = false;
  // Part number by the archive's name (0 for the ZIP types).
  int VolumeNumber = 0;
};

// The archive-file setter's opening: a name that names nothing, or a folder,
// gives an empty ArchiveFile and atNA (no report); otherwise the file is
// opened for reading (others may read and write) and detected.
TArchiveOpenResult OpenArchiveFile(const std::string& name, TArchiveInfo& info, TDetectContext ctx = {});

// The archive-type setter's detection for an archive file that is set:
// atFileOpenErr when it cannot be opened, else what detection finds.
TArcType DetectArchiveFile(const std::string& archiveFile, TArchiveInfo& info, TDetectContext ctx = {});

}  // namespace plm
