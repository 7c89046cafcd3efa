#include "uiFileDialogs.h"

#include <QFileDialog>
#include <deque>

namespace quorvel::ui {

namespace {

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

void SetNextFileName(const QString& answer) {
  NextNames().push_back(answer);
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& initialPath,
                        const QString& filter, const QString& defaultSuffix) {
  QString answer;
  if (TakeNext(answer)) return answer;
  QFileDialog dialog(parent, caption, initialPath, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& initialDir,
                        const QString& filter) {
  QString answer;
  if (TakeNext(answer)) return answer;
  return QFileDialog::getOpenFileName(parent, caption, initialDir, filter);
}

QString GetExistingFolder(QWidget* parent, const QString& caption, const QString& initialDir) {
  QString answer;
  if (TakeNext(answer)) return answer;
  return QFileDialog::getExistingDirectory(parent, caption, initialDir);
}

}  // namespace quorvel::ui
