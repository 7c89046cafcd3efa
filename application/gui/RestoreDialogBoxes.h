// The questions of a restore as the main window asks them: the archive in a file dialog, the
// extract-to dialog and the password prompt, each through the window's hook when one is set (the
// program's start-up sets the program's dialogs; tests answer them), else a plain dialog.
#pragma once

#include <QString>
#include <functional>

#include "RunHost.h"

class QWidget;

class TRestoreDialogBoxes : public IRestoreDialogs {
 public:
  using TExtractHook = std::function<bool(QString& folder, bool& openAfter, const QString& archive)>;
  using TPasswordHook = std::function<bool(const QString& caption, const QString& prompt, QString& password)>;

  // The hooks are read at each question, so that they may be set after this is made.
  TRestoreDialogBoxes(QWidget* parent, const TExtractHook& extractHook, const TPasswordHook& passwordHook)
      : parent_(parent), extractHook_(extractHook), passwordHook_(passwordHook) {}

  bool AskArchiveFile(const QString& initialDir, QString& archive) override;
  bool AskExtractFolder(QString& folder, bool& openAfter, const QString& archive) override;
  bool AskPassword(const QString& caption, const QString& prompt, QString& password) override;

 private:
  QWidget* parent_;
  const TExtractHook& extractHook_;
  const TPasswordHook& passwordHook_;
};
