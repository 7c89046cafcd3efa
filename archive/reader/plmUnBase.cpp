/*
 * Drives one extraction run and the choices made for each entry: selection by mask, target path,
 * overwrite and rename handlers, password search, and committing output with its mode and times.
 * Extract opens the archive, and RunExtract resets the run's state, raises OnActivate and
 * OnDeactivate and the timer around ExtractArchive, and turns exceptions into reports. Each
 * entry's Target (base folder, folders, name) is set by SetFileName or a handler's answer, and
 * CheckOverwrite, OpenOutputFile and CommitOutput all read it. A bit filter of restored paths,
 * together with the run's start time, tells when an entry replaces the file of an earlier entry of
 * the same name. Folder times are kept until the archive is done, then set deepest first.
 */
#include "reader/plmUnBase.h"

#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <functional>

#include "base/plmDosTime.h"
#include "base/plmPaths.h"
#include "crypto/plmCrypt.h"
#include "format/plmEntryAttrs.h"
#include "fs/plmExtractPath.h"
#include "fs/plmFileUtil.h"
#include "fs/plmMasks.h"
#include "streams/plmStreamsFile.h"

namespace plm {

namespace {

// Ends a scope by calling a function, also when an exception leaves it.
template <typename F>
class TAtExit {
 public:
  explicit TAtExit(F f) : f_(std::move(f)) {}
  // Runs from a destructor, so the function must not throw: a throw during unwinding ends the
  // program.
  ~TAtExit() { f_(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  F f_;
};

void Wipe(std::string& s) {
  // The characters are overwritten before clear, which by itself would leave them in the buffer.
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

bool HasDot(const std::string& s) {
  return s.find('.') != std::string::npos;
}

constexpr const char* FolderAtItsName = "a folder stands at its name";
constexpr const char* TargetFullStops = "the restore stops here";
constexpr const char* NoInodesLeftText = "no inode left for another file or folder; the restore stops here";

}  // namespace

TDecompressClass::TDecompressClass() = default;

TDecompressClass::~TDecompressClass() {
  WipePasswords();
}

void TDecompressClass::WipePasswords() {
  // This also wipes the passwords refused during the last search.
  BeginPasswordSearch();
  Wipe(FPassword);
  for (std::string& p : FPasswords) Wipe(p);
  FPasswords.clear();
}

// ---------------------------------------------------------------------------------------------
// The run

int TDecompressClass::Extract() {
  int result = 0;
  {
    std::unique_ptr<TStream32> stream;
    // The stream lives only in this block, so the archive is closed before the run's state is
    // reset.
    if (OpenArchive(stream)) result = RunExtract(*stream);
  }
  // The folder handles are dropped after each run, so no output folder stays open between runs.
  RootDir = TOutputDir();
  cachedDir_ = TOutputDir();
  cachedBase_.clear();
  WipePasswords();
  return result;
}

bool TDecompressClass::OpenArchive(std::unique_ptr<TStream32>& stream) {
  if (FArchiveFile.empty()) {
    DoError("", "", FArchiveFile, E_FILENOTFOUND);
    return false;
  }
  auto file = std::make_unique<TFileStream32>(FArchiveFile, kModeReadShareRead);
  if (!file->IsOpen()) {
    DoError("", "", FArchiveFile, E_OPEN);
    return false;
  }
  ArchiveSize = file->GetSize();
  stream = std::move(file);
  return true;
}

void TDecompressClass::ResetExtractState() {
  *CancelFlagPtr() = false;
  ExtractedCount = 0;
  EntryEncrypted = false;
  EntrySkipped = false;
  TargetFull = false;
  // The coarse clock the file systems stamp changes with: a file changed from now on has a
  // status-change time of at least this.
  clock_gettime(CLOCK_REALTIME_COARSE, &runStart_);
  // Empty means nothing restored: MaybeRestored answers false without touching the filter until
  // the first MarkRestored.
  restoredPaths_.clear();
  NewestDate = 0;
  TotalPacked = 0;
  TotalUnpacked = 0;
  ArchiveBytesLeft = 0;
  RunTotal = 0;
  VolumeNumber = -1;
  LastByArchive = 0;
  if (FCpuType == cpt80486) FCpuType = cptAuto;
  FCurrentVolume = FArchiveFile;
}

int TDecompressClass::RunExtract(TStream32& archive) {
  int result = 0;
  try {
    // The reset is inside the outer try, so an exception from it is reported too.
    ResetExtractState();
    // When the scope ends, FArchiveFile is put back from this copy, whatever the run set it to.
    const std::string savedArchive = FArchiveFile;
    if (OnActivate) OnActivate(this);
    TAtExit deactivate([&] {
      FArchiveFile = savedArchive;
      if (OnDeactivate) OnDeactivate(this);
    });
    if (OnElapsedTime) Timer.StartTimer();
    // Declared after deactivate, so it runs first: the timer stops and result is set before the
    // archive name comes back and OnDeactivate is raised.
    TAtExit elapsed([&] {
      if (OnElapsedTime) {
        Timer.StopTimer();
        OnElapsedTime(this, Timer.ElapsedTime);
      }
      // The count is set here on every way out of the scope, including an exception, and the final
      // return passes it on.
      result = ExtractedCount;
    });
    try {
      FCurrentFile.clear();
      if (FExtractDir.empty()) FExtractDir = GetCurrentDir();
      // The trailing slash matches how Target.BaseDir is built, so later tests of whether a target
      // lies in the extraction folder compare equal.
      FExtractDir = AppendSlash(FExtractDir);
      if (!CheckWriteAccess(FExtractDir)) return result;
      // What runs that died left half written is removed (only files they recorded as theirs).
      RemoveDeadRunFiles();
      int error = 0;
      // Creates the extraction folder when it is missing; its handle is the root that folders and
      // files are opened from.
      RootDir = TOutputDir::OpenRoot(FExtractDir, true, error);
      cachedDir_ = TOutputDir();
      if (!RootDir.IsOpen()) {
        if (IsDiskFullError(error)) {
          DoError(FExtractDir, TargetFullStops, FArchiveFile, E_DISKFULL);
        } else {
          DoError(FExtractDir, "", FArchiveFile, E_CREATEDIR);
        }
        return result;
      }
      struct TFolderTimes {
        TDecompressClass& c;
        // Folder times are applied after ExtractArchive, also when it throws, but only once the
        // root folder opened.
        ~TFolderTimes() { c.ApplyFolderTimes(); }
      } folderTimes{*this};
      ExtractArchive(archive);
    } catch (const EReadError&) {
      // A read or write below the reader that came up short: not reported yet.
      ReportFailure(std::current_exception(), FCurrentFile, FCurrentVolume);
    } catch (const EWriteError&) {
      ReportFailure(std::current_exception(), FCurrentFile, FCurrentVolume);
    } catch (const E_RAISE&) {
      // Raised by RaiseError, which reported it.
    } catch (const std::exception& e) {
      // Any other standard exception is reported as a read error carrying its message.
      DoError(FCurrentFile, e.what(), FCurrentVolume, E_READ);
    }
  } catch (...) {
    // An exception from a handler of OnActivate, OnDeactivate or OnElapsedTime ends the run with
    // what was counted, and is said.
    try {
      // The nested try is there because the report raises the error handler, which may itself
      // throw.
      ReportFailure(std::current_exception(), FCurrentFile, FArchiveFile);
    } catch (...) {
      // The error handler itself failed: there is nobody left to tell, and Extract never raises.
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Selection

bool TDecompressClass::IsSelected(const std::string& name, std::vector<std::string>& spec, bool recurse,
                                  const std::vector<std::string>& exclude) {
  if (name.empty()) return false;
  const std::string folder = ExtractFilePath(name);
  const std::string file = ExtractFileName(name);
  // The pattern is taken by reference and may get a dot appended below; that change stays in the
  // caller's list for later calls.
  for (std::string& line : spec) {
    if (line.empty()) continue;
    // With recurse, the folder and the file name are tested apart; without it, the whole name is
    // tested.
    const bool excluded = recurse ? IsExcluded(exclude, recurse, "/" + folder, file, 0)
                                  : IsExcluded(exclude, recurse, "/" + name, name, 0);
    // One exclusion rejects the entry outright, even if a later line would match it.
    if (excluded) {
      if (OnExcludeFile) OnExcludeFile(this, name);
      return false;
    }
    if (SameText(line, name)) return true;
    const std::string lineFolder = ExtractFilePath(line);
    std::string candidate = name;
    // With recurse, a pattern without a folder matches the file name in any folder; without
    // recurse, the pattern's folder must equal the entry's.
    if (recurse && lineFolder.empty()) {
      candidate = file;
    } else if (!recurse && !SameText(lineFolder, folder)) {
      continue;
    }
    if (MatchesMaskText(candidate, line)) return true;
    // Retried with a dot added to each side that has none, so a name such as README is tried as
    // README. against the pattern.
    if (!HasDot(candidate)) candidate += '.';
    if (!HasDot(line)) line += '.';
    if (MatchesMaskText(candidate, line)) return true;
  }
  return false;
}

bool TDecompressClass::MatchesFileSpec(const std::string& name, const std::vector<std::string>& spec,
                                       const std::vector<std::string>& exclude) {
  if (name.empty()) return false;
  for (const std::string& line : spec) {
    // A dot is added to the name only when the pattern has one, and exclusions are tested against
    // that same candidate.
    const std::string candidate = HasDot(line) && !HasDot(name) ? name + "." : name;
    if (!MatchesMaskText(candidate, line)) continue;
    for (const std::string& x : exclude) {
      if (MatchesMaskText(candidate, x)) {
        if (OnExcludeFile) OnExcludeFile(this, candidate);
        return false;
      }
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Output path

bool TDecompressClass::SetFileName(const std::string& name) {
  // Target is cleared first, so a failure leaves no target from the previous entry.
  Target = {};
  if (name.empty()) {
    FCurrentFile.clear();
    return true;
  }
  // Without an extraction folder, the archive's folder is used, then the current one.
  if (FExtractDir.empty()) SetExtractDir(ExtractFilePath(FArchiveFile));
  if (FExtractDir.empty()) SetExtractDir(GetCurrentDir());
  std::vector<std::string> parts;
  bool folder = false;
  if (!SplitEntryName(name, BackslashSeparates, parts, folder)) {
    FCurrentFile.clear();
    DoError(name, "", FCurrentVolume, E_INVALIDNAME);
    return false;
  }
  Target.BaseDir = AppendSlash(FExtractDir);
  // A folder entry has no Name: every part is a folder.
  if (!folder) {
    Target.Name = parts.back();
    parts.pop_back();
  }
  // Without FUseStoredDirs the folders are dropped: with the folder /x/, the entry a/b/c.txt goes
  // to /x/c.txt rather than /x/a/b/c.txt.
  if (FUseStoredDirs) Target.Folders = std::move(parts);
  std::string path = Target.BaseDir;
  for (const std::string& p : Target.Folders) path += p + '/';
  path += Target.Name;
  FCurrentFile = path;
  return true;
}

bool TDecompressClass::ApplyHandlerName(const std::string& answer) {
  // An answer naming only a folder is rejected, and Target is left as it was.
  if (ExtractFileName(answer).empty()) return false;
  const std::string dir = ExtractFilePath(answer);
  if (!dir.empty()) ForceDirs(dir);
  Target = {};
  // Target.Folders stays empty: the answer's whole folder goes into BaseDir.
  Target.BaseDir = dir.empty() ? AppendSlash(GetCurrentDir()) : dir;
  Target.Name = ExtractFileName(answer);
  FCurrentFile = Target.BaseDir + Target.Name;
  return true;
}

namespace {

// What stands at the target's name, looked at without following links.
TExistingKind TargetKind(const TOutputDir& root, const std::string& extractDir, const TOutputTarget& t) {
  int error = 0;
  TOutputError why{};
  // Inside the extraction folder the root's handle is reused; elsewhere the folder is opened
  // without creating it.
  TOutputDir base = t.BaseDir == extractDir ? root.OpenPath({}, false, why, error)
                                            : TOutputDir::OpenRoot(t.BaseDir, false, error);
  // A folder that cannot be opened means nothing stands at the name.
  if (!base.IsOpen()) return TExistingKind::None;
  TOutputDir dir = base.OpenPath(t.Folders, false, why, error);
  if (!dir.IsOpen()) return TExistingKind::None;
  return ExistingKind(dir, t.Name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Overwrite rules

bool TDecompressClass::AskFileExists() {
  // Asks until the answer is the current name, cannot be used, is a skip, or names a free place;
  // an answer naming a taken place is asked about again.
  while (true) {
    std::string answer;
    OnFileExists(this, FCurrentFile, answer, FOverwriteMode);
    if (GetCancel()) return false;
    // An empty answer keeps the current name, and a bare file name stays in the current file's
    // folder.
    if (answer.empty()) answer = FCurrentFile;
    if (ExtractFilePath(answer).empty()) answer = ExtractFilePath(FCurrentFile) + answer;
    // Skip together with a different name is a rename, so it is taken as writing to the new name.
    if (FOverwriteMode == omSkip && answer != FCurrentFile) FOverwriteMode = omOverwrite;
    if (FOverwriteMode == omOverwrite) ForceDirs(ExtractFilePath(answer));
    if (SameText(answer, FCurrentFile)) return true;
    if (!ApplyHandlerName(answer)) return true;
    if (FOverwriteMode == omSkip) return true;
    // The new name is free: extraction goes ahead there; otherwise the loop asks about it.
    if (TargetKind(RootDir, AppendSlash(FExtractDir), Target) == TExistingKind::None) return true;
  }
}

bool TDecompressClass::CheckOverwrite(bool isFolder) {
  // Folders always go ahead and are not counted; OnBegin's extract answer is ignored for them.
  if (isFolder) {
    bool extract = true;
    if (OnBegin) OnBegin(this, FCurrentFile, ExtractedCount + 1, extract);
    return true;
  }
  // Time spent in the handlers is kept out of the elapsed time; the timer resumes when the scope
  // ends.
  if (OnElapsedTime) Timer.PauseTimer();
  TAtExit resume([this] {
    if (OnElapsedTime) Timer.ResumeTimer();
  });
  bool extract = true;
  if (OnBegin) {
    if (OnRenameFile) {
      std::string answer = FCurrentFile;
      OnRenameFile(this, FCurrentFile, answer);
      if (!answer.empty() && answer != FCurrentFile) ApplyHandlerName(answer);
    }
    OnBegin(this, FCurrentFile, ExtractedCount + 1, extract);
  }
  if (GetCancel() || !extract) return false;
  // Without confirmation, only omOverwrite extracts, whether or not a file exists at the name.
  if (!FConfirmOverwrites) {
    if (FOverwriteMode != omOverwrite) return false;
  } else {
    // With confirmation the mode starts as overwrite for each entry, and only the handler's answer
    // can change it.
    FOverwriteMode = omOverwrite;
    const TExistingKind existing = TargetKind(RootDir, AppendSlash(FExtractDir), Target);
    if (existing != TExistingKind::None) {
      if (OnFileExists) {
        AskFileExists();
        if (!GetCancel() && FOverwriteMode == omOverwrite) {
          // Checked again, because the handler's answer may have moved the target onto a folder.
          const TExistingKind now = TargetKind(RootDir, AppendSlash(FExtractDir), Target);
          if (now == TExistingKind::Folder) {
            DoError(FCurrentFile, FolderAtItsName, FCurrentVolume, E_UNSUPPORTEDATTR);
            return false;
          }
        }
      } else {
        DoError(FCurrentFile, "OnFileExists", FCurrentVolume, E_REQUIREDEVENT);
        // Without OnFileExists, the lack is reported and the entry is skipped.
        FOverwriteMode = omSkip;
      }
    }
  }
  if (GetCancel() || FOverwriteMode != omOverwrite || FCurrentFile.empty()) return false;
  // Counted here; ReportVerdict takes the count back when the entry fails.
  ++ExtractedCount;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Passwords

void TDecompressClass::BeginPasswordSearch() {
  for (std::string& p : search_.Refused) Wipe(p);
  search_ = TPasswordSearch{};
}

bool TDecompressClass::GetEntryPassword() {
  if (OnElapsedTime) Timer.PauseTimer();
  TAtExit resume([this] {
    if (OnElapsedTime) Timer.ResumeTimer();
  });
  // Empty passwords and those refused in this search are never tried.
  const auto opens = [this](const std::string& p) {
    if (p.empty()) return false;
    for (const std::string& r : search_.Refused)
      if (r == p) return false;
    return CheckEntryPassword(p);
  };
  // The stage is kept across calls, so the next call goes on where the last left off, such as at
  // the next line of the list after a refused one.
  if (search_.Stage == TPasswordSearch::Current) {
    search_.Stage = TPasswordSearch::List;
    if (opens(FPassword)) return true;
  }
  if (search_.Stage == TPasswordSearch::List) {
    while (search_.NextLine < FPasswords.size()) {
      const std::string& p = FPasswords[search_.NextLine++];
      if (opens(p)) {
        Wipe(FPassword);
        // A password from the list that opens the entry becomes the current one.
        FPassword = p;
        return true;
      }
    }
    search_.Stage = TPasswordSearch::Questions;
    // These two failures are reported once, when the search enters the question stage; later calls
    // end at the next check without a report.
    if (!OnGetPassword) {
      DoError(FCurrentFile, "OnGetPassword", FCurrentVolume, E_REQUIREDEVENT);
      return false;
    }
    if (FPasswordAttempts <= 0) {
      DoError(FCurrentFile, "", FCurrentVolume, E_INVALIDPASSWORD);
      return false;
    }
  }
  if (!OnGetPassword) return false;
  // Asked counts questions across the calls of one search, up to FPasswordAttempts.
  while (search_.Asked < FPasswordAttempts && !GetCancel()) {
    ++search_.Asked;
    // The handler gets copies of the key seeds: what it does with them changes nothing here.
    TSeedKeyRecord headerKeys = FCipherKeys.HeaderSeed;
    TSeedKeyRecord dataKeys = FCipherKeys.DataSeed;
    bool tryAgain = true;
    OnGetPassword(this, FCurrentFile, FPassword, headerKeys, dataKeys, tryAgain);
    if (!tryAgain) {
      Wipe(FPassword);
      // Answering not to try again ends the questions for the rest of this search.
      search_.Asked = FPasswordAttempts;
      DoError(FCurrentFile, LoadStr(E_USERCANCEL), FCurrentVolume, E_INVALIDPASSWORD);
      return false;
    }
    if (opens(FPassword)) {
      // A typed password that opens the entry goes first in the list for the later entries;
      // TypedInserted lets RefusePassword take it back.
      FPasswords.insert(FPasswords.begin(), FPassword);
      search_.TypedInserted = true;
      return true;
    }
    Wipe(FPassword);
    DoError(FCurrentFile, "", FCurrentVolume, E_INVALIDPASSWORD);
  }
  return false;
}

void TDecompressClass::RefusePassword() {
  // Kept so this search never tries it again.
  search_.Refused.push_back(FPassword);
  // A typed password that only seemed to open the entry is not kept for the others.
  if (search_.TypedInserted && !FPasswords.empty() && FPasswords.front() == FPassword) {
    Wipe(FPasswords.front());
    FPasswords.erase(FPasswords.begin());
    // NextLine is lowered by one as the list loses its first line.
    if (search_.NextLine > 0) --search_.NextLine;
  }
  search_.TypedInserted = false;
  Wipe(FPassword);
  DoError(FCurrentFile, "", FCurrentVolume, E_INVALIDPASSWORD);
}

// ---------------------------------------------------------------------------------------------
// Output

TOutputDir TDecompressClass::OpenTargetFolder(TOutputError& why, int& error) {
  for (;;) {
    why = TOutputError::None;
    error = 0;
    // Inside the extraction folder the root's handle is used; elsewhere the base folder is opened
    // and made if missing.
    const TOutputDir base = Target.BaseDir == AppendSlash(FExtractDir)
                                ? RootDir
                                : TOutputDir::OpenRoot(Target.BaseDir, true, error);
    if (!base.IsOpen()) why = TOutputError::System;
    TOutputDir dir = base.IsOpen() ? base.OpenPath(Target.Folders, true, why, error) : TOutputDir();
    // It loops again only after a disk-full system error for which MakeRoomInTarget made room.
    if (dir.IsOpen() || why != TOutputError::System || !RoomMade(error)) return dir;
  }
}

std::unique_ptr<TSafeOutputFile> TDecompressClass::OpenOutputFile() {
  // The folder handle is kept while base and folders stay the same, so entries in one folder open
  // it only once.
  if (!cachedDir_.IsOpen() || cachedBase_ != Target.BaseDir || cachedFolders_ != Target.Folders) {
    int error = 0;
    TOutputError why = TOutputError::None;
    cachedDir_ = OpenTargetFolder(why, error);
    if (!cachedDir_.IsOpen()) {
      ReportFolderFailure(why, E_OPEN, error);
      return nullptr;
    }
    cachedBase_ = Target.BaseDir;
    cachedFolders_ = Target.Folders;
  }
  const TOutputDir& dir = cachedDir_;
  struct timespec changed {};
  // changed receives the status-change time of what stands at the name.
  const TExistingKind existing = ExistingKind(dir, Target.Name, &changed);
  // A file this run has put at the name already: an earlier entry of the same name.
  replacesEarlier_ = existing == TExistingKind::File && MaybeRestored(FCurrentFile) &&
                     (changed.tv_sec > runStart_.tv_sec ||
                      (changed.tv_sec == runStart_.tv_sec && changed.tv_nsec >= runStart_.tv_nsec));
  // A read-only file is replaced like any other: its own write bit does not guard its name, and the
  // new file takes its place by a rename.
  if (existing == TExistingKind::Folder) {
    DoError(FCurrentFile, FolderAtItsName, FCurrentVolume, E_UNSUPPORTEDATTR);
    return nullptr;
  }
  auto out = std::make_unique<TSafeOutputFile>(dir, Target.Name);
  // One retry, after a disk-full error for which room was made.
  if (!out->IsOpen() && RoomMade(out->Error())) out = std::make_unique<TSafeOutputFile>(dir, Target.Name);
  if (!out->IsOpen()) {
    if (IsDiskFullError(out->Error())) {
      ReportWriteFailure(out->Error());
    } else {
      DoError(FCurrentFile, "", FCurrentVolume, E_OPEN);
    }
    return nullptr;
  }
  return out;
}

mode_t TDecompressClass::EntryMode(uint32_t externalAttr, uint16_t versionMadeBy) const {
  // Without RestoreFileAttr a file gets the usual permissions of a plain file.
  if (!FRestoreFileAttr) return static_cast<mode_t>(EntryPermissions(0, faArchive, false));
  return static_cast<mode_t>(EntryPermissions(versionMadeBy, externalAttr, false));
}

time_t TDecompressClass::UnixTimeOf(uint32_t dosDateTime) {
  // The local-time conversion is costly and entries share their hours: the moment of the hour is
  // looked up once, minutes and seconds are added to it.
  const uint32_t hour = dosDateTime & ~uint32_t{0x7FF};
  // A DOS time keeps seconds halved in its low 5 bits and minutes in the next 6; masking both off
  // leaves the hour as the key. 12:30:20 gives minutes 30 and seconds 10 × 2 = 20, so the result
  // is the hour's moment + 1800 + 20.
  const uint32_t rest = dosDateTime & 0x7FF;
  const int minutes = static_cast<int>(rest >> 5), seconds = static_cast<int>(rest & 31) * 2;
  // Minutes or seconds out of range bypass the cache and are left to the full conversion.
  if (minutes > 59 || seconds > 59) return DosDateTimeToUnix(dosDateTime);
  auto it = hourMoments_.find(hour);
  if (it == hourMoments_.end()) {
    // Cleared once it holds more than 4096 hours, which bounds its size.
    if (hourMoments_.size() > 4096) hourMoments_.clear();
    it = hourMoments_.emplace(hour, DosDateTimeToUnix(hour)).first;
  }
  // A failed conversion, stored as a negative moment, gives -1 for every time in that hour.
  return it->second < 0 ? -1 : it->second + minutes * 60 + seconds;
}

void TDecompressClass::OutputTimes(uint32_t dosDateTime, const std::optional<TFileTimes>& times,
                                   struct timespec out[2]) {
  constexpr int64_t Second = 1000000000;
  const auto split = [](int64_t ns) {
    // Floors toward earlier times: -1 ns gives seconds -1 and 999999999 ns.
    int64_t seconds = ns / Second, rest = ns % Second;
    if (rest < 0) {
      rest += Second;
      --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest)};
  };
  // The access time is now unless the entry stored one.
  out[0] = timespec{0, UTIME_NOW};
  // Stored times are used only with daFileDate; otherwise the DOS stamp gives the change time.
  if (times && FDateAttribute == daFileDate) {
    if (times->AccessedNs) out[0] = split(*times->AccessedNs);
    out[1] = split(times->ModifiedNs);
    return;
  }
  time_t when = UnixTimeOf(GetEntryDate(dosDateTime));
  // A stamp that will not convert falls back to DosStampMinimum.
  if (when < 0) when = UnixTimeOf(DosStampMinimum);
  out[1] = timespec{when, 0};
}

bool TDecompressClass::CommitOutput(TSafeOutputFile& out, uint32_t externalAttr, uint16_t versionMadeBy,
                                    uint32_t dosDateTime, const std::optional<TFileTimes>& times) {
  struct timespec when[2];
  OutputTimes(dosDateTime, times, when);
  TOutputError why = TOutputError::None;
  const mode_t mode = EntryMode(externalAttr, versionMadeBy);
  bool committed = out.Commit(mode, when, why);
  // Commit is retried for as long as disk-full errors keep being met by MakeRoomInTarget making
  // room.
  while (!committed && why == TOutputError::System && RoomMade(out.Error()))
    committed = out.Commit(mode, when, why);
  if (committed) {
    // The entry is restored; the file of the earlier one is gone, which is said.
    if (replacesEarlier_) DoError(FCurrentFile, "", FCurrentVolume, E_SAMENAME);
    MarkRestored(FCurrentFile);
    return true;
  }
  if (why == TOutputError::NotAFile) {
    DoError(FCurrentFile, FolderAtItsName, FCurrentVolume, E_UNSUPPORTEDATTR);
  } else {
    ReportWriteFailure(out.Error());
  }
  return false;
}

namespace {

constexpr size_t kRestoredWords = size_t{1} << 17;  // 1 MiB of bits
constexpr int kRestoredHashes = 4;

size_t RestoredBit(const std::string& path, int k) {
  const uint64_t h = std::hash<std::string>{}(path);
  const uint64_t step = (h >> 32) | 1;
  // Double hashing: an odd step from the high half of the hash gives the k-th bit among 2^23 bits.
  // The filter can say a path was restored when it was not, never the reverse.
  return static_cast<size_t>((h + static_cast<uint64_t>(k) * step) % (kRestoredWords * 64));
}

}  // namespace

bool TDecompressClass::MaybeRestored(const std::string& path) const {
  if (restoredPaths_.empty()) return false;
  for (int k = 0; k < kRestoredHashes; ++k) {
    const size_t bit = RestoredBit(path, k);
    if ((restoredPaths_[bit / 64] & (uint64_t{1} << (bit % 64))) == 0) return false;
  }
  return true;
}

void TDecompressClass::MarkRestored(const std::string& path) {
  // The filter is allocated at the first restored file.
  if (restoredPaths_.empty()) restoredPaths_.assign(kRestoredWords, 0);
  for (int k = 0; k < kRestoredHashes; ++k) {
    const size_t bit = RestoredBit(path, k);
    restoredPaths_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

void TDecompressClass::ReportWriteFailure(int error) {
  if (!IsDiskFullError(error)) {
    DoError(FCurrentFile, "", FCurrentVolume, E_WRITE);
    return;
  }
  // Every entry after this one would fail the same way: one report, and the run ends. A file system
  // that has room but no inode left for another file or folder is said to be so.
  struct statvfs target {};
  const bool noInodes =
      RootDir.IsOpen() && fstatvfs(RootDir.Fd(), &target) == 0 && target.f_files > 0 && target.f_favail == 0;
  // Only the first disk-full error of the run is reported; TargetFull marks the run as ending.
  if (!TargetFull)
    DoError(FCurrentFile, noInodes ? NoInodesLeftText : TargetFullStops, FCurrentVolume, E_DISKFULL);
  TargetFull = true;
}

void TDecompressClass::ReportFolderFull(const std::string& dir) {
  DoError(dir, NoInodesLeft(dir) ? NoInodesLeftText : TargetFullStops, FArchiveFile, E_DISKFULL);
  TargetFull = true;
}

bool TDecompressClass::RoomMade(int error) const {
  // Room is asked for only on disk-full errors, and only when a MakeRoomInTarget handler is set.
  return IsDiskFullError(error) && MakeRoomInTarget && MakeRoomInTarget();
}

bool TDecompressClass::CreateEntryFolder() {
  // With FCreateStoredDirs off, no folder is made and the entry counts as done.
  if (!FCreateStoredDirs) return true;
  int error = 0;
  TOutputError why = TOutputError::None;
  if (OpenTargetFolder(why, error).IsOpen()) return true;
  ReportFolderFailure(why, E_CREATEDIR, error);
  return false;
}

void TDecompressClass::RememberFolderTimes(uint32_t dosDateTime, const std::optional<TFileTimes>& times,
                                           uint32_t externalAttr, uint16_t versionMadeBy) {
  // A folder a handler sent elsewhere is not the extraction folder's.
  if (Target.BaseDir != AppendSlash(FExtractDir) || Target.Folders.empty()) return;
  TFolderStamp stamp;
  stamp.Folders = Target.Folders;
  OutputTimes(dosDateTime, times, stamp.Times);
  // A mode is kept only for entries made on Unix whose upper attribute bits hold one.
  if (FRestoreFileAttr && HostOf(versionMadeBy) == kHostUnix && (externalAttr >> 16) != 0) {
    stamp.Mode = static_cast<mode_t>(EntryPermissions(versionMadeBy, externalAttr, true));
  }
  folderStamps_.push_back(std::move(stamp));
}

void TDecompressClass::ApplyFolderTimes() {
  // Deepest first: a folder's time is set once nothing more is made in it.
  std::stable_sort(
      folderStamps_.begin(), folderStamps_.end(),
      [](const TFolderStamp& a, const TFolderStamp& b) { return a.Folders.size() > b.Folders.size(); });
  for (const TFolderStamp& stamp : folderStamps_) {
    int error = 0;
    TOutputError why = TOutputError::None;
    const TOutputDir dir = RootDir.OpenPath(stamp.Folders, false, why, error);
    // A folder that is gone or cannot be opened is passed over.
    if (!dir.IsOpen()) continue;
    if (stamp.Mode) fchmod(dir.Fd(), *stamp.Mode);
    // The times are set after the mode.
    futimens(dir.Fd(), stamp.Times);
  }
  folderStamps_.clear();
}

void TDecompressClass::ReportFolderFailure(TOutputError why, int code, int error) {
  // A disk-full error goes through the single end-of-run report; the other causes get their own
  // messages.
  if (why == TOutputError::System && IsDiskFullError(error)) {
    ReportWriteFailure(error);
  } else if (why == TOutputError::LinkInTheWay) {
    DoError(FCurrentFile, "symbolic link in the way", FCurrentVolume, code);
  } else if (why == TOutputError::FileInTheWay) {
    DoError(FCurrentFile, "a file stands where a folder must be", FCurrentVolume, E_CREATEDIR);
  } else {
    DoError(FCurrentFile, "", FCurrentVolume, code);
  }
}

void TDecompressClass::ReportVerdict(bool pass, bool counted, bool checkFailed) {
  if (GetCancel()) {
    checkFailed = checkFailed || pass;  // reported as the cancel it was
    pass = false;
  }
  // The count taken by CheckOverwrite is given back, never going below zero.
  if (!pass && counted && ExtractedCount > 0) --ExtractedCount;
  if (OnEnd) OnEnd(this, FCurrentFile, pass);
  // The check failure is reported after OnEnd.
  if (checkFailed) DoError(FCurrentFile, "", FCurrentVolume, E_CRCERROR);
}

void TDecompressClass::SkipEntryData(int64_t unpackedSize) {
  ArchiveBytesLeft -= unpackedSize;
  // A skipped entry's bytes are counted as done, so progress still reaches its total.
  DoProgress(unpackedSize, unpackedSize, RunTotal);
}

}  // namespace plm
