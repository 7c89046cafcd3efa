// The event types through which the engine components talk to their owner.
//
// Every event is a std::function whose first parameter is the Sender: the component, unless the
// raising code says otherwise (a temporary stream, the drive-information object, the spanned
// writer). A parameter passed by reference is a question: the engine presets the answer (see the
// comment of each type), the handler may change it, and the engine acts on what comes back. A
// preset Cancel of True means that a handler which leaves it alone cancels.
//
// Events run synchronously on the thread that drives the component. A handler may call
// SetCancel, read properties and give the user interface a turn; it must not start another run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/plmConsts.h"
#include "base/plmDateTime.h"

namespace plm {

// Root of every object that can be the Sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Run start (update run or extraction run); OnDeactivate (a TNotifyEvent) at its end.
using TOnActivate = std::function<void(TObject* Sender)>;

// Before an entry is compressed or extracted. Extract preset True.
using TOnBegin = std::function<void(TObject* Sender, const std::string& FileName, int Count, bool& Extract)>;

// After an entry was written or verified.
using TOnEnd = std::function<void(TObject* Sender, const std::string& FileName, bool CRC_PASS)>;

// Progress of the item in hand and of the whole run, 0..100 each.
using TOnProgress = std::function<void(TObject* Sender, uint8_t ByFile, uint8_t ByArchive)>;

// An engine error code (see plmConsts) with the entry, an extra text and the volume (archive part).
using TOnError = std::function<void(TObject* Sender, const std::string& FileName,
                                    const std::string& ExtendedMsg, const std::string& VolumeID, int ECode)>;

// Seconds an extraction run took.
using TOnElapsedTime = std::function<void(TObject* Sender, float ElapsedTime)>;

// A folder cannot be written. UserDir preset empty; Cancel is the component's cancel flag itself.
using TOnLimitedUser =
    std::function<void(TObject* Sender, const std::string& ProtectedDir, std::string& UserDir, bool& Cancel)>;

// A file or entry was left out by the exclusion list.
using TOnExcludeFile = std::function<void(TObject* Sender, const std::string& FileName)>;

// Before an entry is processed. NewFileName preset: writer empty (on a repeated question the
// previous answer); reader the entry's output path.
using TOnRenameFile =
    std::function<void(TObject* Sender, const std::string& FileName, std::string& NewFileName)>;

// The archive's folder is missing and about to be created (CreateDirectory is passed by value).
using TOnCreateDirectory =
    std::function<void(TObject* Sender, const std::string& Directory, bool CreateDirectory)>;

// A disk of a spanned set lacks room. Cancel preset True.
using TOnClearDisk = std::function<void(TObject* Sender, const std::string& Drive, int64_t RequiredSpace,
                                        int64_t FreeSpace, int64_t TotalSpace, bool& Cancel)>;

// An entry or source file was deleted.
using TOnDeleteFile =
    std::function<void(TObject* Sender, const std::string& FileName, int Count, int MaxCount)>;

// Drive not ready (OnDiskInDrvErr) or write-protected (OnDiskWriteProtectErr). Abort preset True.
using TOnDiskError = std::function<void(TObject* Sender, bool& Abort)>;

// A file of the spanned set's name exists on the disk. OverwriteMode preset omOverwrite.
using TOnFileExists = std::function<void(TObject* Sender, const std::string& FileName, TDateTime FileDate,
                                         TOverwriteMode& OverwriteMode)>;

// Per file found by the scan.
using TOnScanFileEvent =
    std::function<void(TObject* Sender, const std::string& FileName, int FilesCount, int64_t FilesSize)>;

// The next disk of a spanned set is needed. Cancel preset True.
using TOnInsertDisk = std::function<void(TObject* Sender, const std::string& VolumeName, bool& Cancel)>;

// The archive file is read-only. WriteToFile preset False.
using TOnNonWriteableArchive =
    std::function<void(TObject* Sender, const std::string& ArchiveFile, bool& WriteToFile)>;

// Per header read for swRead.
using TOnRead = std::function<void(TObject* Sender, int64_t Offset, int Filenum)>;

// Per folder entered by the scan.
using TOnRecurseDir = std::function<void(TObject* Sender, const std::string& Directory)>;

// A new file would duplicate an entry's name. Rename preset True.
using TOnRenameDupeFile =
    std::function<void(TObject* Sender, const std::string& FileName, std::string& NewFileName, bool& Rename)>;

// A file differs from the entry of its name. Replace preset False.
using TOnReplaceFile = std::function<void(
    TObject* Sender, const std::string& FileName, const std::string& NewFileName, TDateTime Date,
    TDateTime NewDate, int64_t FileSize, int64_t NewFileSize, int Attr, int NewAttr, bool& Replace)>;

// Before the temporary archive replaces the archive. Cancel: the component's cancel flag itself
// for a temporary file, a copy of it for a temporary in memory.
using TTmpFileMoveBegin = std::function<void(TObject* Sender, const std::string& Archive,
                                             const std::string& TempFileName, bool& Cancel)>;

// An encrypted entry needs a password. TryAgain preset True; HeaderKeys and DataKeys are copies of
// the reader's header seed and data seed (a change made by the handler changes nothing).
using TOnGetPassword =
    std::function<void(TObject* Sender, const std::string& FileName, std::string& Password,
                       TSeedKeyRecord& HeaderKeys, TSeedKeyRecord& DataKeys, bool& TryAgain)>;

// The next part of a multi-volume archive is needed. VolumeName preset the computed part name;
// Cancel is the component's cancel flag itself.
using TOnNextVolume =
    std::function<void(TObject* Sender, std::string& VolumeName, int VolumeID, bool FExists, bool& Cancel)>;

// First, last or next disk of a spanned set is needed. Cancel preset True.
using TOnGetZipFirstDisk = std::function<void(TObject* Sender, bool& Cancel)>;
using TOnGetZipLastDisk = std::function<void(TObject* Sender, bool& Cancel)>;
using TOnGetZipNextDisk = std::function<void(TObject* Sender, const std::string& VolumeName, bool& Cancel)>;

// The output file exists and ConfirmOverwrites is on. NewFileName preset empty, OverwriteMode
// preset omOverwrite.
using TUnBase_OnFileExists = std::function<void(TObject* Sender, const std::string& FileName,
                                                std::string& NewFileName, TOverwriteMode& OverwriteMode)>;

// Detection found local headers only, no central directory. Cancel preset True.
using TOnCorruptZipHeader = std::function<void(TObject* Sender, THeaderTypeState HeadFlag, bool& Cancel)>;

}  // namespace plm
