// A backup run: one backup set written into its ZIP archive through the writer, each step logged
// in colour, the outcome written into the set's status columns and its stored log.
//
// Entry points: alBackupExecute (the current set), alBackupAllExecute (every selected set, in the
// table's order, until Abort), RunSetById (the scheduler's and the tray's way in). Each runs inside
// the busy state; RunBackup is one run of the current set without it.
//
// A run never leaves its set "in progress": a set without files, a destination that cannot be made,
// an error the writer reports and an exception inside the run all end in status 1 with red lines
// in the log, and the previous archive stays as it was. A full backup writes a new archive, which
// replaces the old one only once it is complete. A file that cannot be read, and a source row that
// matches no file, is a red line and the run goes on with the others (the outcome is then a
// failure): the copy the previous archive holds of what it missed is kept in the new one, found by
// the source each entry records whatever the rows and the naming are now; where the run cannot say
// which entry holds it, the previous archive is kept aside, and a red line says so. Links to
// folders, links that lead nowhere and special files are left out with a gray line each. No run
// stores the set's own archives, however its sources reach them.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "ArchiveCipher.h"
#include "RunBase.h"
#include "base/plmConsts.h"
#include "base/plmDateTime.h"
#include "fs/plmFileScan.h"

namespace plm {
class TZip;
class TObject;
}  // namespace plm

class TBackupRun : public TRunBase {
 public:
  // Sets the writer up as the backup runs use it and attaches the event handlers below.
  TBackupRun(TdmodMain& dmodMain, plm::TZip& zipEngine, TRunLog& log, TRunState& state, IRunView& view);
  ~TBackupRun() override;

  TRunOutcome alBackupExecute();
  void alBackupAllExecute();
  // Runs the set with that ID (made the current set) when no other run is busy.
  TRunOutcome RunSetById(int setId);

  // One run of the current set.
  TRunOutcome RunBackup();
  bool EnsureDestinationFolder(const QString& folder);
  void StartBackup();
  // False (logged) when the set's password cannot be had.
  bool PrepareZipEngine(const QString& archiveName);
  void CompressArchive(int& count);
  void DeleteOldVersions(const QString& folder, const QString& name, int keep);
  TRunOutcome FinishBackup(int count);
  void WriteBackupResult(int count, bool failed);

  // The writer asks for a disk of a spanned archive: with the destination folder gone, 1040 and
  // cancel; otherwise the user is asked (DiskPrompts), and without an answer the run cancels.
  void ZipEngineInsertDisk(plm::TObject* sender, const std::string& volumeName, bool& cancel);
  // A disk of the old set an incremental run adds to (IDiskPrompts::kLastDisk: its last disk).
  void ZipEngineOldSetDisk(int disk, bool& cancel);
  // The disk in the drive holds an archive of the set's name: replaced only when the user says so;
  // otherwise the run ends cancelled and the disk stays as it was.
  void ZipEngineDiskSpanFileExists(const std::string& fileName, plm::TDateTime fileDate,
                                   plm::TOverwriteMode& overwriteMode);

  // The writer's temporary folder (TempFolder() unless set).
  QString TempFolderName;

 private:
  void AttachHandlers();
  void ProgressStep(uint8_t byFile, uint8_t byArchive);
  void ZipEngineError(const std::string& fileName, const std::string& extendedMsg, int code);
  void ZipEngineSkipSource(const std::string& path, plm::TScanSkip why, const std::string& detail);
  std::vector<std::string> SetArchives() const;
  bool SetAsideChangedCipher();
  // A name for the archive the run replaces, kept aside in its folder: the set's name with the
  // date and time, a new version name (BackupRunAside.cpp).
  QString AsideName() const;
  // What became of the previous archive of a full run that could not carry its entries.
  void ReportPreviousArchive();
  TCipherMatch TargetCipher();
  int EncryptionOfSet();
  bool OnDisketteDrive(const QString& path) const;
  // A full backup on a diskette drive: the previous archive on the disk in the drive is removed
  // once the user agreed; false (logged) when the user declined or it could not be removed.
  bool ReplaceOldPart();
  void WipePassword();

  plm::TZip& zip_;
  QString setName_;
  QString target_;  // the archive the run writes (completed name)
  QString password_;
  bool fullBackup_ = false;
  bool written_ = false;  // the archive of this run is in place
  int fileBar_ = 0;       // the progress bars as shown
  int runBar_ = 0;
  // Sources the writer left out: by design (links, special files), and for a failure to read one.
  int skipped_ = 0;
  bool sourceFailed_ = false;
};
