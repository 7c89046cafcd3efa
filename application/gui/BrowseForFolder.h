// The folder and file pickers of the backup-set editor and the extract-to folder dialog, over Qt's
// file dialog. Each picker is modal: every other window of the program waits while it is open.
//
// In-process test hooks: SetNextBrowseFolder and SetNextFilesToAdd queue an answer; the next picker
// returns it at once without showing a dialog (an empty answer stands for Cancel).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Asks for a folder ("Select the directory"), starting at `folder` when it is not empty. True with
// the chosen folder's path in `folder` (no trailing "/" except for the root) when the user confirms.
bool BrowseForFolder(QString& folder, QWidget* parent = nullptr);

// Asks for one or more existing files to add to a backup set, starting in `initialFolder`; the
// chosen files' full paths in the dialog's order, empty when cancelled.
QStringList SelectFilesToAdd(const QString& initialFolder, QWidget* parent = nullptr);

void SetNextBrowseFolder(const QString& answer);
void SetNextFilesToAdd(const QStringList& answer);
