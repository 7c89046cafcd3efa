/*
 * Backs the password prompt: the caller sets the prompt text, runs the dialog and reads the typed
 * password; OK and Cancel give the program's result codes.
 */
#include "UdlgGetPassword.h"

#include "uiMessageBox.h"
#include "ui_UdlgGetPassword.h"

TdlgGetPassword::TdlgGetPassword(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TdlgGetPassword>()) {
  ui_->setupUi(this);
  // This prompt has no help page, so its Help button is hidden.
  ui_->btnHelp->hide();
  connect(ui_->btnOK, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrOk); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrCancel); });
}

TdlgGetPassword::~TdlgGetPassword() = default;

void TdlgGetPassword::SetPrompt(const QString& prompt) {
  ui_->lblPrompt->setText(prompt);
}
QString TdlgGetPassword::Password() const {
  return ui_->edtPassword->text();
}

void TdlgGetPassword::done(int result) {
  // Any Rejected close, such as Escape, is reported as Cancel.
  QDialog::done(result == QDialog::Rejected ? int(quorvel::ui::mrCancel) : result);
}
