/*
 * Implements the shared base of the ZIP writer and reader. Every error report ends in Report,
 * which cuts its texts with ShortString; DoError and RaiseError turn codes into E_USERCANCEL while
 * the cancel flag is set and pause the elapsed-time timer around OnError. Progress reports turn
 * RunTotal, ItemTotal and ArchiveBytesLeft into percentages and give the user interface a turn
 * before OnProgress or OnTmpFileProgress. The block hooks set up by the constructor go through the
 * virtual ReadBlock and WriteBlock, and the property setters check, clamp or trim their values.
 */
#include "zipcommon/plmBase.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "crypto/plmCrypt.h"
#include "fs/plmDiskManager.h"
#include "fs/plmFileUtil.h"
#include "streams/plmStreamsBase.h"

namespace plm {

// Texts up to MaxShortString bytes come back unchanged; a longer one is cut at byte 255, stepped
// back to the start of a UTF-8 sequence.
std::string ShortString(const std::string& s) {
  if (s.size() <= MaxShortString) return s;
  size_t n = MaxShortString;
  // Do not cut a UTF-8 sequence: step back over continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Pauses the timer for the lifetime of a report, while OnElapsedTime is assigned; resumes it also
// when the handler throws.
class TZipCommon::TimerPause {
 public:
  // active_ is fixed here, so a resume follows exactly the pause made, even if the handler assigns
  // or clears OnElapsedTime while it runs.
  explicit TimerPause(TZipCommon& owner) : owner_(owner), active_(static_cast<bool>(owner.OnElapsedTime)) {
    if (active_) owner_.PauseTimer();
  }
  ~TimerPause() {
    if (active_) owner_.ResumeTimer();
  }
  TimerPause(const TimerPause&) = delete;
  TimerPause& operator=(const TimerPause&) = delete;

 private:
  TZipCommon& owner_;
  bool active_;
};

TZipCommon::TZipCommon() : FDiskManager(std::make_unique<TDiskManager>()) {
  // The lambdas capture this, which holds because the component cannot be copied; the virtual
  // calls let an overriding writer or reader take the blocks.
  ReadHook = [this](TStream32& stream, void* buffer, bool decipher, uint8_t crcKind, int64_t count,
                    uint8_t entryData) {
    return ReadBlock(stream, buffer, decipher, crcKind, count, entryData);
  };
  WriteHook = [this](TStream32& stream, void* buffer, bool decipher, uint8_t crcKind, int64_t count,
                     uint8_t entryData) {
    return WriteBlock(stream, buffer, decipher, crcKind, count, entryData);
  };
  SetEncryptionMethod(emNone);
}

TZipCommon::~TZipCommon() = default;

void TZipCommon::Report(const std::string& fileName, const std::string& extendedMsg,
                        const std::string& volumeId, int eCode) {
  if (OnError) OnError(this, fileName, ShortString(extendedMsg), ShortString(volumeId), eCode);
}

void TZipCommon::DoError(const std::string& fileName, const std::string& extendedMsg,
                         const std::string& volumeId, int eCode) {
  TimerPause pause(*this);
  // Permission codes pass through while cancelled, so the host still learns why access failed.
  if (eCode != E_ACCESSPERMISSIONS && eCode != E_REGISTRYPERMISSIONS && GetCancel()) eCode = E_USERCANCEL;
  Report(fileName, extendedMsg, volumeId, eCode);
}

void TZipCommon::RaiseError(const std::string& fileName, const std::string& extendedMsg,
                            const std::string& volumeId, int eCode) {
  TimerPause pause(*this);
  // The flag is tested again after Report, so a handler that sets Cancel stops the throw and the
  // caller must stop by itself.
  if (GetCancel()) eCode = E_USERCANCEL;
  Report(fileName, extendedMsg, volumeId, eCode);
  if (!GetCancel()) throw E_RAISE(eCode);
}

void TZipCommon::ReportFailure(std::exception_ptr failure, const std::string& fileName,
                               const std::string& volumeId) {
  std::string reason;
  // FailureCode fills reason with the system's text for disk-full or write failures.
  const int code = FailureCode(failure, reason);
  DoError(fileName, reason, volumeId, code);
}

void TZipCommon::SetCancel(bool value) {
  *cancelPtr_ = value;
  if (value) DoError(FCurrentFile, "", FCurrentVolume, E_USERCANCEL);
}

bool TZipCommon::GetCancel() const {
  return *cancelPtr_;
}

uint8_t TZipCommon::Percent(int64_t done, int64_t total) {
  return plm::Percent(done, total);
}

void TZipCommon::DoProgress(int64_t itemDone, int64_t itemTotal, int64_t archiveTotal) {
  try {
    LastByFile = Percent(itemDone, itemTotal);
    // Example: archiveTotal 1000 and ArchiveBytesLeft 250 give Percent(750, 1000), that is 75.
    LastByArchive = Percent(archiveTotal - ArchiveBytesLeft, archiveTotal);
    NotifyProgress(LastByFile, LastByArchive);
  } catch (...) {
    // A progress report never ends a run.
  }
}

void TZipCommon::NotifyProgress(uint8_t byFile, uint8_t byArchive) {
  // The user interface gets its turn even when no OnProgress handler is assigned.
  GiveUiTurn();
  if (OnProgress) OnProgress(this, byFile, byArchive);
}

void TZipCommon::StreamProgress(int64_t position) {
  if (OnProgress) DoProgress(position, ItemTotal, RunTotal);
}

// The stream's position for a progress report; False when the stream cannot tell it.
static bool PositionOf(TStream32& stream, int64_t& position) {
  try {
    position = stream.Position();
    return true;
  } catch (...) {
    return false;
  }
}

void TZipCommon::StreamProgress(TStream32& stream) {
  int64_t position = 0;
  // The position is only asked for when a handler will use it, and a stream that cannot tell it
  // gives no report.
  if (OnProgress && PositionOf(stream, position)) StreamProgress(position);
}

void TZipCommon::DoTmpFileProgress(int64_t position) {
  if (!OnTmpFileProgress) return;
  try {
    const uint8_t byFile = Percent(position, ItemTotal);
    const uint8_t byArchive = Percent(RunTotal - ArchiveBytesLeft, RunTotal);
    GiveUiTurn();
    OnTmpFileProgress(this, byFile, byArchive);
  } catch (...) {
    // As in DoProgress.
  }
}

void TZipCommon::DoTmpFileProgress(TStream32& stream) {
  int64_t position = 0;
  if (OnTmpFileProgress && PositionOf(stream, position)) DoTmpFileProgress(position);
}

// ---------------------------------------------------------------------------------------------
// Timer

int64_t TZipTimer::Tick() {
  using namespace std::chrono;
  // Milliseconds of a monotonic clock, never 0 or below (0 marks a stopped timer).
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

void TZipTimer::StartTimer() {
  ElapsedTime = 0;
  start_ = Tick();
}

void TZipTimer::StopTimer() {
  if (start_ <= 0) return;
  stop_ = Tick();
  // Example: start_ 1000 and stop_ 3500 give 2.5 seconds; setting start_ to 0 makes a second
  // StopTimer do nothing.
  ElapsedTime = static_cast<float>(stop_ - start_) / 1000.0f;
  start_ = 0;
}

void TZipTimer::PauseTimer() {
  if (start_ > 0) pause_ = Tick();
}

void TZipTimer::ResumeTimer() {
  // Example: start_ 1000, paused at 4000, resumed at 6000 gives start_ 3000, so the 2000 ms pause
  // is left out of the elapsed time.
  if (start_ > 0 && pause_ > 0) start_ = Tick() + start_ - pause_;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TZipCommon::SetCompressMethod(TCompressMethod value) {
  // An unsupported method is ignored without a report; the virtual IsSupportedMethod lets a
  // concrete writer choose its set.
  if (IsSupportedMethod(value)) FCompressMethod = value;
}

bool TZipCommon::IsSupportedMethod(TCompressMethod method) const {
  return method == cmStore || method == cmDeflate || method == cmBz2;
}

void TZipCommon::SetEncryptionMethod(TEncryptionMethod value) {
  FEncryptionMethod = value;
}

void TZipCommon::SetPassword(const std::string& value) {
  // The old text is wiped before the string is given its new value.
  if (!FPassword.empty()) explicit_bzero(FPassword.data(), FPassword.size());
  FPassword = value;
  if (value.empty()) {
    FEncryptionMethod = emNone;
  } else if (FEncryptionMethod == emNone) {
    FEncryptionMethod = emZip_V2;
  }
  // A new password makes the ARJ cipher start again at the beginning of the password.
  FArjKeyPos = 0;
}

namespace {

constexpr size_t MaxSpecLines = 100;

std::vector<std::string> FirstLines(const std::vector<std::string>& lines) {
  // Example: 150 lines give the first 100; fewer lines are all kept.
  return std::vector<std::string>(
      lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), MaxSpecLines)));
}

}  // namespace

void TZipCommon::SetExcludeSpec(const std::vector<std::string>& lines) {
  FExcludeSpec = FirstLines(lines);
}

void TZipCommon::SetFileSpec(const std::vector<std::string>& lines) {
  FFileSpec = FirstLines(lines);
}

void TZipCommon::SetZipCmntBufSize(int value) {
  // Example: 500 becomes 2000 and 40000 becomes 32767.
  FZipCmntBufSize = std::clamp(value, 2000, 32767);
}

void TZipCommon::SetTempDir(const std::string& value) {
  FTempDir = AppendSlash(!value.empty() && DirExists(value) ? value : ShellLongPath(SystemTempDir()));
}

std::string TZipCommon::GetTempDir() {
  // A folder that has been removed since it was set falls back to the system temporary folder,
  // which is then stored.
  if (FTempDir.empty() || !DirExists(FTempDir)) FTempDir = SystemTempDir();
  return FTempDir;
}

}  // namespace plm
