// TCompressClass: the update run of the archive writer. One call of Compress
// is one run over one archive: the target is checked, the old archive's
// directory is read into the pending list, the files FileSpec names are
// collected and queued (new, changed, unchanged), the entries are written to a
// temporary output, and the output replaces the archive only when the run
// succeeded, was not cancelled and wrote its central directory. Any failure
// leaves the old archive byte for byte as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plmBase.h"
#include "plmCompressList.h"
#include "plmFileQueue.h"
#include "plmFileScan.h"
#include "plmStoredNames.h"
#include "plmStreamsBase.h"

namespace plm {

class TCompressClass : public TZipCommon {
public:
  TCompressClass();
  ~TCompressClass() override;

  // --- Properties the writer shares with the reader.
  // SHIM: these belong to the common base; they live here until it publishes
  // them, and move there then.
  const std::string& ArchiveFile() const { return archiveFile_; }
  // Stores the name ("/" separators); a name without extension gets
  // DefaultExt; clears the cancel flag.
  virtual void SetArchiveFile(const std::string& value);
  std::vector<std::string>& FileSpec() { return fileSpec_; }
  void SetFileSpec(const std::vector<std::string>& lines) { fileSpec_ = lines; }
  std::vector<std::string>& ExcludeSpec() { return excludeSpec_; }
  const std::string& Password() const { return password_; }
  // A password turns emNone into emZip_V2; an empty one selects emNone.
  void SetPassword(const std::string& value);
  TEncryptionMethod EncryptionMethod() const { return encryptionMethod_; }
  virtual void SetEncryptionMethod(TEncryptionMethod value) { encryptionMethod_ = value; }
  const std::string& TempDir() const { return tempDir_; }
  void SetTempDir(const std::string& value) { tempDir_ = value; }
  // The temporary folder: TempDir when it is a folder, else the system's.
  std::string GetTempDir() const;
  TCompressMethod CompressMethod() const { return compressMethod_; }
  // Accepts store, deflate and bzip2; other methods are ignored.
  void SetCompressMethod(TCompressMethod value);
  TStoredDirNames StoredDirNames = sdRelative;
  TplmFileAttributes Attributes{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted};
  TplmFileAttributes AttributesEx{fsReparsePoints};
  bool IncludeHiddenDirs = false;
  bool RecurseDirs = true;
  TDateAttribute DateAttribute = daFileDate;
  TDeleteOptions DeleteOptions = doAllowUndo;
  TStreamType StreamType = stFile;
  bool EncryptHeaders = false;

  // --- Properties of the writer.
  TSwitch Switch = swAdd;
  TDeflateType DeflateType = dtDeflateN;
  bool StoreEmptySubDirs = false;
  bool VerifyBeforeDelete = false;
  TRelativeDir RelativeDir = byItem;
  std::vector<std::string> StoreFilesOfType;  // extensions with their dot
  const std::string& DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const std::string& value);
  std::string DefaultDir;
  // The archive comment written after the end record.
  std::string MainComment;

  // --- Events of the writer.
  TOnCreateDirectory OnCreateDirectory;
  TOnNonWriteableArchive OnNonWriteableArchive;
  TOnRead OnRead;
  TOnDeleteFile OnDeleteFile;
  TOnReplaceFile OnReplaceFile;
  TOnRenameDupeFile OnRenameDupeFile;
  TOnScanFileEvent OnFileScanStatus;
  TOnRecurseDir OnRecurseDir;

  // Runs the update; returns the entries compressed (swDelete: deleted), 0
  // when cancelled or when nothing was to be done.
  virtual int Compress();

  // --- Run state, readable after a run.
  int CountCompressed = 0;
  int CountDeleted = 0;
  bool ArchiveIsNew = true;
  int64_t ArchiveSize = 0;
  uint32_t NewestFileDate = 0;
  const std::string& BaseDir() const { return names_.BaseDir; }

protected:
  bool PrepareCompress();
  void UpdateArchive(TCompressHeaderObj& list);
  bool CheckArchiveWritable();
  bool CheckWriteAccess(const std::string& dir);
  void ReadArchive();
  void DeleteMovedSources(TCompressHeaderObj& list);

  // Collection (plmCollect.cpp).
  void CollectFiles(TStream32* in, TStream32& out, TCompressHeaderObj& list);
  bool ScanFileFound(const std::string& folder, const TFindData& data, TCompressHeaderObj& list);

  // Entry writing (plmWriteEntries.cpp).
  void WriteEntries(TStream32* in, TStream32& out, TCompressHeaderObj& list);
  bool CompressEntry(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index);
  void KeepOldVersion(TStream32* in, TStream32& out, TCompressHeaderObj& list, int index);

  // The ZIP format's part (plmZip.cpp).
  virtual TEntryInfo GetEntryInfo(TCompressHeaderObj& list, int index) = 0;
  virtual void SetEntryInfo(std::vector<uint8_t>& block, const TEntryInfo& info) = 0;
  // Reads the old archive's directory; false (reported) when the file is not
  // a ZIP archive or its directory is damaged.
  virtual bool ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) = 0;
  virtual void WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) = 0;
  virtual void WriteEmptyEnding(TStream32& out) = 0;

  TStoredNameRules names_;
  std::vector<std::string> moveList_;
  std::string outputName_;  // the run's temporary output file, never its own source
  uint64_t archiveDev_ = 0, archiveIno_ = 0;
  bool filesQueued_ = false;
  int entryNumber_ = 0;
  std::string renameText_;  // OnRenameDupeFile's answer, kept between runs

private:
  std::string archiveFile_;
  std::vector<std::string> fileSpec_;
  std::vector<std::string> excludeSpec_;
  std::string password_;
  TEncryptionMethod encryptionMethod_ = emNone;
  std::string tempDir_;
  TCompressMethod compressMethod_ = cmDeflate;
  std::string defaultExt_ = ".zip";
};

}  // namespace plm
