/*
 * Backs the extract-to dialog of a restore. The caller fills the archive label, the destination
 * folder and the open-afterwards box, runs the dialog modally, and reads the fields back
 * afterwards. Change opens a folder browser on the typed folder. OK and Cancel end the dialog with
 * the program's own result codes, and done turns every other close into Cancel.
 */
#include "UdlgGetFolder.h"

#include "BrowseForFolder.h"
#include "HelpContexts.h"
#include "uiMessageBox.h"
#include "ui_UdlgGetFolder.h"

TdlgGetFolder::TdlgGetFolder(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TdlgGetFolder>()) {
  ui_->setupUi(this);
  connect(ui_->btnChange, &QPushButton::clicked, this, &TdlgGetFolder::btnChangeClick);
  connect(ui_->btnOK, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrOk); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrCancel); });
  InstallHelp(this, ui_->btnHelp, kHelpRuns);
}

TdlgGetFolder::~TdlgGetFolder() = default;

void TdlgGetFolder::SetSource(const QString& archive) {
  ui_->lblSource->setText(archive);
}
QString TdlgGetFolder::Source() const {
  return ui_->lblSource->text();
}
void TdlgGetFolder::SetFolder(const QString& folder) {
  ui_->edtFolder->setText(folder);
}
QString TdlgGetFolder::Folder() const {
  return ui_->edtFolder->text();
}
bool TdlgGetFolder::OpenFolder() const {
  return ui_->cbxOpenFolder->isChecked();
}
void TdlgGetFolder::SetOpenFolder(bool open) {
  ui_->cbxOpenFolder->setChecked(open);
}

void TdlgGetFolder::btnChangeClick() {
  QString folder = ui_->edtFolder->text();
  // BrowseForFolder works on the local copy, and the field is rewritten only when it returns true,
  // so a cancelled browse keeps whatever the user had typed.
  if (BrowseForFolder(folder, this)) ui_->edtFolder->setText(folder);
}

void TdlgGetFolder::done(int result) {
  // Escape and the title-bar close arrive as QDialog::Rejected, which becomes mrCancel; callers
  // therefore see only mrOk or mrCancel from the two buttons.
  QDialog::done(result == QDialog::Rejected ? int(quorvel::ui::mrCancel) : result);
}
