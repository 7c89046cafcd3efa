// The codes and texts of a backup or restore run: the application's error codes written into the run
// log as "ERROR #%d : %s", the status texts written beside a set's StatusID, and the fixed lines of
// the log's header and result blocks.
#pragma once

// Application error codes of a run.
enum TRunCode : int {
  rcFolderNotAccessible = 1030,  // the destination folder's parent is missing, creating it failed, or its
                                 // name cannot be written
  rcFolderNotCreated = 1031,     // no destination folder, or creating it raised an error
  rcNoSourceFiles = 1032,        // the set has no file rows
  rcNoMedia = 1040,              // the writer asks for a disk and the destination folder is gone
  rcDriveError = 1050,           // drive not ready or write-protected
  rcNoPermission = 1070,         // the writer may not write to a folder
  rcAborted = 1080,              // a progress event arrived while the abort flag was set
  rcNoPassword = 1090,           // the set's archive password could not be read from the secret store
  rcCipherChanged = 1091,        // the archive of a changed password could not be kept aside
  rcRunException = 1099,         // an unexpected failure ended the run
};

// Texts of the codes; those with "%1" take the folder, the date and time or a reason.
inline constexpr const char* kTextFolderNotAccessible =
    "Folder does not exist or could not access folder at : %1 ";
inline constexpr const char* kTextNoDestination = "Destination backup folder not specified";
inline constexpr const char* kTextFolderNotCreated = "Could not create folder at : %1 ";
inline constexpr const char* kTextDestinationNotFound =
    "Destination folder not found: %1. Is the drive connected? If the folder was removed on purpose, create "
    "it again or choose another folder";
inline constexpr const char* kTextDestinationNotText =
    "The name of the destination folder is not valid UTF-8 text and cannot be used: %1. Rename the folder";
inline constexpr const char* kTextNoSourceFiles = "Source files and folder not specified";
inline constexpr const char* kTextNoMedia = "Could not access disc or media at : ";
inline constexpr const char* kTextDriveError = "Disk drive error ";
inline constexpr const char* kTextNoPermission =
    "Insufficient permission to disk. Ensure you have permissions to save to this disk/ folder or use "
    "another destination folder";
inline constexpr const char* kTextAborted = "Aborted by user : %1";
inline constexpr const char* kTextNoPassword = "The archive password of the backup set cannot be read : %1";
inline constexpr const char* kTextCipherChanged =
    "The password of the backup set changed, and its archive cannot be kept aside as %1 : %2";
inline constexpr const char* kTextRunException = "The run ended unexpectedly : %1";

// Status texts of a set (StatusID 1 to 3).
inline constexpr const char* kStatusBackupInProgress = "In Progress ...";
inline constexpr const char* kStatusBackupError = "ERROR : View Log for Details";
inline constexpr const char* kStatusBackupDone = "Done : Files Backed Up : %1";
inline constexpr const char* kStatusRestoreInProgress = "Restore In Progress ...";
inline constexpr const char* kStatusRestoreError = "RESTORE ERROR : View Log for Details";
inline constexpr const char* kStatusRestoreDone = "Done : Files Restored : %1";

// Texts of the status bar's first panel at the end of a run.
inline constexpr const char* kBarBackupFailed = "Backup Failed";
inline constexpr const char* kBarBackupComplete = "Backup Operation Complete";
inline constexpr const char* kBarRestoreFailed = "Restore Failed";
inline constexpr const char* kBarRestoreComplete = "Restore Operation Complete";

// The line that opens and closes a run's blocks.
inline constexpr const char* kAsterisks =
    "**************************************************************************";
static_assert(sizeof("**************************************************************************") == 75);
