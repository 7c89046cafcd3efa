/*
 * Answers a restore's three questions. The archive comes from an open-file dialog. The extract
 * folder and the password come from the hooks when set, otherwise from a folder dialog and a
 * masked input dialog. Each returns false when the user cancels.
 */
#include "RestoreDialogBoxes.h"

#include <QInputDialog>
#include <QLineEdit>

#include "uiFileDialogs.h"

bool TRestoreDialogBoxes::AskArchiveFile(const QString& initialDir, QString& archive) {
  archive = quorvel::ui::GetOpenFileName(parent_, QStringLiteral("Select the backup archieve to restore"),
                                         initialDir, QStringLiteral("Zip Archieves (*.zip)"));
  // An empty file name counts as cancelled; archive is overwritten either way.
  return !archive.isEmpty();
}

bool TRestoreDialogBoxes::AskExtractFolder(QString& folder, bool& openAfter, const QString& archive) {
  // The hook's answer is returned as it is; the plain dialog below never touches openAfter.
  if (extractHook_) return extractHook_(folder, openAfter, archive);
  const QString chosen = quorvel::ui::GetExistingFolder(parent_, QStringLiteral("Extract To"), folder);
  if (chosen.isEmpty()) return false;
  folder = chosen;
  return true;
}

bool TRestoreDialogBoxes::AskPassword(const QString& caption, const QString& prompt, QString& password) {
  if (passwordHook_) return passwordHook_(caption, prompt, password);
  bool ok = false;
  const QString typed = QInputDialog::getText(parent_, caption, prompt, QLineEdit::Password, QString(), &ok);
  // The password is replaced only on OK, so an empty entry confirmed with OK still counts as an
  // answer.
  if (ok) password = typed;
  return ok;
}
