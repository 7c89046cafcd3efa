// TZipCommon: the common base of the ZIP writer and reader components.
//
// This part holds error reporting, the cancel flag and the progress reports:
//
//  * Errors: DoError reports an engine error code (plmConsts) through OnError; RaiseError reports the
//    same way and then throws E_RAISE unless the run is cancelled. While cancelled, DoError reports
//    every code as 25443 "User canceled" except 25274 and 25275; RaiseError reports 25443 for every
//    code and returns normally, so each caller must stop by itself after it.
//  * Cancel: one flag per component, reached through CancelFlagPtr(), which the scanner, the
//    temporary streams and the codec streams receive and test after every block. SetCancel(true)
//    reports 25443 at once; a handler writing a Cancel parameter that is the flag itself (the
//    reference handed out by OnLimitedUser / OnNextVolume) reports nothing.
//  * Progress: the code that starts a loop sets RunTotal, ItemTotal and ArchiveBytesLeft;
//    DoProgress turns them into ByFile / ByArchive percentages (Percent: halves to even) and calls
//    NotifyProgress, which gives the user interface a turn and raises OnProgress. Exceptions thrown
//    there, also by the handler, are swallowed.
//  * The user-interface turn is UiTurn (QCoreApplication::processEvents in the application; empty
//    in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plmConsts.h"
#include "plmEvents.h"

namespace plm {

class TStream32;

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
  virtual void DoError(const std::string& fileName, const std::string& extendedMsg, const std::string& volumeId,
                       int eCode);
  // Reports like DoError (no 25274/25275 exemption), then throws E_RAISE(eCode) unless the cancel
  // flag is set once the handler has returned.
  void RaiseError(const std::string& fileName, const std::string& extendedMsg, const std::string& volumeId,
                  int eCode);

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

 protected:
  // Hooks of the elapsed-time timer; DoError and RaiseError call them around OnError while
  // OnElapsedTime is assigned.
  virtual void PauseTimer() {}
  virtual void ResumeTimer() {}

  std::string FCurrentFile;
  std::string FCurrentVolume;

 private:
  class TimerPause;
  void Report(const std::string& fileName, const std::string& extendedMsg, const std::string& volumeId,
              int eCode);

  bool cancel_ = false;
  bool* cancelPtr_ = &cancel_;
};

}  // namespace plm
