// The program's manual: HTML pages in the folder "help" beside the program, one page per help
// context of a window, opened in the help window at the contents or at a window's page (F1).
#pragma once

#include <QString>

class QWidget;

// The folder of the manual (beside the program).
QString HelpFolder();
// The page of a help context; the contents page for an unknown one.
QString HelpPageOf(int context);
// Each opens above the window that asks (asker), which may be a modal dialog.
void ShowHelpContents(QWidget* asker = nullptr);
void ShowHelpContext(int context, QWidget* asker = nullptr);
// F1 in the window opens the page of its help context.
void InstallHelpKey(QWidget* window, int context);
