/*
 * Holds the program's folder and file pickers. Each picker first takes the oldest queued answer
 * from its own static queue and opens a Qt file dialog only when that queue is empty. Queued
 * answers leave a queue only by being taken. Dialogs are owned by the given widget or, failing
 * that, the active window.
 */
#include "BrowseForFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <deque>

#include "uiFileDialogs.h"

namespace {

std::deque<QString>& NextFolders() {
  static std::deque<QString> answers;
  return answers;
}

std::deque<QStringList>& NextFiles() {
  static std::deque<QStringList> answers;
  return answers;
}

QWidget* OwnerOf(QWidget* parent) {
  return parent ? parent : QApplication::activeWindow();
}

QString WithoutTrailingSlash(QString path) {
  // cleanPath already drops a trailing slash; the size check keeps the root "/" intact.
  path = QDir::cleanPath(path);
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

}  // namespace

void SetNextBrowseFolder(const QString& answer) {
  NextFolders().push_back(answer);
}
void SetNextFilesToAdd(const QStringList& answer) {
  NextFiles().push_back(answer);
}

bool BrowseForFolder(QString& folder, QWidget* parent) {
  QString chosen;
  if (!NextFolders().empty()) {
    chosen = NextFolders().front();
    NextFolders().pop_front();
  } else {
    chosen = QFileDialog::getExistingDirectory(OwnerOf(parent), QStringLiteral("Select the directory"),
                                               quorvel::ui::StartFolder(folder), QFileDialog::ShowDirsOnly);
  }
  // An empty answer, from a cancelled dialog or a queued empty string, returns false and leaves
  // folder as it was.
  if (chosen.isEmpty()) return false;
  folder = WithoutTrailingSlash(chosen);
  return true;
}

QStringList SelectFilesToAdd(const QString& initialFolder, QWidget* parent) {
  if (!NextFiles().empty()) {
    QStringList answer = NextFiles().front();
    NextFiles().pop_front();
    return answer;
  }
  QFileDialog dialog(OwnerOf(parent), QStringLiteral("Select file(s) to add ( Ctrl+Click or Shift+Click )"),
                     quorvel::ui::StartFolder(initialFolder));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setSizeGripEnabled(true);
  // A cancelled dialog yields an empty list.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}
