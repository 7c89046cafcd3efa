// TCompressClass: the update run of the archive writer. One call of Compress
// is one run over one archive: the target is checked, the old archive's
// directory is read into the pending list, the files FileSpec names are
// collected and queued (new, changed, unchanged), the entries are written to a
// temporary output beside it, and the output replaces the archive only when the run
// succeeded, was not cancelled and wrote its central directory. Any failure
// leaves the old archive byte for byte as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/plmCallerBridge.h"
#include "base/plmWorkPool.h"
#include "format/plmCompressList.h"
#include "format/plmZipDirectory.h"
#include "fs/plmArchiveLock.h"
#include "fs/plmFileScan.h"
#include "fs/plmFileUtil.h"
#include "streams/plmStreamsBase.h"
#include "writer/plmEntrySources.h"
#include "writer/plmEntryWriter.h"
#include "writer/plmFileQueue.h"
#include "writer/plmRunOutput.h"
#include "writer/plmScanNotes.h"
#include "writer/plmSourceLines.h"
#include "writer/plmStoredNames.h"
#include "zipcommon/plmBase.h"

namespace plm {

class TFileStream32;
class TWriteAhead;

// A file is stored under a numbered name because its own name (Taken) is another source's: that
// name itself, a file of the name of one of its folders, or a folder ("name/") of its name.
using TOnNameTaken = std::function<void(TObject* Sender, const std::string& Path, const std::string& Taken,
                                        const std::string& StoredName)>;
struct TAheadInput;
struct TAheadResult;

// A source of a swMove run as its entry was written: deleted only while it is
// still that version (same file, size, modification and change time).
struct TMovedSource {
  std::string Path;
  TFileState State;  // the file's state when the read that made its entry began

  // The file at Path is still that version.
  bool Unchanged() const;
};

class TCompressClass : public TZipCommon {
 public:
  TCompressClass();
  ~TCompressClass() override;

  // The writer's rule: "/" separators, DefaultExt added to a name without
  // extension, no detection; clears the cancel flag.
  void SetArchiveFile(const std::string& value) override;

  // --- Properties of the writer.
  TSwitch Switch = swAdd;
  TDeflateType DeflateType = dtDeflateN;
  bool StoreEmptySubDirs = false;
  bool VerifyBeforeDelete = false;
  TRelativeDir RelativeDir = byItem;
  const std::string& DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const std::string& value);
  std::string DefaultDir;
  // The archive comment written after the end record.
  std::string MainComment;
  // Threads that write entries: the machine's cores by default. With more than one, queued files
  // are read and compressed ahead of their turn (plmWriteAhead.h); 1 writes one after another.
  // At most kMaxWriterThreads are used: each thread holds a codec's state (up to 8 MiB for bzip2),
  // and so the run's memory stays below 256 MiB on any machine.
  unsigned Threads = TWorkPool::DefaultThreads();
  static constexpr unsigned kMaxWriterThreads = 16;
  unsigned WriterThreads() const { return std::min(Threads, kMaxWriterThreads); }
  // The run writes a new archive in place of the one of its name: the old archive's entries are
  // not kept, and the old archive is replaced only once the new one is complete.
  bool FreshArchive = false;
  // With FreshArchive: the old archive's entry of a file the run could not read is carried into the
  // new archive as it is stored, so that a run that cannot read a file never takes its last copy.
  bool KeepLastCopies = false;
  // With FreshArchive: where the old archive goes when the run replaces it without carrying its
  // entries (its directory cannot be read, or KeepLastCopies is off) while a source could not be
  // read, since it may hold the only copy of that source. It is renamed so, never over anything
  // there, just before the new archive takes its place; when it cannot be, the run fails and the
  // old archive stays as it was. Empty: the old archive is replaced.
  std::string KeepUncarriedAs;
  // Files a run never stores, whatever its sources, besides its archive, its temporary files and
  // its lock (a backup set names its other archives here): each known by device and inode at the
  // start of the run, so that no spelling of a source (a link, another mount) takes it in.
  std::vector<std::string> OwnFiles;

  // --- Events of the writer.
  TOnCreateDirectory OnCreateDirectory;
  TOnNonWriteableArchive OnNonWriteableArchive;
  TOnRead OnRead;
  TOnDeleteFile OnDeleteFile;
  TOnReplaceFile OnReplaceFile;
  TOnRenameDupeFile OnRenameDupeFile;
  TOnScanFileEvent OnFileScanStatus;
  TOnRecurseDir OnRecurseDir;
  // A source left out of the run, with why: a link to a folder, a broken link or a loop of links,
  // a FIFO, socket or device (left out by design), or a file or folder that could not be read
  // (IsSkipFailure). The run goes on with the other files, and an entry the archive held for that
  // file stays. Without a handler the failures are reported through OnError (SkipErrorCode).
  TOnScanSkip OnSkipSource;
  // A source is stored under another name than its own (told once, when it gets that name).
  TOnNameTaken OnNameTaken;

  // Runs the update; returns the entries compressed (swDelete: deleted), 0
  // when cancelled or when nothing was to be done. The entries are written on the calling thread;
  // the rest of the run (the old archive's directory, the scan of the sources, the central
  // directory, the archive's replacement and flush to disk, the run's data freed) on a thread
  // beside it, while the calling thread raises every event of the run and gives the user
  // interface its turns (plmCompressBeside.cpp).
  virtual int Compress();

  // --- Header-list editing of an existing archive, offered to a host (an
  // update run never uses it). The base class knows no archive format: each
  // editing operation reports E_INVALIDARCTYPE and does nothing.
  // Reads the archive's directory; the number of entries, 0 when it cannot.
  virtual int OpenHeaderList();
  // The list or the archive comment (MainComment) changed since it was opened.
  virtual bool HeaderListModified() const { return false; }
  // The name and comment of entry index; empty for an index outside the list.
  virtual void GetHeaderItem(int index, std::string& name, int& commentLength, std::string& comment);
  // Replaces the comment of entry index (nothing for an index outside the list).
  virtual void SetHeaderItemData(int index, const std::string& comment);
  // Writes the changes when write is set and something changed, then forgets
  // the list. False when the changes could not be written (the archive then
  // stays as it was).
  virtual bool CloseHeaderList(bool write);

  // --- Run state, readable after a run.
  int CountCompressed = 0;
  int CountDeleted = 0;
  bool ArchiveIsNew = true;
  // A fresh run found an old archive whose directory could not be read: it carried nothing of it.
  bool OldDirectoryUnread = false;
  // A fresh run could not say which entries of the old archive hold the copies of what it could not
  // read (their sources are not known: another tool rewrote them without our records, or the rows or
  // the naming changed in the same run): the old archive may hold the only copy of a file.
  bool CopiesUnsure = false;
  // The old archive was kept under KeepUncarriedAs.
  bool OldArchiveKept = false;
  uint32_t NewestFileDate = 0;
  const std::string& BaseDir() const { return names_.BaseDir; }

 protected:
  // The run itself, beside the calling thread.
  int CompressHere();
  // Puts every event of the writer through the run's bridge (each subclass adds its own).
  virtual void BridgeEvents(TBridgedEvents& events);
  bool PrepareCompress();
  void UpdateArchive(TCompressHeaderObj& list);
  // The phases of UpdateArchive.
  bool OpenOldForRun(std::unique_ptr<TStream32>& in);
  bool OpenRunOutput(TRunOutput& output);
  bool ReadOldEntries(TStream32& in, TStream32& out, TCompressHeaderObj& list);
  void FinishArchive(TRunOutput& output, TCompressHeaderObj& list);
  bool CheckArchivePlace();
  bool CheckArchiveWritable();
  bool IsSupportedMethod(TCompressMethod method) const override;
  void ReadArchive();
  bool HoldBackOldEntries(TStream32& in, TCompressHeaderObj& list);
  void DeleteMovedSources(TCompressHeaderObj& list);
  void CheckDiskSpace(int64_t outputSize, bool renamed);
  // The old archive of a fresh run that could not carry it, kept under KeepUncarriedAs when a
  // source failed (plmKeepUncarried.cpp): false (reported) when it could not be; PutBackUncarried
  // gives it its name again when the new archive did not take its place.
  bool KeepUncarried();
  void PutBackUncarried();
  void ReportDiskFull(int systemError);
  bool LockArchive(TArchiveLock& lock);

  // Collection (plmCollect.cpp). The scan first notes what it met, in its order (TScanNotes); once
  // every old entry has been read back to its source against all of it, each file found claims its
  // name and is queued, and each source left out is reported, in the same order.
  void CollectFiles(TStream32* in, TStream32& out, TCompressHeaderObj& list);
  void SetUpQueue(TFileQueue& queue, TCompressHeaderObj& list, uint8_t* headerTemplate);
  void SetUpScan(TplmFileScan& scan, TScanNotes& notes, TEntrySources::TScanned& scanned);
  // A file or folder the scan found: left out, or noted to be queued.
  bool ScanFileFound(TScanNotes& notes, TEntrySources::TScanned& scanned, const std::string& folder,
                     const TFindData& data);
  // What was noted, now that the old entries are read back: files queued, left-out sources reported.
  void QueueNoted(TFileQueue& queue, TCompressHeaderObj& list, TScanNotes& notes);
  void QueueFound(TFileQueue& queue, TCompressHeaderObj& list, const TFoundFile& found, int baseLen);
  // The file's own old entry under a name it no longer has (the rows or the naming changed), which
  // its new entry replaces; -1 when there is none.
  int FormerEntry(const TCompressHeaderObj& list, uint64_t tag, const std::string& stored);
  void KnowOwnFiles();
  // What the run could not read, and what it keeps of it (plmLastCopies.cpp).
  bool NoteUnread(const TCompressHeaderObj& list, const std::string& path, TScanSkip why);
  std::set<int> ReplacedEntries(TCompressHeaderObj& list) const;
  // The old entries that stay when the queued file index cannot be read, besides the one it replaces:
  // its own, and those without a record that may be its copy.
  std::vector<int> UnclaimedCopies(const TCompressHeaderObj& list, int index) const;
  // Copies an old entry as it is stored (under a numbered form of its name when a file of this run was
  // given that name).
  void KeepOldEntry(TStream32& in, TStream32& out, TCompressHeaderObj& list, int index, uint64_t keeper);
  void CarryUnread(TCompressHeaderObj& list, const std::set<int>& replaced);
  void ReportUnmatchedLines(TCompressHeaderObj& list, const std::set<int>& replaced);
  // Drops the old entries whose place on disk a queued entry took (plmDisplaced.cpp).
  void DropDisplacedEntries(TCompressHeaderObj& list);
  // Tells OnSkipSource of a source left out; without a handler a failure goes to OnError with
  // reportedName as its file name.
  void SkipSource(const std::string& path, TScanSkip why, const std::string& detail,
                  const std::string& reportedName);

  // Entry writing (plmWriteEntries.cpp).
  void WriteEntries(TStream32* in, TStream32& out, TCompressHeaderObj& list);
  bool CompressEntry(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index);
  void KeepOldVersion(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index);
  bool MayHaveOtherCopy(TCompressHeaderObj& list, int index);
  void Stamp(TEntryRequest& request, const TFileState& state) const;
  bool WriteSource(TStream32& out, const std::string& path, const std::string& stored, TEntryWriter& writer,
                   TEntryRequest& request, TEntryResult& result, TMovedSource& moved, int reads);
  TEntrySettings EntrySettings() const;
  std::string QueuedStoredName(TCompressHeaderObj& list, int index);
  TEntryRequest EntryRequest(TCompressHeaderObj& list, int index, const std::string& stored,
                             const TEntryInfo& entry) const;
  // Writing ahead on worker threads (plmWriteAhead.h).
  std::optional<TAheadInput> PredictAhead(TCompressHeaderObj& list, int index);
  bool SameWork(const TAheadInput& ahead, const std::string& path, const TEntrySettings& settings,
                const TEntryRequest& request) const;
  bool StillTheSource(const TAheadResult& done, const std::string& path) const;
  // How an entry written ahead took its turn.
  enum class TAheadTurn { Written, Failed, ReadAgain, ReadNow };
  TAheadTurn CommitAhead(TAheadResult& done, TStream32& out, const std::string& path,
                         const std::string& stored, TEntryResult& result, TMovedSource& moved);

  // The old archive of an update opened for reading; null when it cannot be (reported).
  virtual std::unique_ptr<TStream32> OpenOldArchive();

  // The ZIP format's part (plmZip.cpp).
  virtual TEntryInfo GetEntryInfo(TCompressHeaderObj& list, int index) = 0;
  virtual void SetEntryInfo(std::vector<uint8_t>& block, const TEntryInfo& info) = 0;
  // Reads the old archive's directory; false (reported) when the file is not
  // a ZIP archive or its directory is damaged.
  virtual bool ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) = 0;
  // Writes the central directory and end record to out; true when the archive went to removable
  // disks instead (out is then discarded, never put in place).
  virtual bool WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) = 0;
  virtual void WriteEmptyEnding(TStream32& out) = 0;

  TStoredNameRules names_;
  TSourceLines lines_;               // which source lines took in a file
  TEntrySources sources_;            // which source made each entry of the old archive
  std::vector<std::string> unread_;  // the files and folders the scan could not read (real paths)
  std::set<int> formerTaken_;        // old entries a file of this run replaces under its new name
  std::vector<char> claimedOld_;     // old entries a file of this run found as its own, under its name
  std::set<int> takenOld_;           // old entries of other files whose name a file of this run took
  std::set<int> besideOld_;          // old entries kept beside a file of this run that took their name
  // Each file once under each name (only a file several rows take can come twice).
  std::set<std::pair<uint64_t, std::string>> queuedNames_;
  const TEntrySources::TScanned* scanned_ = nullptr;  // what the scan saw, while the files are queued
  std::set<int> replaced_;                            // the old entries that files queued in this run replace
  std::vector<TMovedSource> moveList_;
  TCopiedRanges copied_;                   // the old archive's bytes the run's copies took
  TRunOutput* output_ = nullptr;           // the run's output while it is written, never its own source
  TWriteAhead* ahead_ = nullptr;           // the entries written ahead while WriteEntries runs
  TWorkPool* pool_ = nullptr;              // the run's threads while WriteEntries runs, when it has several
  std::shared_ptr<TCallerBridge> bridge_;  // the run's calling thread while Compress runs
  // The archive's real file (links resolved): what the run locks and replaces.
  std::string target_;
  // Where the run builds its new archive: the archive's folder, or the temporary folder for a set
  // on removable disks.
  std::string outputFolder_;
  // The archive and its lock file: never sources of their own run, however they are spelled.
  uint64_t archiveDev_ = 0, archiveIno_ = 0;
  uint64_t lockDev_ = 0, lockIno_ = 0;
  std::set<std::pair<uint64_t, uint64_t>> ownIds_;  // OwnFiles and the archive, by device and inode
  bool filesQueued_ = false;
  bool oldOnDisks_ = false;    // the old archive is a set spread over diskettes
  bool sourceFailed_ = false;  // a source of the run could not be read (SkipSource)
  // A fresh archive over an old one (a ZIP archive, or it is not replaced), whose entries are held
  // back as the last copies of the files this run cannot read (KeepLastCopies).
  bool carryOld_ = false;
  // The file in hand has an entry in the old archive that stays if the file cannot be written.
  bool oldCopyKept_ = false;
  int entryNumber_ = 0;
  std::string renameText_;  // OnRenameDupeFile's answer, kept between runs
  int64_t sfxStub_ = 0;     // bytes of a self-extractor's program in front of the old archive

 private:
  std::string defaultExt_ = ".zip";
};

}  // namespace plm
