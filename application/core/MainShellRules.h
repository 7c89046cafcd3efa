// The main window's decisions that need no window: how the program starts (shown or hidden in the
// notification area), what Exit Completely and closing the window do, and the texts they show.
#pragma once

#include <QString>
#include <QStringList>

// Whether the program starts hidden in the notification area: some argument of the command line
// (the program's own path included) is "silent" in any letter case, or the preference
// Options/StartInBackground is set.
bool StartHidden(const QStringList& arguments, bool startInBackground);

// The question of Exit Completely and of closing the visible window while sets are scheduled;
// singular for one set, plural for more.
QString ScheduledExitText(int scheduledSets);

// What Exit Completely does.
enum class TExitStep {
  ExitNow,       // ExitProgram at once
  AskScheduled,  // AskScheduledExit with ScheduledExitText
};
TExitStep DecideExit(bool hidden, int scheduledSets);

// What closing the window does (close box, system menu, Alt+F4).
enum class TCloseStep {
  AskBusy,       // the busy question; Yes hides the window, No keeps it open
  SaveAndClose,  // SaveWindowState, close allowed
  AskScheduled,  // the Exit Completely question
};
TCloseStep DecideClose(bool busy, bool hidden, int scheduledSets);

// The answers of the scheduled-exit question (modal results).
enum TScheduledExitAnswer : int { seRunInBackground = 6, seExitAnyway = 7, seCancel = 2 };

inline constexpr const char* kBusyCloseText =
    "Cannot close. Program is in the middle of a backup/restore operation. Do you want to run "
    "Quorvel in the background instead ?";
inline constexpr const char* kDeleteSetText = "Are you sure you want to delete this backup set";
inline constexpr const char* kDuplicateSetText = "Make a duplicate of the backup set : %1 ?";
inline constexpr const char* kClearLogText = "Clear Log Content ?";
// The quick tip of the first activation with no set.
inline constexpr const char* kCreateSetTipCaption = "Create A New Backup Set";
inline constexpr const char* kCreateSetTipText =
    "To start, you need to create a backup set. A backup set contains details of the files and folders you "
    "want to backup and where you want to backup to. Do you want to create a backup set now ?";
inline constexpr const char* kPlugInText =
    "If you intend to backup to an external hard disk or USB memory stick, you should plug it in "
    "now. Continue ?";

// Hints of the notification-area icon, each with the application's title.
QString TrayStandbyHint(const QString& title);
QString TrayBusyHint(const QString& title);
QString TrayErrorHint(const QString& title);
QString BalloonTitle(const QString& title);
QString BalloonText(const QString& title);
