// A restore run: the current set's archive (found, or asked for) extracted into a folder the user
// confirms, through the reader, each step logged, the outcome written into the set's status
// columns and stored log like a backup's. The other road hands the archive to the desktop's
// handler for ZIP files.
//
// A restore is done only when entries were extracted and nothing was logged as an error: every
// error the reader reports (a failed check, a refused name, an entry it could not write, a wrong
// password that no later one made good) is a red line, with its cause, and makes the restore a
// failure. So are a folder that cannot be made and a folder the user may not write to.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "RunBase.h"

namespace plm {
class TUnZip;
}

class TRestoreRun : public TRunBase {
 public:
  TRestoreRun(TdmodMain& dmodMain, plm::TUnZip& unZipEngine, TRunLog& log, TRunState& state, IRunView& view,
              IRestoreDialogs& dialogs, IDesktopShell& shell);
  ~TRestoreRun() override;

  // "With Quorvel": locate, ask for the folder, restore. NotRun when the user gave up or the
  // folder could not be made.
  TRunOutcome alRestoreExecute();
  // "With My Default Unzip Program": the archive goes to the desktop's handler; nothing else.
  void alRestoreDefExecute();

  // The archive of the current set: its known name when the set has a destination folder and an
  // archive without date suffix that exists and no other archive of the set lies beside it, else the
  // one the user picks. False when none.
  bool LocateArchive(QString& archiveName);
  bool AskExtractFolder(QString& folder, bool& openAfter, const QString& archiveName);
  TRunOutcome RestoreArchive(const QString& archiveName, const QString& folder, bool openAfter);
  // The chosen folder could not be made: a failed restore that says so.
  TRunOutcome FolderNotCreated(const QString& folder);
  void StartRestore();
  TRunOutcome WriteRestoreResult(int count);

 private:
  void AttachHandlers();
  // The reader's questions for the disks of a spanned archive and the parts of a split one.
  void AttachDiskHandlers();
  bool HasSet();

  plm::TUnZip& unzip_;
  IRestoreDialogs& dialogs_;
  IDesktopShell& shell_;
  bool hasSet_ = false;  // a current set takes the outcome; without one the table is not touched
  QString setName_;
  // The refused passwords of the entry in hand, logged only when the entry fails.
  QList<QPair<int, QString>> heldErrors_;
  // The user cancelled the password prompt: the reader reports that as one more refused password.
  bool passwordGivenUp_ = false;
  bool noPermissionLogged_ = false;
};
