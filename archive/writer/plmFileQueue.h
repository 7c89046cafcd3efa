// Deciding the fate of every file the scanner offers during an update run: a
// new entry, the new version of a changed entry, or nothing because its entry
// is unchanged and will be copied. The writer hands the queue its settings and
// its questions (OnReplaceFile, OnRenameDupeFile) as callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/plmConsts.h"
#include "format/plmCompressList.h"

namespace plm {

// A file or folder the scanner found.
struct TFoundFile {
  std::string Folder;  // with a trailing separator
  std::string Name;    // empty for a folder entry
  bool IsFolder = false;
  int64_t Size = 0;
  uint32_t DosDateTime = 0;  // last write as a local DOS date-time
  int64_t ModifiedNs = 0;    // last write in nanoseconds since the epoch
  uint32_t Attributes = 0;   // the attribute word as the scanner reports it
  uint32_t Mode = 0;         // st_mode as the scanner reports it
  uint64_t Tag = 0;          // the source tag of its real path (plmSourceLines.h); 0: of Path()

  // The full path: Folder + Name for a file, Folder for a folder entry.
  std::string Path() const;
};

// The unchanged rule: same 64-bit size, same modification time, and the found
// attribute word equal to the entry's kept attribute bits (FilterAttributes:
// read-only, hidden, system, volume, folder, archive, normal, encrypted; attributes are not
// compared when ignoreAttributes is set). The time is the entry's NTFS time
// (UTC, 100 ns) when it has one, so that neither an edit within the DOS
// time's 2 seconds nor a change of the clock's offset hides a change; else
// the DOS date-time.
bool IsUnchanged(const TFoundFile& found, const TEntryInfo& old, bool ignoreAttributes);
// The found file was written later than its entry, by the same times.
bool IsNewer(const TFoundFile& found, const TEntryInfo& old);

class TFileQueue {
 public:
  explicit TFileQueue(TCompressHeaderObj& list) : list_(list) {}

  // Settings of the run.
  TSwitch Switch = swAdd;
  bool ArchiveIsNew = true;
  // A new archive over an old one whose entries are held back: every file is queued, as the
  // replacement of the old entry of its name when there is one (kept if the file cannot be written).
  bool OldHeldBack = false;
  bool IgnoreAttributes = false;  // tar archives
  bool EncryptHeaders = false;
  TEncryptionMethod EncryptionMethod = emNone;
  uint16_t HeaderSize = 46;
  const uint8_t* HeaderTemplate = nullptr;  // the writer's header buffer, copied for each queued file

  // Hooks into the writer.
  std::function<TEntryInfo(int index)> GetEntryInfo;
  std::function<void(std::vector<uint8_t>& block, const TEntryInfo& info)> SetEntryInfo;
  // Asks whether a changed file replaces its entry (OnReplaceFile, or E_REQUIREDEVENT
  // without a handler). storedName is the entry's name.
  std::function<bool(const std::string& storedName, const TFoundFile& found, const TEntryInfo& old,
                     uint32_t oldAttr)>
      ReplaceFile;
  // OnRenameDupeFile: (old name, var new name, var rename); empty when unassigned.
  std::function<void(const std::string& name, std::string& newName, bool& rename)> RenameDupeFile;

  // Results of the run.
  bool FilesQueued = false;
  uint32_t NewestFileDate = 0;
  std::string NewFileName;  // kept between questions and runs

  // Queues one found file whose stored name is storedName; baseLen is the
  // length of the base folder of its FileSpec group. previous: the file's old entry under the name
  // it had, when it is stored under another one now (its name clashed with another source's, or the
  // rows or the naming changed); the new entry replaces it. -1 when there is none. own: the old entry
  // of storedName, if there is one, is this file's (or records no source); otherwise it is another
  // file's, which no row of the run takes, and this file's new entry replaces it. beside: the old entry
  // of storedName stays beside the new one (the writer keeps it under another name); nothing replaces it.
  void QueueFile(const TFoundFile& found, const std::string& storedName, int baseLen, int previous = -1,
                 bool own = true, bool beside = false);

 private:
  void Append(const TFoundFile& found, int baseLen, int replaces);
  bool AskRenameDupe(int index, std::string& name);
  TCompressHeaderObj& list_;
};

}  // namespace plm
