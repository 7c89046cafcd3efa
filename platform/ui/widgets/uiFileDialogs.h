// The file and folder pickers of the application, over Qt's dialogs.
//
// In-process test hook: SetNextFileName queues an answer; the next picker returns it at once
// without showing a dialog (an empty answer stands for Cancel).
#pragma once

#include <QString>

class QWidget;

namespace quorvel::ui {

// A file to write; `filter` in Qt's form ("Rich Text (*.rtf)"); `defaultSuffix` is added to a name
// typed without one. Empty when cancelled.
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& initialPath,
                        const QString& filter, const QString& defaultSuffix);
// An existing file to read. Empty when cancelled.
QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& initialDir,
                        const QString& filter);
// An existing folder. Empty when cancelled.
QString GetExistingFolder(QWidget* parent, const QString& caption, const QString& initialDir);

// Where a picker asked to start at `folder` opens: that folder, or the nearest folder above it that
// exists; the home folder for none (never the program's working folder). A relative path is taken
// from the home folder.
QString StartFolder(const QString& folder);

void SetNextFileName(const QString& answer);

}  // namespace quorvel::ui
