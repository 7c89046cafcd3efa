// Producing every entry of the pending list in the output: queued files are
// compressed, unchanged entries copied raw, dropped ones left out.
#include "writer/plmCompress.h"
#include "writer/plmEntryWriter.h"
#include "base/plmDosTime.h"
#include "fs/plmFileUtil.h"
#include "format/plmNames.h"
#include "base/plmPaths.h"
#include "streams/plmStreamsFile.h"
#include "format/plmZipDirectory.h"

namespace plm {

namespace {

// The NTFS time block of a file in this state.
TNtfsTimes NtfsTimesOf(const TFileState& state) {
  return {UnixNsToNtfsTicks(state.ModifiedNs), UnixNsToNtfsTicks(state.AccessedNs),
          UnixNsToNtfsTicks(state.ChangedNs)};
}

}  // namespace

void TCompressClass::WriteEntries(TStream32* in, TStream32& out, TCompressHeaderObj& list) {
  const int maxDeleted = CountDeleted;
  CountDeleted = 0;
  entryNumber_ = 0;
  copied_ = TCopiedRanges();
  for (int i = 0; i < list.Count(); ++i) {
    if (GetCancel()) break;
    entryNumber_ = i + 1;
    TCompressFileInfo& info = list.GetFileInfo(i);
    switch (info.Action) {
      case acCompress: {
        const int64_t before = out.Size();
        if (CompressEntry(in, out, list, i)) {
          ++CountCompressed;
        } else if (GetCancel()) {
          --entryNumber_;
          for (int k = i; k < list.Count(); ++k)
            if (list.GetFileInfo(k).Action == acCompress) list.GetFileInfo(k).Action = acDrop;
          out.SetSize(before);
          out.SetPosition(before);
        } else {
          KeepOldVersion(in, out, list, i);
        }
        break;
      }
      case acCopy:
        FCurrentFile = list.Name(i);
        if (in != nullptr) CopyOldEntry(*in, out, info, list.HeaderBlock(i), nullptr, &copied_);
        break;
      case acDrop:
        if (Switch == swDelete) {
          ++CountDeleted;
          if (OnDeleteFile) OnDeleteFile(this, list.Name(i), CountDeleted, maxDeleted);
        }
        break;
      case acCopyRenamed:
        FCurrentFile = list.Name(i);
        if (in != nullptr) {
          const std::string bytes = list.Name(i);
          CopyOldEntry(*in, out, info, list.HeaderBlock(i), &bytes, &copied_);
        }
        break;
    }
  }
}

// A queued file that could not be written: the entry it was to replace (if
// any) stays in the archive after all.
void TCompressClass::KeepOldVersion(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index) {
  TCompressFileInfo& info = list.GetFileInfo(index);
  info.Action = acDrop;
  if (in == nullptr) return;
  if (info.Backup) {
    const TPendingBackup backup = *info.Backup;
    info = backup.Info;
    list.HeaderBlock(index) = backup.HeaderBlock;
    list.SetName(index, backup.Name);
    info.Action = acCopy;
    FCurrentFile = backup.Name;
    CopyOldEntry(*in, out, info, list.HeaderBlock(index), nullptr, &copied_);
  } else if (info.Replaces >= 0) {
    TCompressFileInfo& old = list.GetFileInfo(info.Replaces);
    old.Action = acCopy;
    FCurrentFile = list.Name(info.Replaces);
    CopyOldEntry(*in, out, old, list.HeaderBlock(info.Replaces), nullptr, &copied_);
  }
}

// The entry's times from the file's state: the DOS date-time (unless the
// newest file date stands for every entry) and the NTFS time block.
void TCompressClass::Stamp(TEntryRequest& request, const TFileState& state) const {
  if (DateAttribute() != daMaxFileDate) request.DosDateTime = LocalDosDateTime(state.ModifiedSeconds());
  request.Times = NtfsTimesOf(state);
}

// Writes the entry of an open file and makes sure the file held still while it
// was read: its state after the read (same file, size, modification and change
// time) must be the state taken before it, or the entry could hold half of one
// version and half of another. A file that changed is read once more; one that
// changes again is not stored (ReadFailed). The entry carries the state taken
// just before the read that made it, and state is left at that one.
TEntryOutcome TCompressClass::WriteSteadyFile(TEntryWriter& writer, TFileStream32& source, TFileState& state,
                                              TStream32& out, TEntryRequest& request, TEntryResult& result) {
  const int64_t at = out.Size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !TFileState::OfHandle(source.Handle(), state)) return TEntryOutcome::ReadFailed;
    Stamp(request, state);
    ItemTotal = state.Size;
    const TEntryOutcome outcome = writer.WriteFile(source, out, request, result);
    if (outcome == TEntryOutcome::Cancelled) return outcome;
    TFileState after;
    if (outcome == TEntryOutcome::Written && TFileState::OfHandle(source.Handle(), after) &&
        after.SameVersion(state))
      return outcome;
    out.SetSize(at);
    out.SetPosition(at);
  }
  return TEntryOutcome::ReadFailed;
}

bool TCompressClass::CompressEntry(TStream32*, TStream32& out, TCompressHeaderObj& list, int index) {
  TCompressFileInfo& info = list.GetFileInfo(index);
  const std::string path = list.Name(index);
  names_.BaseDir = path.substr(0, static_cast<size_t>(std::max(0, list.BaseLen(index))));
  std::string stored = names_.StoredName(path);
  FCurrentFile = stored;
  bool extract = true;
  if (OnBegin) OnBegin(this, stored, entryNumber_, extract);
  if (!extract) return false;
  // OnRenameFile may give the entry another name, one that no entry of the
  // archive and no other source of the run holds.
  AskRenameFile([&](const std::string& n) { return list.IndexOf(n) >= 0 || names_.Claims.Held(n); });
  if (RenamePending) {
    std::string renamed = BackslashToSlash(RenamedTo);
    renamed.erase(0, renamed.find_first_not_of('/'));  // an entry name is always relative
    if (!renamed.empty()) stored = FCurrentFile = renamed;
  }

  const TEntryInfo entry = GetEntryInfo(list, index);
  const bool folder = (entry.Attributes & 0x10) != 0;
  TEntrySettings settings;
  settings.Method = CompressMethod();
  settings.DeflateType = DeflateType;
  settings.StoreFilesOfType = StoreFilesOfType();
  settings.Password = Password();
  TEntryHooks hooks;
  hooks.Cancel = CancelFlagPtr();
  hooks.BytesLeft = &ArchiveBytesLeft;
  if (OnProgress) hooks.Progress = [this](TStream32& s) { StreamProgress(s); };
  hooks.UiTurn = UiTurn;
  TEntryRequest request;
  request.StoredName = folder && !stored.empty() && stored.back() != '/' ? stored + "/" : stored;
  request.IsFolder = folder;
  request.DosDateTime = DateAttribute() == daMaxFileDate ? NewestFileDate : entry.DosDateTime;
  request.Attributes = entry.Attributes;
  request.Mode = entry.Mode;
  request.Encryption = info.Encryption;
  request.HeadersEncrypted = info.HeadersEncrypted;
  if (request.StoredName.empty()) return false;

  TEntryWriter writer(settings, hooks);
  TEntryResult result;
  TMovedSource moved;
  bool ok = false;
  try {
    if (folder) {
      TFileState state;
      if (TFileState::OfPath(path, state)) Stamp(request, state);
      writer.WriteFolder(out, request, result);
      ok = !GetCancel();
    } else {
      TFileStream32 source(path, kModeReadShareAll);
      TFileState before;
      if (source.Handle() < 0) {
        DoError(path, "", CurrentVolume(), E_OPEN);
      } else if (!TFileState::OfHandle(source.Handle(), before)) {
        DoError(stored, "", ArchiveFile(), E_READ);
      } else if (output_ != nullptr &&
                 output_->IsOutputFile(static_cast<dev_t>(before.Device), static_cast<ino_t>(before.Inode))) {
        // The run's own output, reached under another spelling: never its own entry.
      } else {
        switch (WriteSteadyFile(writer, source, before, out, request, result)) {
          case TEntryOutcome::Written:
            ok = true;
            moved = {path, before};
            break;
          case TEntryOutcome::ReadFailed: DoError(stored, "", ArchiveFile(), E_READ); break;
          case TEntryOutcome::Cancelled: break;
        }
      }
    }
  } catch (const E_RAISE& e) {
    if (e.Code() != E_UNSUPPORTEDMETHOD) throw;
    DoError(stored, stored, "", E_UNSUPPORTEDMETHOD);
  }
  if (OnEnd) OnEnd(this, stored, ok);
  if (!ok) return false;

  RecordWrittenEntry(info, list.HeaderBlock(index), result);
  info.Action = acCopy;  // written: from now on it is an entry of the archive
  info.Backup.reset();
  if (Switch == swMove && !folder) moveList_.push_back(moved);
  list.SetName(index, stored);
  return true;
}

}  // namespace plm
