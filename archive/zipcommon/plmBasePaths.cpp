// TZipCommon: the archive file and its type, the extraction folder and the output path of an entry,
// the begin-of-entry notice, the write-access check, the parts of a multi-volume archive, the
// replacement of the archive by the temporary archive, entry dates and the exclusion test.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/plmDosTime.h"
#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "fs/plmExtractPath.h"
#include "fs/plmFileUtil.h"
#include "fs/plmMasks.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsTemp.h"
#include "zipcommon/plmBase.h"

namespace plm {

// ---------------------------------------------------------------------------------------------
// Archive file and type

TDetectContext TZipCommon::DetectContext() const {
  TDetectContext ctx;
  ctx.ArchiveName = FArchiveFile;
  ctx.HeaderSeed = FCipherKeys.HeaderSeed;
  return ctx;
}

TArcType TZipCommon::DetectArcType(TStream32& stream) {
  const TDetectContext ctx = DetectContext();
  TArcType type = atFileOpenErr;
  try {
    type = plm::DetectArcType(&stream, ArchiveInfo, ctx);
  } catch (...) {
    // The file could not be read (or no memory for it): said, and never taken for another type.
    ReportFailure(std::current_exception(), FArchiveFile, "0");
  }
  HeaderKinds = ArchiveInfo.HeaderKinds;
  return type;
}

void TZipCommon::SetArchiveFile(const std::string& value) {
  uint32_t attr = 0;
  if (value.empty() || !GetFileAttr(value, attr)) {  // missing, or a folder
    FArcType = atNA;
    FArchiveFile.clear();
    return;
  }
  FArchiveFile = value;
  TFileStream32 stream(value, kModeReadShareAll);
  if (!stream.IsOpen()) {
    FArcType = atNA;
    if (OnError) DoError(FArchiveFile, "", "0", E_OPEN);
    return;
  }
  FArcType = DetectArcType(stream);
  if (IsArchiveType(FArcType)) {
    char letter = 0;
    int number = 0;
    VolumeNumberFromName(FArchiveFile, FArcType, letter, number);
    VolumeNumber = number;
  }
}

void TZipCommon::SetArcType(TArcType value) {
  if (FArchiveFile.empty()) {
    FArcType = value;
    return;
  }
  TFileStream32 stream(FArchiveFile, kModeReadShareRead);
  FArcType = stream.IsOpen() ? DetectArcType(stream) : atFileOpenErr;
}

// ---------------------------------------------------------------------------------------------
// Extraction folder and output paths

void TZipCommon::SetExtractDir(const std::string& value) {
  if (value.empty()) {
    FExtractDir = FArchiveFile.empty() ? std::string() : ExtractFilePath(FArchiveFile);
    return;
  }
  const std::string dir = AppendSlash(value);
  struct stat st {};
  if (stat(ExcludeTrailingSlash(dir).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // Something that is no folder stands where the folder is to be: left alone.
    DoError(FExtractDir, "TempDir", "", E_CREATEDIR);
    return;
  }
  FExtractDir = dir;
  if (!DirExists(FExtractDir) && !ForceDirs(FExtractDir)) DoError(FExtractDir, "TempDir", "", E_CREATEDIR);
}

bool TZipCommon::SetFileName(const std::string& name) {
  if (name.empty()) {
    FCurrentFile.clear();
    return true;
  }
  if (FExtractDir.empty()) SetExtractDir(ExtractFilePath(FArchiveFile));
  if (FExtractDir.empty()) SetExtractDir(GetCurrentDir());
  std::string output;
  if (!ExtractOutputPath(FExtractDir, name, FUseStoredDirs, output)) {
    FCurrentFile.clear();
    DoError(name, "", FArchiveFile, E_INVALIDNAME);
    return false;
  }
  FCurrentFile = output;
  return true;
}

bool TZipCommon::DoBegin(std::string& name, int count, const std::vector<std::string>* entryList) {
  RenamePending = false;
  RenamedTo.clear();
  if (!SetFileName(name)) return false;
  if (entryList == nullptr) return false;
  bool extract = true;
  if (OnBegin) OnBegin(this, name, count, extract);
  if (extract)
    AskRenameFile([entryList](const std::string& n) {
      return std::find(entryList->begin(), entryList->end(), n) != entryList->end();
    });
  return extract;
}

void TZipCommon::AskRenameFile(const std::function<bool(const std::string&)>& taken) {
  RenamePending = false;
  RenamedTo.clear();
  if (!OnRenameFile) return;
  std::string newName;
  while (true) {
    const std::string previous = newName;
    OnRenameFile(this, FCurrentFile, newName);
    if (ExtractFileName(newName).empty() || newName == FCurrentFile) break;
    if (!taken(newName)) {
      RenamePending = true;
      RenamedTo = newName;
      break;
    }
    // A handler that gives the same taken name again would be asked for ever: no name change.
    if (newName == previous) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Write access

bool TZipCommon::CheckWriteAccess(std::string& dir) {
  if (!WriteAccessCheck) return true;
  std::string previousAnswer;
  while (true) {
    int error = 0;
    if (CanWriteToFolder(dir, &error)) return true;
    // A file system with no room or no inode left: no question of permissions, and no other folder
    // is asked for.
    if (IsDiskFullError(error)) {
      ReportFolderFull(dir);
      return false;
    }
    if (!OnLimitedUser) {
      DoError("", "OnLimitedUser/Permissions", FArchiveFile, E_REQUIREDEVENT);
      return false;
    }
    std::string userDir;
    OnLimitedUser(this, dir, userDir, *CancelFlagPtr());
    if (GetCancel()) {
      DoError(dir, "", FArchiveFile, E_ACCESSPERMISSIONS);
      return false;
    }
    // A handler that names no folder, or the same one again, cannot help: asking on would never
    // end, and an empty answer must not turn into the root folder. The question ends as a cancel.
    if (userDir.empty() || userDir == previousAnswer) {
      *CancelFlagPtr() = true;
      DoError(dir, "", FArchiveFile, E_ACCESSPERMISSIONS);
      return false;
    }
    previousAnswer = userDir;
    userDir = AppendSlash(userDir);
    if (!DirExists(userDir)) {
      DoError(dir, "", FArchiveFile, E_INVALIDDIR);
      continue;
    }
    dir = userDir;
  }
}

void TZipCommon::ReportFolderFull(const std::string& dir) {
  DoError(dir, NoInodesLeft(dir) ? "no inode left for another file or folder" : "no room left", FArchiveFile,
          E_DISKFULL);
}

// ---------------------------------------------------------------------------------------------
// Multi-volume archives

std::string TZipCommon::VolumeFileName(int number) const {
  char ext[16];
  std::snprintf(ext, sizeof ext, ".z%02d", number);
  return ChangeFileExt(FArchiveFile, ext);
}

namespace {

// Asks OnNextVolume until the named part exists or the handler cancels. An answer that leaves the
// name of a missing part as it was ends the question as a cancel (it would be asked for ever), and
// so do MaxVolumeRequests answers in a row that name no file.
constexpr int MaxVolumeRequests = 10;

bool AskForVolume(TZipCommon& owner, std::string& volume, int volumeId, bool& cancel) {
  for (int asked = 0;; ++asked) {
    if (asked == MaxVolumeRequests) {
      cancel = true;
      return false;
    }
    const std::string before = volume;
    owner.OnNextVolume(&owner, volume, volumeId, FileExistsEx(volume), cancel);
    if (cancel) return false;
    if (FileExistsEx(volume)) return true;
    if (volume == before) {
      cancel = true;
      return false;
    }
  }
}

}  // namespace

// The common start of both part switches: the next number and name, the missing-handler report,
// and the skip of the archive's own name when only local headers were found. False when there is
// no handler (the cancel flag is then set: directly on the reader's side, through SetCancel on the
// writer's).
bool TZipCommon::PrepareNextVolume(std::unique_ptr<TStream32>& stream, int& number, int lastNumber,
                                   bool writerSide) {
  ++number;
  FCurrentVolume = number >= lastNumber ? FArchiveFile : VolumeFileName(number);
  if (!OnNextVolume) {
    if (writerSide) {
      SetCancel(true);
    } else {
      *CancelFlagPtr() = true;
    }
    DoError(FCurrentFile, "OnNextVolume", FCurrentVolume, E_REQUIREDEVENT);
    return false;
  }
  stream.reset();
  if (HeaderKinds == THeaderTypeState{htLocal} && FCurrentVolume == FArchiveFile) {
    ++number;
    FCurrentVolume = number >= lastNumber ? FArchiveFile : VolumeFileName(number);
  }
  return true;
}

bool TZipCommon::NextReadVolume(std::unique_ptr<TStream32>& stream, int& number, int lastNumber) {
  if (!PrepareNextVolume(stream, number, lastNumber, false)) return false;
  const bool ok = AskForVolume(*this, FCurrentVolume, number, *CancelFlagPtr());
  if (ok) {
    VolumeNumber = number;
    stream = std::make_unique<TFileStream32>(FCurrentVolume, kModeReadShareRead);
    return true;
  }
  stream = std::make_unique<TFileStream32>(FArchiveFile, kModeReadShareRead);
  DoError(FCurrentFile, "", FCurrentVolume, GetCancel() ? E_USERCANCEL : E_OPEN);
  return false;
}

bool TZipCommon::AskReadVolume(std::string& name, int number) {
  FCurrentVolume = name;
  if (!OnNextVolume) {
    DoError(FCurrentFile, "OnNextVolume", FCurrentVolume, E_REQUIREDEVENT);
    *CancelFlagPtr() = true;
    return false;
  }
  if (AskForVolume(*this, FCurrentVolume, number, *CancelFlagPtr())) {
    name = FCurrentVolume;
    return true;
  }
  DoError(FCurrentFile, "", FCurrentVolume, GetCancel() ? E_USERCANCEL : E_OPEN);
  *CancelFlagPtr() = true;
  return false;
}

bool TZipCommon::NextVolume(std::unique_ptr<TStream32>& stream, int& number, int lastNumber) {
  if (!PrepareNextVolume(stream, number, lastNumber, true)) return false;
  const bool ok = AskForVolume(*this, FCurrentVolume, number + 1, *CancelFlagPtr());
  ArchiveSize = 0;
  if (ok) {
    VolumeNumber = number;
    auto part = std::make_unique<TTempFileStream>(TempStreamOwner(), kModeReadShareRead, FCurrentVolume, "");
    ArchiveSize = part->IsOpen() ? part->GetSize() : 0;
    stream = std::move(part);
    return true;
  }
  DoError(FCurrentFile, "", FCurrentVolume, GetCancel() ? E_USERCANCEL : E_OPEN);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Temporary archive

void TZipCommon::MoveTempFile(TTempFileStream& tempStream, const std::string& target,
                              const std::string& /*tempName*/, bool sameDrive) {
  const int64_t size = tempStream.Size();
  RunTotal = size;
  ItemTotal = size;
  ArchiveBytesLeft = size;
  TReplaceHooks hooks;
  hooks.Progress = [this](TStream32& source) { DoTmpFileProgress(source); };
  hooks.BytesLeft = &ArchiveBytesLeft;
  hooks.UiTurn = UiTurn;
  hooks.OwnerNotKept = [this, &target](const std::string& reason) {
    DoError(target, kOwnerNotKept + reason, "0", E_ACCESSPERMISSIONS);
  };
  ReplaceArchiveFile(tempStream, target, sameDrive, hooks);
}

void TZipCommon::DoTmpFileMoveBegin(TObject* sender, const std::string& archive,
                                    const std::string& tempFileName, bool& cancel) {
  if (OnTmpFileMoveBegin) OnTmpFileMoveBegin(sender, archive, tempFileName, cancel);
}

void TZipCommon::DoTmpFileMoveEnd(TObject* sender) {
  if (OnTmpFileMoveEnd) OnTmpFileMoveEnd(sender);
}

TTempStreamOwner TZipCommon::TempStreamOwner() {
  TTempStreamOwner owner;
  owner.CancelFlag = CancelFlagPtr();
  owner.ArchiveBytesLeft = &ArchiveBytesLeft;
  owner.ArchiveSize = [this] { return ArchiveSize; };
  owner.TempDir = [this] { return GetTempDir(); };
  owner.MoveTempFile = [this](TTempFileStream& tempStream, const std::string& target,
                              const std::string& tempName,
                              bool sameDrive) { MoveTempFile(tempStream, target, tempName, sameDrive); };
  owner.MoveBegin = [this](TObject* sender, const std::string& archive, const std::string& tempName,
                           bool& cancel) { DoTmpFileMoveBegin(sender, archive, tempName, cancel); };
  owner.MoveEnd = [this](TObject* sender) { DoTmpFileMoveEnd(sender); };
  owner.TmpFileProgress = [this](TStream32& stream) { DoTmpFileProgress(stream); };
  owner.DoError = [this](const std::string& file, const std::string& ext, const std::string& volume,
                         int code) { DoError(file, ext, volume, code); };
  owner.UiTurn = UiTurn;
  return owner;
}

// ---------------------------------------------------------------------------------------------
// Dates

TDateTime TZipCommon::DosDateToDateTime(int32_t dosDateTime) {
  const auto minimum = static_cast<int32_t>(DosStampMinimum);
  return DosStampToDateTime(static_cast<uint32_t>(std::max(dosDateTime, minimum)));
}

uint32_t TZipCommon::GetEntryDate(uint32_t fileDate) const {
  switch (FDateAttribute) {
    case daSysDate:
      return LocalDosDateTime(std::time(nullptr));
    case daMaxFileDate:
      return NewestDate;
    case daFileDate:
      break;
  }
  return fileDate;
}

// ---------------------------------------------------------------------------------------------
// Exclusions

namespace {

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool TZipCommon::IsExcluded(const std::vector<std::string>& list, bool recurseDirs, const std::string& folder,
                            const std::string& name, uint32_t attr) {
  for (const std::string& line : list) {
    if (line.find('/') == std::string::npos) {
      if (MatchesMaskText(name, line)) return true;
      continue;
    }
    std::string part = Trimmed(ExtractFilePath(line));
    if (part.empty() || part[0] != '/') part.insert(0, 1, '/');
    const bool folderMatch = recurseDirs ? folder.find(part) != std::string::npos : EndsWith(folder, part);
    if (!folderMatch) continue;
    if ((attr & 0x10) != 0) return true;
    if (MatchesMaskText(name, ExtractFileName(line))) return true;
  }
  return false;
}

}  // namespace plm
