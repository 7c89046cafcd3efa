// The program's manual: HTML pages in the folder "help" beside the program, one page per help
// context of a window, opened in the help window at the contents or at a window's page (F1).
#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

// The pages that several windows open.
inline constexpr int kHelpMainWindow = 2;   // the main window, its options
inline constexpr int kHelpBackupSets = 13;  // backup sets and their editor
inline constexpr int kHelpRuns = 40;        // backing up, restoring and scheduling

// The folder of the manual (beside the program).
QString HelpFolder();
// The page of a help context; the contents page for an unknown one.
QString HelpPageOf(int context);
// The page of a quick tip (by its identifier in the preferences): its subject's.
int HelpContextOfTip(const QString& tipId);
// Each opens above the window that asks (asker), which may be a modal dialog.
void ShowHelpContents(QWidget* asker = nullptr);
void ShowHelpContext(int context, QWidget* asker = nullptr);
// F1 in the window opens the page of its help context.
void InstallHelpKey(QWidget* window, int context);
// F1 and the window's Help button (a button that the window's form gives no action) open the page.
void InstallHelp(QWidget* window, QAbstractButton* helpButton, int context);
