// What a run asks of the main window, in small interfaces, so that the runs work (and are tested)
// without a window: the window implements them over its widgets, tests over doubles.
#pragma once

#include <QDateTime>
#include <QString>

// The window's displays during a run.
class IRunView {
 public:
  virtual ~IRunView() = default;
  // Shows (or hides) the log pane; an error line shows it.
  virtual void ShowLogPanel(bool visible) = 0;
  // The two progress bars: the item in hand and the whole run, 0..100.
  virtual void SetProgress(int byFile, int byArchive) = 0;
  // The notification-area icon's hint.
  virtual void SetTrayHint(const QString& hint) = 0;
  // The first panel of the status bar.
  virtual void SetStatusText(const QString& text) = 0;
  // Lets the event loop run once, so that the window, Abort and the tray answer during a run.
  virtual void UiTurn() = 0;
};

// The questions a restore asks the user. Each returns False when the user cancelled.
class IRestoreDialogs {
 public:
  virtual ~IRestoreDialogs() = default;
  // The archive to restore ("Select the backup archieve to restore", filter "Zip Archieves|*.zip"),
  // starting in initialDir.
  virtual bool AskArchiveFile(const QString& initialDir, QString& archive) = 0;
  // The extract-to dialog: the folder (preset) and "Open folder after extracting" (preset ticked).
  virtual bool AskExtractFolder(QString& folder, bool& openAfter, const QString& archive) = 0;
  // The password prompt; on OK the typed text goes into password.
  virtual bool AskPassword(const QString& caption, const QString& prompt, QString& password) = 0;
};

// The desktop's handlers for files and folders.
class IDesktopShell {
 public:
  virtual ~IDesktopShell() = default;
  // Opens a file with the desktop's handler for its type.
  virtual void OpenFile(const QString& path) = 0;
  // Opens a folder in the desktop's file manager.
  virtual void ExploreFolder(const QString& path) = 0;
};

// The questions about removable disks and archive parts during a backup or a restore. Each returns
// False when the user cancelled, which ends the run as failed.
class IDiskPrompts {
 public:
  // The disk a restore asks for when it needs the last disk of a spanned archive.
  static constexpr int kLastDisk = 0;

  virtual ~IDiskPrompts() = default;
  // A backup spans the archive over disks: disk number `disk` is to go into the drive.
  virtual bool AskInsertDisk(const QString& archive, int disk) = 0;
  // The disk in the drive holds an archive of that name from an earlier backup, written at
  // fileDate: True replaces it.
  virtual bool AskReplaceDiskFile(const QString& archive, const QDateTime& fileDate) = 0;
  // An incremental backup adds to an archive already spanned over disks and reads the old set first:
  // the disk of that number (kLastDisk: the last one) is to go into the drive.
  virtual bool AskOldSetDisk(const QString& archive, int disk) = 0;
  // A restore reads a spanned archive: the disk of that number (kLastDisk: the last one) is to go
  // into the drive.
  virtual bool AskRestoreDisk(const QString& archive, int disk) = 0;
  // A restore reads a split archive and a part of it is missing: True once the user put it in place.
  virtual bool AskMissingPart(const QString& part) = 0;
};
