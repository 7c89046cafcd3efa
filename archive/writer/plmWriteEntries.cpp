// Producing every entry of the pending list in the output: queued files are
// compressed, unchanged entries copied raw, dropped ones left out.
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/plmDosTime.h"
#include "base/plmPaths.h"
#include "format/plmNames.h"
#include "format/plmZipDirectory.h"
#include "fs/plmFileUtil.h"
#include "streams/plmStreamsFile.h"
#include "writer/plmCompress.h"
#include "writer/plmEntryWriter.h"
#include "writer/plmSteadyRead.h"
#include "writer/plmWriteAhead.h"

namespace plm {

namespace {

constexpr const char* kChangingText = "it changed each time it was read";

// The last part of a stored name is leaf, or a numbered form of it.
bool SameLeaf(const std::string& name, const std::string& leaf) {
  const size_t slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  return last == leaf || IsNumberedForm(last, leaf);
}

// The system's reason of a failed read of source; empty when there is none (the file ended early).
std::string ReadFailure(const TStream32& source) {
  return source.LastError() != 0 ? std::strerror(source.LastError()) : std::string();
}

}  // namespace

void TCompressClass::WriteEntries(TStream32* in, TStream32& out, TCompressHeaderObj& list) {
  // The entries are written on the thread that drives the run (plmCompressBeside.cpp).
  if (bridge_ && !bridge_->OnCaller()) return bridge_->Call([&] { WriteEntries(in, out, list); });
  const int maxDeleted = CountDeleted;
  CountDeleted = 0;
  entryNumber_ = 0;
  copied_ = TCopiedRanges();
  // With several threads the queued files that follow are written ahead on the run's pool, within
  // the run's budget, while this thread raises the events and fills the output in order; a large
  // file's turn deflates its blocks on the same pool, ahead of the entries queued there.
  const unsigned threads = WriterThreads();
  std::optional<TWorkPool> pool;
  TAheadBudget budget(WriteAheadLimits(threads));
  std::unique_ptr<TWriteAhead> ahead;
  if (threads > 1) {
    pool.emplace(threads, TStopRule::DropQueued, WriteAheadQueue(threads));
    ahead = std::make_unique<TWriteAhead>(*pool, budget, list.Count(),
                                          [&](int i) { return PredictAhead(list, i); });
  }
  ahead_ = ahead.get();
  pool_ = pool ? &*pool : nullptr;
  struct Forget {
    TCompressClass* self;
    ~Forget() {
      self->ahead_ = nullptr;
      self->pool_ = nullptr;
    }
  } forget{this};
  for (int i = 0; i < list.Count(); ++i) {
    if (GetCancel()) break;
    if (ahead) ahead->Fill(i);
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
        if (in != nullptr && besideOld_.count(i) != 0)
          KeepOldEntry(*in, out, list, i, 0);  // a file of this run took its name
        else if (in != nullptr)
          CopyOldEntry(*in, out, info, list.HeaderBlock(i), CipherKeys(), nullptr, &copied_);
        break;
      case acDrop:
        if (Switch == swDelete) {
          ++CountDeleted;
          if (OnDeleteFile) OnDeleteFile(this, list.Name(i), CountDeleted, maxDeleted);
        } else if (info.Displaced && OnDeleteFile) {
          OnDeleteFile(this, list.Name(i), 0, 0);
        }
        break;
      case acCopyRenamed:
        FCurrentFile = list.Name(i);
        if (in != nullptr) {
          const std::string bytes = list.Name(i);
          CopyOldEntry(*in, out, info, list.HeaderBlock(i), CipherKeys(), &bytes, &copied_);
        }
        break;
    }
  }
}

// A queued file that could not be written: the entry it was to replace (if
// any) stays in the archive after all, and so do its other old entries and the old entries that may
// be its copy (UnclaimedCopies).
void TCompressClass::KeepOldVersion(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index) {
  TCompressFileInfo& info = list.GetFileInfo(index);
  info.Action = acDrop;
  const uint64_t tag = info.SourceTag;
  // A fresh run vouches only for the copies it knows to be the file's.
  if (carryOld_ && KeepLastCopies && !CopiesUnsure && MayHaveOtherCopy(list, index)) CopiesUnsure = true;
  if (in == nullptr) return;
  if (info.Backup) {
    const TPendingBackup backup = *info.Backup;
    info = backup.Info;
    list.HeaderBlock(index) = backup.HeaderBlock;
    list.SetName(index, backup.Name);
    info.Action = acCopy;
    FCurrentFile = backup.Name;
    CopyOldEntry(*in, out, info, list.HeaderBlock(index), CipherKeys(), nullptr, &copied_);
  } else if (info.Replaces >= 0 && list.GetFileInfo(info.Replaces).Action == acDrop) {
    KeepOldEntry(*in, out, list, info.Replaces, tag);
  }
  for (const int i : UnclaimedCopies(list, index))
    if (list.GetFileInfo(i).Action == acDrop) KeepOldEntry(*in, out, list, i, tag);
}

// Queued file index, which could not be written, has no old entry that records it, and an old entry
// whose source is not known, or gone, may be its copy under another name: it has the file's name, or
// its size and time (the file was moved or renamed, or its folder was, and its row with it).
bool TCompressClass::MayHaveOtherCopy(TCompressHeaderObj& list, int index) {
  const std::vector<int> copies = sources_.PossibleCopies(list.GetFileInfo(index).SourceTag);
  if (copies.empty()) return false;
  const TEntryInfo file = GetEntryInfo(list, index);
  const std::string leaf = ExtractFileName(list.Name(index));
  for (const int i : copies) {
    const TEntryInfo old = GetEntryInfo(list, i);
    if ((old.Size == file.Size && old.DosDateTime == file.DosDateTime) || SameLeaf(list.Name(i), leaf))
      return true;
  }
  return false;
}

// An old entry kept after all, as it is stored. When its name, or a folder of it, was given to another
// file of this run (the rows or the naming changed, and the file it holds could not be read now), it
// is kept under a numbered form that nothing holds: no name appears twice, none is both a file and a
// folder.
void TCompressClass::KeepOldEntry(TStream32& in, TStream32& out, TCompressHeaderObj& list, int index,
                                  uint64_t keeper) {
  TCompressFileInfo& old = list.GetFileInfo(index);
  old.Action = acCopy;
  std::string name = names_.Claims.KeptName(list.Name(index), keeper, sources_.Owner(index));
  FCurrentFile = name;
  if (name == list.Name(index)) {
    CopyOldEntry(in, out, old, list.HeaderBlock(index), CipherKeys(), nullptr, &copied_);
    return;
  }
  old.Action = acCopyRenamed;
  list.SetName(index, name);
  CopyOldEntry(in, out, old, list.HeaderBlock(index), CipherKeys(), &name, &copied_);
}

// The entry's times from the file's state: the DOS date-time (unless the
// newest file date stands for every entry) and the NTFS time block.
void TCompressClass::Stamp(TEntryRequest& request, const TFileState& state) const {
  StampEntry(request, state, DateAttribute() != daMaxFileDate);
}

TEntrySettings TCompressClass::EntrySettings() const {
  TEntrySettings settings;
  settings.Method = CompressMethod();
  settings.DeflateType = DeflateType;
  settings.StoreFilesOfType = StoreFilesOfType();
  settings.Password = Password();
  settings.DataKeySeed = CipherKeys().DataSeed;
  settings.HeaderKeySeed = CipherKeys().HeaderSeed;
  settings.Threads = WriterThreads();
  return settings;
}

// The stored name of pending entry index (a queued file), cut with the base folder of its group.
std::string TCompressClass::QueuedStoredName(TCompressHeaderObj& list, int index) {
  const std::string& path = list.Name(index);
  names_.BaseDir = path.substr(0, static_cast<size_t>(std::max(0, list.BaseLen(index))));
  return names_.StoredName(path);
}

TEntryRequest TCompressClass::EntryRequest(TCompressHeaderObj& list, int index, const std::string& stored,
                                           const TEntryInfo& entry) const {
  const TCompressFileInfo& info = list.GetFileInfo(index);
  const bool folder = (entry.Attributes & 0x10) != 0;
  TEntryRequest request;
  request.StoredName = folder && !stored.empty() && stored.back() != '/' ? stored + "/" : stored;
  request.IsFolder = folder;
  request.DosDateTime = DateAttribute() == daMaxFileDate ? NewestFileDate : entry.DosDateTime;
  request.Attributes = entry.Attributes;
  request.Mode = entry.Mode;
  request.Encryption = info.Encryption;
  request.HeadersEncrypted = info.HeadersEncrypted;
  return request;
}

bool TCompressClass::CompressEntry(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index) {
  TCompressFileInfo& info = list.GetFileInfo(index);
  // What a failure to read the file leaves in the archive (KeepOldVersion), for its report.
  oldCopyKept_ =
      in != nullptr && (info.Backup || info.Replaces >= 0 || !UnclaimedCopies(list, index).empty());
  struct Forget {
    bool& kept;
    ~Forget() { kept = false; }
  } forget{oldCopyKept_};
  const std::string path = list.Name(index);
  std::string stored = QueuedStoredName(list, index);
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
  const TEntrySettings settings = EntrySettings();
  TEntryHooks hooks;
  hooks.Cancel = CancelFlagPtr();
  hooks.BytesLeft = &ArchiveBytesLeft;
  if (OnProgress) hooks.Progress = [this](TStream32& s) { StreamProgress(s); };
  hooks.UiTurn = UiTurn;
  hooks.Pool = pool_;
  TEntryRequest request = EntryRequest(list, index, stored, entry);
  if (request.StoredName.empty()) return false;

  TEntryWriter writer(settings, hooks);
  TEntryResult result;
  TMovedSource moved;
  bool ok = false;
  if (folder) {
    TFileState state;
    if (TFileState::OfPath(path, state)) Stamp(request, state);
    writer.WriteFolder(out, request, result);
    ok = !GetCancel();
  } else {
    // The entry written ahead, if it is what this turn would write; else the file is read now.
    std::unique_ptr<TAheadResult> done;
    if (ahead_ != nullptr) done = ahead_->Take(index, [this] { GiveUiTurn(); });
    TAheadTurn turn = TAheadTurn::ReadNow;
    if (done && SameWork(done->Input, path, settings, request) && StillTheSource(*done, path))
      turn = CommitAhead(*done, out, path, stored, result, moved);
    if (done) ahead_->Recycle(std::move(done->Bytes));
    if (turn == TAheadTurn::Written)
      ok = true;
    else if (turn != TAheadTurn::Failed)
      ok = WriteSource(out, path, stored, writer, request, result, moved,
                       turn == TAheadTurn::ReadAgain ? 1 : 2);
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

// Opens the source and writes its entry, reading it at most `reads` times while it does not hold
// still (WriteSteadyFile). True when the entry was written.
bool TCompressClass::WriteSource(TStream32& out, const std::string& path, const std::string& stored,
                                 TEntryWriter& writer, TEntryRequest& request, TEntryResult& result,
                                 TMovedSource& moved, int reads) {
  TFileStream32 source(path, kModeReadShareAll);
  TFileState before;
  if (source.Handle() < 0) {
    SkipSource(path, TScanSkip::OpenFailed, std::strerror(source.LastError()), path);
    return false;
  }
  if (!TFileState::OfHandle(source.Handle(), before)) {
    SkipSource(path, TScanSkip::ReadFailed, std::strerror(errno), stored);
    return false;
  }
  // The run's own output, reached under another spelling: never its own entry.
  if (output_ != nullptr &&
      output_->IsOutputFile(static_cast<dev_t>(before.Device), static_cast<ino_t>(before.Inode)))
    return false;
  switch (WriteSteadyFile(writer, source, before, out, request, result, DateAttribute() != daMaxFileDate,
                          reads, [this](const TFileState& state) { ItemTotal = state.Size; })) {
    case TEntryOutcome::Written:
      moved = {path, before};
      return true;
    case TEntryOutcome::ReadFailed:
      SkipSource(path, TScanSkip::ReadFailed, ReadFailure(source), stored);
      return false;
    case TEntryOutcome::Changing:
      SkipSource(path, TScanSkip::Changing, kChangingText, stored);
      return false;
    case TEntryOutcome::Cancelled:
      return false;
    case TEntryOutcome::UnsupportedMethod:
      DoError(stored, stored, "", E_UNSUPPORTEDMETHOD);
      return false;
  }
  return false;
}

// What a worker needs to write pending entry index ahead of its turn: a queued file below the
// large-file threshold whose writing shares nothing with this thread.
std::optional<TAheadInput> TCompressClass::PredictAhead(TCompressHeaderObj& list, int index) {
  const TCompressFileInfo& info = list.GetFileInfo(index);
  if (info.Action != acCompress) return std::nullopt;
  const TEntryInfo entry = GetEntryInfo(list, index);
  // A file whose size read as 0 is written at its turn: what it holds is not known in size (and an
  // empty file is no work).
  if ((entry.Attributes & 0x10) != 0 || entry.Size == 0 || entry.Size >= kAheadLargeFile) return std::nullopt;
  TAheadInput input;
  input.Path = list.Name(index);
  input.Size = entry.Size;
  input.Settings = EntrySettings();
  input.StampFileDate = DateAttribute() != daMaxFileDate;
  const std::string keepBase = names_.BaseDir;  // the entry in hand's
  const std::string stored = QueuedStoredName(list, index);
  names_.BaseDir = keepBase;
  input.Request = EntryRequest(list, index, stored, entry);
  if (input.Request.StoredName.empty()) return std::nullopt;
  // A large file copied as it is gains nothing ahead: its turn would only copy its bytes a second
  // time (out of the worker's buffer), which costs more than the worker saved.
  if (entry.Size >= kAheadPlainCopy && TEntryWriter(input.Settings, {}).CopiesPlain(input.Request))
    return std::nullopt;
  return input;
}

// The work done ahead is what this turn would do: the same source, settings and entry.
bool TCompressClass::SameWork(const TAheadInput& ahead, const std::string& path,
                              const TEntrySettings& settings, const TEntryRequest& request) const {
  const TEntrySettings& s = ahead.Settings;
  const TEntryRequest& r = ahead.Request;
  return ahead.Path == path && ahead.StampFileDate == (DateAttribute() != daMaxFileDate) &&
         s.Method == settings.Method && s.DeflateType == settings.DeflateType &&
         s.StoreFilesOfType == settings.StoreFilesOfType && s.Password == settings.Password &&
         r.StoredName == request.StoredName && r.IsFolder == request.IsFolder &&
         r.DosDateTime == request.DosDateTime && r.Attributes == request.Attributes &&
         r.Mode == request.Mode && r.Encryption == request.Encryption &&
         r.HeadersEncrypted == request.HeadersEncrypted;
}

// The file is still the version the worker read (a handler may have changed or removed it since);
// otherwise the entry is written the ordinary way, from the file as it is now.
bool TCompressClass::StillTheSource(const TAheadResult& done, const std::string& path) const {
  TFileState now;
  return done.Open == TAheadResult::Opened && TFileState::OfPath(path, now) && now.SameVersion(done.Before);
}

// The entry written ahead takes its turn: the reports the writing made are raised now, in their
// order (a handler may cancel on any of them), then its bytes go to the end of the output. A file
// that a handler changed meanwhile is read again now, as a change while it was read would be.
TCompressClass::TAheadTurn TCompressClass::CommitAhead(TAheadResult& done, TStream32& out,
                                                       const std::string& path, const std::string& stored,
                                                       TEntryResult& result, TMovedSource& moved) {
  if (output_ != nullptr &&
      output_->IsOutputFile(static_cast<dev_t>(done.Before.Device), static_cast<ino_t>(done.Before.Inode)))
    return TAheadTurn::Failed;  // the run's own output under another spelling
  const int64_t startLeft = ArchiveBytesLeft;
  bool cancelled = GetCancel();
  for (const TAheadReport& report : done.Reports) {
    if (cancelled) break;
    ArchiveBytesLeft = startLeft - report.Consumed;
    switch (report.Kind) {
      case TAheadReport::Read:
        ItemTotal = report.Position;
        break;
      case TAheadReport::Progress:
        StreamProgress(report.Position);
        break;
      case TAheadReport::UiTurn:
        GiveUiTurn();
        break;
    }
    cancelled = GetCancel();
  }
  if (!cancelled) ArchiveBytesLeft = startLeft - done.Consumed;
  if (done.Failure) std::rethrow_exception(done.Failure);
  if (cancelled) return TAheadTurn::Failed;
  switch (done.Outcome) {
    case TEntryOutcome::Written:
      break;
    case TEntryOutcome::ReadFailed:
      SkipSource(path, TScanSkip::ReadFailed, "", stored);
      return TAheadTurn::Failed;
    case TEntryOutcome::Changing:
      SkipSource(path, TScanSkip::Changing, kChangingText, stored);
      return TAheadTurn::Failed;
    case TEntryOutcome::Cancelled:
      return TAheadTurn::Failed;
    case TEntryOutcome::UnsupportedMethod:
      DoError(stored, stored, "", E_UNSUPPORTEDMETHOD);
      return TAheadTurn::Failed;
  }
  if (!StillTheSource(done, path)) return TAheadTurn::ReadAgain;
  const int64_t at = out.Size();
  out.SetPosition(at);
  out.WriteBuffer(done.Bytes.data(), static_cast<int64_t>(done.Bytes.size()));
  result = std::move(done.Result);
  result.LocalOffset = at;
  result.Central.LocalOffset = static_cast<uint32_t>(at);
  moved = {path, done.Before};
  return TAheadTurn::Written;
}

}  // namespace plm
