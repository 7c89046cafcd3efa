/*
 * Backs the update notice. The caller adds the announcement line by line. Each show retitles the
 * dialog, reloads the check-at-start box from the preferences and centres the dialog on its
 * screen. Every way of closing writes the box back.
 */
#include "UdlgLiveUpdate.h"

#include <QApplication>
#include <QScreen>

#include "HelpContexts.h"
#include "uiMessageBox.h"
#include "ui_UdlgLiveUpdate.h"

TdlgLiveUpdate::TdlgLiveUpdate(TPreferences& preferences, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TdlgLiveUpdate>()), preferences_(preferences) {
  ui_->setupUi(this);
  InstallHelpKey(this, kHelpContext);
  connect(ui_->btnUpdateNow, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrOk); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrCancel); });
}

TdlgLiveUpdate::~TdlgLiveUpdate() = default;

void TdlgLiveUpdate::AddMessageLine(const QString& line) {
  ui_->Memo->appendPlainText(line);
}

QString TdlgLiveUpdate::MessageText() const {
  return ui_->Memo->toPlainText();
}

void TdlgLiveUpdate::showEvent(QShowEvent* event) {
  setWindowTitle(QApplication::applicationDisplayName() + QStringLiteral(" Live Update"));
  // The box is reloaded on every show, so a reused dialog reflects the current preference rather
  // than the last answer.
  ui_->cbxAtStart->setChecked(preferences_.LiveUpdate());
  // Centred on the screen, not on the main window.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

void TdlgLiveUpdate::done(int result) {
  // The box is saved before the result is known, so it sticks on Cancel or Escape as well as on
  // Download Now.
  preferences_.SetLiveUpdate(ui_->cbxAtStart->isChecked());
  QDialog::done(result == QDialog::Rejected ? int(quorvel::ui::mrCancel) : result);
}
