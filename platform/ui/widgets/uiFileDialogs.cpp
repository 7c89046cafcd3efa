/*
 * Wraps Qt's file and folder dialogs behind a queue of ready answers. Each picker first takes the
 * oldest name queued by SetNextFileName and returns it without a dialog. Only with the queue empty
 * does it show a dialog, starting in the folder StartFolder picks. Queued names are used in order,
 * one per picker call, whichever picker asks.
 */
#include "uiFileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <deque>

namespace quorvel::ui {

namespace {

// One queue, kept in a function-local static, shared by every picker.
std::deque<QString>& NextNames() {
  static std::deque<QString> names;
  return names;
}

bool TakeNext(QString& answer) {
  if (NextNames().empty()) return false;
  answer = NextNames().front();
  NextNames().pop_front();
  return true;
}

}  // namespace

QString StartFolder(const QString& folder) {
  const QDir home = QDir::home();
  if (folder.isEmpty()) return home.path();
  QString path = QDir::cleanPath(home.absoluteFilePath(folder));
  // Climbs toward the root. With only ~/Docs existing, "Docs/old/2020" opens at ~/Docs.
  while (!QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    // The root is its own parent, so a path with no existing folder above it falls back to home.
    if (parent == path) return home.path();
    path = parent;
  }
  return path;
}

void SetNextFileName(const QString& answer) {
  NextNames().push_back(answer);
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& initialPath,
                        const QString& filter, const QString& defaultSuffix) {
  QString answer;
  if (TakeNext(answer)) return answer;
  // Split into folder and name, so the folder can be moved to one that exists while the proposed
  // name is kept.
  const QFileInfo start(QDir::home().absoluteFilePath(initialPath));
  QFileDialog dialog(parent, caption, QDir(StartFolder(start.path())).filePath(start.fileName()), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  // Cancel, or no file chosen, gives an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& initialDir,
                        const QString& filter) {
  QString answer;
  if (TakeNext(answer)) return answer;
  return QFileDialog::getOpenFileName(parent, caption, StartFolder(initialDir), filter);
}

QString GetExistingFolder(QWidget* parent, const QString& caption, const QString& initialDir) {
  QString answer;
  if (TakeNext(answer)) return answer;
  return QFileDialog::getExistingDirectory(parent, caption, StartFolder(initialDir));
}

}  // namespace quorvel::ui
