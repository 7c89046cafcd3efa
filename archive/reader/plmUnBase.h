// TDecompressClass and TUnBase: the format-independent half of the archive reader.
//
// One call of Extract is one run over one archive: the archive is opened, OnActivate raised, the
// extraction folder settled and its write access checked, and the format's walk (TUnZip) calls the
// operations below for every selected entry: CheckOverwrite (OnBegin, OnRenameFile, the overwrite
// rules, counting), GetEntryPassword (Password, Passwords, OnGetPassword, PasswordAttempts), the
// output (OpenOutputFile, CommitOutput) and the verdict (ReportVerdict: OnEnd). The run ends
// with OnElapsedTime and OnDeactivate and returns the entries extracted.
//
// Output is safe by construction (fs/plmSafeOutput.h): every file is written below the extraction
// folder through directory descriptors opened without following links, to a temporary name that
// becomes the file only after its check passed. An entry that could not be opened, read,
// deciphered, written or checked is never counted and ends with OnEnd False and one OnError report
// of its cause (E_CRCERROR for data that failed its check).
// Passwords never appear in a report; Password and Passwords are wiped when Extract returns.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/plmRecordsExtra.h"
#include "fs/plmSafeOutput.h"
#include "zipcommon/plmBase.h"

namespace plm {

// Where the current entry goes: a folder reached from a base folder by the parts, and a name in it.
struct TOutputTarget {
  std::string BaseDir;               // the extraction folder, or a folder a handler named
  std::vector<std::string> Folders;  // below BaseDir, each opened without following links
  std::string Name;                  // the file's name (empty for a folder entry)
};

class TDecompressClass : public TZipCommon {
 public:
  TDecompressClass();
  ~TDecompressClass() override;

  // Runs one extraction; returns the entries extracted (0 when the archive cannot be opened).
  int Extract();

  // --- Properties of the reader.
  bool CreateStoredDirs() const { return FCreateStoredDirs; }
  void SetCreateStoredDirs(bool value) { FCreateStoredDirs = value; }
  bool RestoreFileAttr() const { return FRestoreFileAttr; }
  void SetRestoreFileAttr(bool value) { FRestoreFileAttr = value; }

  // --- Events of the reader.
  TUnBase_OnFileExists OnFileExists;
  TOnGetPassword OnGetPassword;

  // Selection of one entry by FileSpec-like masks (a mask without folder matches the name part of
  // entries in any folder when recurse is set) and an exclusion list (OnExcludeFile when it
  // excludes). A mask line without "." gets one appended in the list.
  bool IsSelected(const std::string& name, std::vector<std::string>& spec, bool recurse,
                  const std::vector<std::string>& exclude);
  // The simpler selection: name against each spec line, then the exclusion list.
  bool MatchesFileSpec(const std::string& name, const std::vector<std::string>& spec,
                       const std::vector<std::string>& exclude);

  // Reader rule: CurrentFile := the output path of the entry under ExtractDir, and the output target
  // with it. A name that could land outside ExtractDir is refused with E_INVALIDNAME.
  bool SetFileName(const std::string& name) override;

 protected:
  // --- The format's part.
  virtual void ExtractArchive(TStream32& archive) = 0;
  // Whether password opens the current entry's encryption (its header read by ReadEncryptionHeader).
  virtual bool CheckEntryPassword(const std::string& password) = 0;

  bool OpenArchive(std::unique_ptr<TStream32>& stream);
  int RunExtract(TStream32& archive);
  void ResetExtractState();

  // Raises OnBegin (and OnRenameFile), applies the overwrite rules and counts a file entry.
  bool CheckOverwrite(bool isFolder);
  // Finds a password for the current entry (CheckEntryPassword decides): Password, then the lines of
  // Passwords, then OnGetPassword up to PasswordAttempts times. BeginPasswordSearch starts the search
  // for an entry; after RefusePassword (the password found opened the entry's cipher, but its data
  // failed the check: a password that passes the cipher's quick check by chance) the next call goes
  // on with the candidates left. False: none was found (reported).
  void BeginPasswordSearch();
  bool GetEntryPassword();
  // Reports the password found last as wrong (E_INVALIDPASSWORD) and leaves it out of this entry's search.
  void RefusePassword();
  // Opens the temporary output of the current file entry (folders created on the way); reports
  // E_OPEN (and E_INVALIDNAME for a link in the way) when it cannot.
  std::unique_ptr<TSafeOutputFile> OpenOutputFile();
  // Gives the file its mode and times and puts it in place; reports and returns false when it cannot.
  // The entry's own date is its precise times when it has them, else its DOS date and time (local
  // time); DateAttribute may choose another.
  bool CommitOutput(TSafeOutputFile& out, uint32_t externalAttr, uint16_t versionMadeBy, uint32_t dosDateTime,
                    const std::optional<TFileTimes>& times);
  // The modification and access times a file or folder gets (UTIME_NOW for an access time it
  // does not carry).
  void OutputTimes(uint32_t dosDateTime, const std::optional<TFileTimes>& times, struct timespec out[2]);
  // Creates the current folder entry's folder (CreateStoredDirs); false when it cannot.
  bool CreateEntryFolder();
  // Keeps the current folder entry's times (and its mode, when the entry carries a Unix one) for the
  // end of the run, when the folder's contents are in place; ApplyFolderTimes gives them to the
  // folders that exist then, the deepest first.
  void RememberFolderTimes(uint32_t dosDateTime, const std::optional<TFileTimes>& times,
                           uint32_t externalAttr, uint16_t versionMadeBy);
  void ApplyFolderTimes();
  // Ends an entry: OnEnd with the verdict; a failure takes the entry's count back when it was
  // counted, and reports E_CRCERROR when the entry's data failed its check (other causes were reported
  // where they arose).
  void ReportVerdict(bool pass, bool counted, bool checkFailed);
  // An entry not written: the progress moves on by its size.
  void SkipEntryData(int64_t unpackedSize);
  // Reports an output that failed for errno error: a full target (E_DISKFULL; out of room or out of
  // inodes) ends the run after the current entry, once, and the files restored so far stay; any
  // other failure is E_WRITE.
  void ReportWriteFailure(int error);
  // The extraction folder's file system has no room or no inode left when the run starts: said
  // as a full target, before anything is restored.
  void ReportFolderFull(const std::string& dir) override;
  // Set while work done ahead of its turn holds room in the target: frees that room, and says
  // whether it freed any.
  std::function<bool()> MakeRoomInTarget;
  // Whether what failed for errno error (a write, a file or a folder made) may be tried again: the
  // target was full, and the work ahead's room was freed.
  bool RoomMade(int error) const;

  // The mode a file gets from its entry (EntryPermissions of format/plmEntryAttrs.h).
  mode_t EntryMode(uint32_t externalAttr, uint16_t versionMadeBy) const;

  // Per-run and per-entry state.
  bool EntryEncrypted = false;
  bool EntrySkipped = false;
  bool BackslashSeparates = true;  // the current entry's name uses "\" as a folder separator
  bool TargetFull = false;         // the target has no room left: the run ends
  TOutputTarget Target;
  TOutputDir RootDir;  // the extraction folder, opened for the run
  int64_t TotalPacked = 0;
  int64_t TotalUnpacked = 0;

 private:
  bool ApplyHandlerName(const std::string& answer);
  // Reports a folder of the current entry that could not be opened or made, by why it could not
  // (errno error for a refusal of the system).
  void ReportFolderFailure(TOutputError why, int code, int error);
  // The current entry's folder, opened (made with its parents when missing), or not open (why and
  // error say why). A target that is full is given the room of the work ahead first.
  TOutputDir OpenTargetFolder(TOutputError& why, int& error);
  // DosDateTimeToUnix with the moment of each hour remembered.
  time_t UnixTimeOf(uint32_t dosDateTime);
  bool AskFileExists();
  void WipePasswords();

  // The output paths of the files this run restored, kept as a filter of fixed size (set bits of
  // their hashes): a path it has not seen was surely not restored yet. A file at a path it may have
  // seen that changed since the run began is taken for a file of this run.
  bool MaybeRestored(const std::string& path) const;
  void MarkRestored(const std::string& path);
  std::vector<uint64_t> restoredPaths_;
  struct timespec runStart_ {};
  bool replacesEarlier_ = false;  // the current file entry's output replaces a file of this run
  // The folder of the last file opened: entries of one folder follow each other.
  std::string cachedBase_;
  std::vector<std::string> cachedFolders_;
  TOutputDir cachedDir_;
  std::unordered_map<uint32_t, time_t> hourMoments_;
  struct TFolderStamp {
    std::vector<std::string> Folders;  // below the extraction folder
    struct timespec Times[2];
    std::optional<mode_t> Mode;
  };
  std::vector<TFolderStamp> folderStamps_;
  // Where the current entry's password search stands.
  struct TPasswordSearch {
    enum { Current, List, Questions } Stage = Current;
    size_t NextLine = 0;               // the next line of Passwords to try
    int Asked = 0;                     // questions asked
    bool TypedInserted = false;        // the password found was typed and put in front of Passwords
    std::vector<std::string> Refused;  // passwords whose data failed the check (wiped)
  } search_;
  bool FCreateStoredDirs = false;
  bool FRestoreFileAttr = true;
};

// Publishes RecurseDirs and OnExcludeFile (both in the common base); adds no code.
class TUnBase : public TDecompressClass {};

}  // namespace plm
