// TZipCommon: the common base of the ZIP writer and reader components.
//
// This part holds error reporting, the cancel flag and the progress reports:
//
//  * Errors: DoError reports an engine error code (plmConsts) through OnError; RaiseError reports the
//    same way and then throws E_RAISE unless the run is cancelled. While cancelled, DoError reports
//    every code as E_USERCANCEL "User canceled" except E_ACCESSPERMISSIONS and E_REGISTRYPERMISSIONS;
//    RaiseError reports E_USERCANCEL for every code and returns normally, so each caller must stop by itself
//    after it.
//  * Cancel: one flag per component, reached through CancelFlagPtr(), which the scanner, the
//    temporary streams and the codec streams receive and test after every block. SetCancel(true)
//    reports E_USERCANCEL at once; a handler writing a Cancel parameter that is the flag itself (the
//    reference handed out by OnLimitedUser / OnNextVolume) reports nothing.
//  * Progress: the code that starts a loop sets RunTotal, ItemTotal and ArchiveBytesLeft;
//    DoProgress turns them into ByFile / ByArchive percentages (Percent: halves to even) and calls
//    NotifyProgress, which gives the user interface a turn and raises OnProgress. Exceptions thrown
//    there, also by the handler, are swallowed.
//  * The user-interface turn is UiTurn (QCoreApplication::processEvents in the application; empty
//    in tests).
//
// and everything else the writer and the reader share: the published properties stored and checked
// at this level, the elapsed-time timer, the block read and write hooks through which decoders move
// entry data (deciphering and CRC accounting included), the extra-field walk, entry dates, the
// exclusion test, the output path of an extracted entry, the write-access check, the switch to the
// next part of a multi-volume archive and the replacement of the archive by the temporary archive.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/plmConsts.h"
#include "base/plmDateTime.h"
#include "base/plmEvents.h"
#include "crypto/plmCrypt.h"
#include "detect/plmArcType.h"
#include "format/plmRecordsExtra.h"
#include "streams/plmStreamsTemp.h"

namespace plm {

class TStream32;
class TDiskManager;

// Elapsed time of a run, in seconds, from a monotonic millisecond clock.
class TZipTimer {
 public:
  void StartTimer();
  // Stops a running timer and sets ElapsedTime.
  void StopTimer();
  // Remembers the moment of the pause (while running).
  void PauseTimer();
  // Moves the start on by the length of the pause (while running and paused once).
  void ResumeTimer();
  bool Running() const { return start_ > 0; }

  float ElapsedTime = 0;

 private:
  static int64_t Tick();
  int64_t start_ = 0;
  int64_t stop_ = 0;
  int64_t pause_ = 0;
};

// The component's name for the "About" property.
inline constexpr const char* AboutText = "Quorvel archive engine";

// Block sizes and kinds of the block hooks.
inline constexpr int64_t UnStoreBlock = 32768;
inline constexpr uint8_t CrcKind16 = 16;
inline constexpr uint8_t CrcKind32 = 32;

// Texts that go into ExtendedMsg or VolumeID are cut to this many bytes (on a UTF-8 boundary).
inline constexpr size_t MaxShortString = 255;
std::string ShortString(const std::string& s);

class TZipCommon : public TObject {
 public:
  TZipCommon();
  ~TZipCommon() override;
  TZipCommon(const TZipCommon&) = delete;
  TZipCommon& operator=(const TZipCommon&) = delete;

  // --- Errors -----------------------------------------------------------------------------------
  // Reports through OnError (never throws by itself; a handler's exception passes).
  virtual void DoError(const std::string& fileName, const std::string& extendedMsg,
                       const std::string& volumeId, int eCode);
  // Reports like DoError (no E_ACCESSPERMISSIONS/E_REGISTRYPERMISSIONS exemption), then throws E_RAISE(eCode)
  // unless the cancel flag is set once the handler has returned.
  void RaiseError(const std::string& fileName, const std::string& extendedMsg, const std::string& volumeId,
                  int eCode);
  // Reports the failure that ended an operation through DoError: its engine code, or E_DISKFULL/E_WRITE
  // with the system's reason (FailureCode, plmStreamsBase). Every catch-all of a run ends here.
  void ReportFailure(std::exception_ptr failure, const std::string& fileName, const std::string& volumeId);

  // --- Cancel -------------------------------------------------------------------------------------
  virtual void SetCancel(bool value);
  virtual bool GetCancel() const;
  bool Cancel() const { return GetCancel(); }
  // The flag every loop of a run tests; points at the component's own flag after construction.
  bool* CancelFlagPtr() const { return cancelPtr_; }
  void SetCancelFlagPtr(bool* flag) { cancelPtr_ = flag ? flag : &cancel_; }

  // --- Progress -----------------------------------------------------------------------------------
  static uint8_t Percent(int64_t done, int64_t total);
  // ByFile := Percent(itemDone, itemTotal); ByArchive := Percent(archiveTotal - ArchiveBytesLeft,
  // archiveTotal); both remembered, then NotifyProgress. Never throws.
  void DoProgress(int64_t itemDone, int64_t itemTotal, int64_t archiveTotal);
  // The progress hook: a user-interface turn, then OnProgress.
  virtual void NotifyProgress(uint8_t byFile, uint8_t byArchive);
  // Progress callback of the codec and CRC streams: when OnProgress is assigned,
  // DoProgress(position, ItemTotal, RunTotal).
  void StreamProgress(int64_t position);
  void StreamProgress(TStream32& stream);
  // Progress callback of the copy of the temporary archive: when OnTmpFileProgress is assigned,
  // ByFile := Percent(position, ItemTotal), ByArchive := Percent(RunTotal - ArchiveBytesLeft,
  // RunTotal), a user-interface turn, then OnTmpFileProgress. Never throws.
  virtual void DoTmpFileProgress(int64_t position);
  void DoTmpFileProgress(TStream32& stream);

  // Progress state of the run in hand.
  int64_t RunTotal = 0;          // bytes of the whole run
  int64_t ItemTotal = 0;         // bytes of the item in hand
  int64_t ArchiveBytesLeft = 0;  // bytes of the run not yet processed
  uint8_t LastByFile = 0;
  uint8_t LastByArchive = 0;

  // Gives the user interface a turn when UiTurn is set.
  void GiveUiTurn() const {
    if (UiTurn) UiTurn();
  }
  std::function<void()> UiTurn;

  // The entry in hand and the archive part in hand: FileName and VolumeID of error reports.
  const std::string& CurrentFile() const { return FCurrentFile; }
  const std::string& CurrentVolume() const { return FCurrentVolume; }

  // --- Events (published on the writer and the reader) ---------------------------------------------
  TOnActivate OnActivate;
  TNotifyEvent OnDeactivate;
  TOnBegin OnBegin;
  TOnEnd OnEnd;
  TOnProgress OnProgress;
  TOnError OnError;
  TOnElapsedTime OnElapsedTime;
  TOnLimitedUser OnLimitedUser;
  TOnExcludeFile OnExcludeFile;
  TOnRenameFile OnRenameFile;
  TOnNextVolume OnNextVolume;
  TOnDiskError OnDiskInDrvErr;
  TOnDiskError OnDiskWriteProtectErr;
  // Writer: the replacement of the archive by the temporary archive.
  TOnProgress OnTmpFileProgress;
  TTmpFileMoveBegin OnTmpFileMoveBegin;
  TNotifyEvent OnTmpFileMoveEnd;

  // --- Published properties stored or checked at this level -----------------------------------------
  const std::string& ArchiveFile() const { return FArchiveFile; }
  // Reader rule: a missing name or a folder clears ArchiveFile and sets atNA without a report;
  // otherwise the file is opened and its type detected. Raises EFOpenError-like E_RAISE(E_OPEN) with
  // the name appended when the open raises.
  virtual void SetArchiveFile(const std::string& value);
  TArcType ArcType() const { return FArcType; }
  // With an archive file set, the type is detected (atFileOpenErr when it cannot be opened) and the
  // value ignored; otherwise the value is stored.
  virtual void SetArcType(TArcType value);
  TplmFileAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TplmFileAttributes value) { FAttributes = value; }
  TplmFileAttributes AttributesEx() const { return FAttributesEx; }
  void SetAttributesEx(TplmFileAttributes value) { FAttributesEx = value; }
  TCompressMethod CompressMethod() const { return FCompressMethod; }
  // Stored only when the concrete writer supports it (IsSupportedMethod); ignored otherwise.
  void SetCompressMethod(TCompressMethod value);
  bool ConfirmOverwrites() const { return FConfirmOverwrites; }
  void SetConfirmOverwrites(bool value) { FConfirmOverwrites = value; }
  TDateAttribute DateAttribute() const { return FDateAttribute; }
  void SetDateAttribute(TDateAttribute value) { FDateAttribute = value; }
  TDeleteOptions DeleteOptions() const { return FDeleteOptions; }
  void SetDeleteOptions(TDeleteOptions value) { FDeleteOptions = value; }
  TEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  virtual void SetEncryptionMethod(TEncryptionMethod value);
  const std::vector<std::string>& ExcludeSpec() const { return FExcludeSpec; }
  // Copies at most the first 100 lines.
  void SetExcludeSpec(const std::vector<std::string>& lines);
  const std::string& ExtractDir() const { return FExtractDir; }
  void SetExtractDir(const std::string& value);
  const std::vector<std::string>& FileSpec() const { return FFileSpec; }
  // Copies at most the first 100 lines.
  void SetFileSpec(const std::vector<std::string>& lines);
  bool IncludeHiddenDirs() const { return FIncludeHiddenDirs; }
  void SetIncludeHiddenDirs(bool value) { FIncludeHiddenDirs = value; }
  TOverwriteMode OverwriteMode() const { return FOverwriteMode; }
  void SetOverwriteMode(TOverwriteMode value) { FOverwriteMode = value; }
  const std::string& Password() const { return FPassword; }
  // Empty: EncryptionMethod := emNone; non-empty while emNone: emZip_V2; any other method stays.
  // The old text is wiped from memory.
  void SetPassword(const std::string& value);
  int PasswordAttempts() const { return FPasswordAttempts; }
  void SetPasswordAttempts(int value) { FPasswordAttempts = value; }
  const std::vector<std::string>& Passwords() const { return FPasswords; }
  void SetPasswords(const std::vector<std::string>& list) { FPasswords = list; }
  bool RecurseDirs() const { return FRecurseDirs; }
  void SetRecurseDirs(bool value) { FRecurseDirs = value; }
  const std::vector<std::string>& StoreFilesOfType() const { return FStoreFilesOfType; }
  void SetStoreFilesOfType(const std::vector<std::string>& list) { FStoreFilesOfType = list; }
  TStoredDirNames StoredDirNames() const { return FStoredDirNames; }
  void SetStoredDirNames(TStoredDirNames value) { FStoredDirNames = value; }
  TStreamType StreamType() const { return FStreamType; }
  void SetStreamType(TStreamType value) { FStreamType = value; }
  // A value that is not an existing folder gives the system temporary folder; a "/" is added.
  void SetTempDir(const std::string& value);
  // The stored folder, or the system temporary folder when none is stored or it is gone.
  std::string GetTempDir();
  std::string TempDir() { return GetTempDir(); }
  bool TranslateOemChar() const { return FTranslateOemChar; }
  void SetTranslateOemChar(bool value) { FTranslateOemChar = value; }
  bool UseStoredDirs() const { return FUseStoredDirs; }
  void SetUseStoredDirs(bool value) { FUseStoredDirs = value; }
  int ZipCmntBufSize() const { return FZipCmntBufSize; }
  // Clamped to 2000..32767.
  void SetZipCmntBufSize(int value);
  TCpuType CpuType() const { return FCpuType; }
  void SetCpuType(TCpuType value) { FCpuType = value; }
  bool EncryptHeaders() const { return FEncryptHeaders; }
  void SetEncryptHeaders(bool value) { FEncryptHeaders = value; }
  std::string About() const { return AboutText; }
  void SetAbout(const std::string&) {}

  // --- Block hooks ---------------------------------------------------------------------------------
  // Reads up to count bytes (a stream failure reads as 0), deciphers them by archive type when asked,
  // and adds them to the CRC of crcKind. Returns the bytes read.
  virtual int64_t ReadBlock(TStream32& stream, void* buffer, bool decipher, uint8_t crcKind, int64_t count,
                            uint8_t entryData);
  // Deciphers entry data (entryData 1) of a traditionally encrypted ZIP entry in place when asked,
  // then WriteOutput.
  virtual int64_t WriteBlock(TStream32& stream, void* buffer, bool decipher, uint8_t crcKind, int64_t count,
                             uint8_t entryData);
  // The plain write: a full disk raises E_DISKFULL (unless cancelled), a short write reports E_WRITE;
  // written entry data goes into the CRC. Returns the bytes written.
  int64_t WriteOutput(TStream32& stream, const void* buffer, uint8_t crcKind, int64_t count,
                      uint8_t entryData);
  // Adds bytes to the engine's CRC-16 (16) or CRC-32 (32) accumulator; other kinds do nothing.
  static void UpdateCrc(uint8_t crcKind, const void* buffer, int64_t count);
  // RaiseError with E_WRITE "Error writing to file" for CurrentFile.
  void RaiseWriteError();
  // Copies a stored entry: PendingEntryData bytes in pieces of at most 32,768, with a user-interface
  // turn, progress and a cancel test per piece. entryFlags supplies the encryption bit, unpackedSize
  // the progress total. Returns the bytes not copied (0 when complete).
  int64_t UnStore(TStream32& source, TStream32& target, uint8_t crcKind, uint16_t entryFlags,
                  int64_t unpackedSize);
  // CRC-32 of a whole stream (final value), with stream progress and the cancel flag; the stream is
  // set back to its start.
  uint32_t StreamCrc32(TStream32& stream);
  bool IsFileOutput() const { return true; }

  std::function<int64_t(TStream32&, void*, bool, uint8_t, int64_t, uint8_t)> ReadHook;
  std::function<int64_t(TStream32&, void*, bool, uint8_t, int64_t, uint8_t)> WriteHook;

  // --- Extra fields -------------------------------------------------------------------------------
  // Walks the extra field of length bytes at the stream's position (headerKind 0 local, 1 central)
  // into ExtraInfo, replacing 0xFFFFFFFF sizes in sizes by their ZIP64 values; never reads beyond
  // the field, and leaves the stream right after it.
  virtual void ReadExtraField(TStream32& stream, uint16_t length, uint8_t headerKind, bool decipher,
                              TExtraSizeFields& sizes);
  TExtraFieldInfo ExtraInfo;

  // --- Names and paths ----------------------------------------------------------------------------
  // Reader rule: CurrentFile := the output path of the entry inside ExtractDir. A name that could
  // only land outside it (a ".." part, an absolute name, a drive prefix) is refused: E_INVALIDNAME "Invalid
  // file name" is reported, CurrentFile is emptied and the result is false.
  virtual bool SetFileName(const std::string& name);
  // SetFileName, then OnBegin (and OnRenameFile). entryList: the names of the entries of the run;
  // null gives false. True when the entry is to be processed.
  virtual bool DoBegin(std::string& name, int count, const std::vector<std::string>* entryList);
  // Asks OnRenameFile for a new name of CurrentFile until it gives none, the same name, or a name
  // that taken refuses; a name it accepts marks the entry in hand for a name change.
  void AskRenameFile(const std::function<bool(const std::string&)>& taken);
  // OnRenameFile asked by DoBegin marks the entry in hand for a new name; the writer reads it here.
  bool RenamePending = false;
  std::string RenamedTo;
  // Whether the folder of dir can be written; asks OnLimitedUser for another folder while it cannot
  // for want of permission. A folder whose file system has no room or no inode left is reported
  // (ReportFolderFull) and ends the check: another folder is not what it needs.
  bool CheckWriteAccess(std::string& dir);
  // Reports the folder of dir as full (E_DISKFULL), naming the inodes when they are what ran out.
  virtual void ReportFolderFull(const std::string& dir);
  bool WriteAccessCheck = true;

  // --- Multi-volume archives ----------------------------------------------------------------------
  // The name of part number of the archive: extension ".z01" .. ".z99", ".z100" ...
  std::string VolumeFileName(int number) const;
  // Opens the next part for reading (reader); on failure the archive itself is opened again.
  bool NextReadVolume(std::unique_ptr<TStream32>& stream, int& number, int lastNumber);
  // Asks OnNextVolume for part number of a multi-volume archive, preset name; CurrentVolume and
  // name become the part the handler settled on. False when there is no handler (E_REQUIREDEVENT), or the
  // handler cancelled (E_USERCANCEL) or named no file (E_OPEN): reported, and the cancel flag set.
  bool AskReadVolume(std::string& name, int number);
  // The same for a temporary-file stream on the writer's side.
  virtual bool NextVolume(std::unique_ptr<TStream32>& stream, int& number, int lastNumber);
  int VolumeNumber = 0;
  THeaderTypeState HeaderKinds;  // the record kinds the last end-record search met
  // What the last detection found: ArchiveStart, SfxOffset, the end records and first headers.
  TArchiveInfo ArchiveInfo;
  int64_t ArchiveSize = 0;  // writer: size of the archive part in hand

  // --- Temporary archive --------------------------------------------------------------------------
  // Puts the temporary archive (named tempName in messages) in place of target: given target's
  // name on one file system, else copied beside target (with temporary-file progress), fsync and
  // rename(2). Once started it is not
  // cancelled; on any failure target stays as it was and the exception passes on.
  virtual void MoveTempFile(TTempFileStream& tempStream, const std::string& target,
                            const std::string& tempName, bool sameDrive);
  virtual void DoTmpFileMoveBegin(TObject* sender, const std::string& archive,
                                  const std::string& tempFileName, bool& cancel);
  virtual void DoTmpFileMoveEnd(TObject* sender);
  // What this component lends its temporary streams: cancel flag, byte counter, temporary folder,
  // the move operations and events above, error reports and the user-interface turn.
  TTempStreamOwner TempStreamOwner();

  // --- Dates and exclusions -----------------------------------------------------------------------
  // Values below 1980-01-01 00:01:00 are raised to it; an impossible value gives the fallback.
  virtual TDateTime DosDateToDateTime(int32_t dosDateTime);
  // The date an entry gets by DateAttribute: the file's, now, or the newest of the run.
  uint32_t GetEntryDate(uint32_t fileDate) const;
  uint32_t NewestDate = 0;
  // True when a line of list excludes the file name in folder (a folder line matches the folder
  // part, a mask line the name; a folder entry (attr 0x10) matches on its folder alone).
  static bool IsExcluded(const std::vector<std::string>& list, bool recurseDirs, const std::string& folder,
                         const std::string& name, uint32_t attr);

  // --- Other state --------------------------------------------------------------------------------
  int64_t PendingEntryData = 0;  // bytes of the stored entry in hand still to copy
  int ExtractedCount = 0;        // reader: entries extracted in the run
  std::vector<std::string> NameList;
  TZipTimer Timer;
  TDiskManager& DiskManager() { return *FDiskManager; }
  // The traditional cipher's key sets of this component (plmCrypt.h): its seeds, which the writer's
  // and the reader's SeedDataKeys and SeedHeaderKeys set, and the working sets its runs use.
  TCipherKeys& CipherKeys() { return FCipherKeys; }
  const TCipherKeys& CipherKeys() const { return FCipherKeys; }

 protected:
  friend class TDiskSpannObj;  // reads a spanned set for the component
  // The archive-type detection of an opened archive (plmArcType): fills ArchiveInfo and HeaderKinds.
  virtual TArcType DetectArcType(TStream32& stream);
  // What detection needs from this component: the archive's name and the header seed.
  TDetectContext DetectContext() const;
  // Whether the concrete writer offers the method.
  virtual bool IsSupportedMethod(TCompressMethod method) const;
  void SetCurrentFile(const std::string& name) { FCurrentFile = name; }
  bool PrepareNextVolume(std::unique_ptr<TStream32>& stream, int& number, int lastNumber, bool writerSide);

  std::string FArchiveFile;
  TArcType FArcType = atNA;
  TplmFileAttributes FAttributes{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted};
  TplmFileAttributes FAttributesEx{fsReparsePoints};
  TCompressMethod FCompressMethod = cmDeflate;
  bool FConfirmOverwrites = false;
  TDateAttribute FDateAttribute = daFileDate;
  TDeleteOptions FDeleteOptions = doAllowUndo;
  TEncryptionMethod FEncryptionMethod = emNone;
  std::vector<std::string> FExcludeSpec;
  std::string FExtractDir;
  std::vector<std::string> FFileSpec;
  bool FIncludeHiddenDirs = false;
  TOverwriteMode FOverwriteMode = omOverwrite;
  std::string FPassword;
  int FPasswordAttempts = 3;
  std::vector<std::string> FPasswords;
  bool FRecurseDirs = true;
  std::vector<std::string> FStoreFilesOfType;
  TStoredDirNames FStoredDirNames = sdRelative;
  TStreamType FStreamType = stFile;
  std::string FTempDir;
  bool FTranslateOemChar = false;
  bool FUseStoredDirs = true;
  int FZipCmntBufSize = 0;
  TCpuType FCpuType = cptAuto;
  bool FEncryptHeaders = false;
  size_t FArjKeyPos = 0;  // position in the password of the ARJ cipher, kept across blocks
  TCipherKeys FCipherKeys;

  // Hooks of the elapsed-time timer; DoError and RaiseError call them around OnError while
  // OnElapsedTime is assigned.
  virtual void PauseTimer() { Timer.PauseTimer(); }
  virtual void ResumeTimer() { Timer.ResumeTimer(); }

  std::string FCurrentFile;
  std::string FCurrentVolume;

 private:
  class TimerPause;
  void Report(const std::string& fileName, const std::string& extendedMsg, const std::string& volumeId,
              int eCode);

  bool cancel_ = false;
  bool* cancelPtr_ = &cancel_;
  std::unique_ptr<TDiskManager> FDiskManager;
};

}  // namespace plm
