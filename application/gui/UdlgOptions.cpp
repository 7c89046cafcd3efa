/*
 * Backs the options dialog. Every show loads both check boxes from the preferences; OK writes them
 * back, runs the caller's callback and ends with OK. Cancel writes nothing.
 */
#include "UdlgOptions.h"

#include "HelpContexts.h"
#include "uiMessageBox.h"
#include "ui_UdlgOptions.h"

TdlgOptions::TdlgOptions(TPreferences& preferences, std::function<void()> onSaved, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TdlgOptions>()),
      preferences_(preferences),
      onSaved_(std::move(onSaved)) {
  ui_->setupUi(this);
  connect(ui_->btnOK, &QPushButton::clicked, this, &TdlgOptions::btnOKClick);
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrCancel); });
  InstallHelp(this, ui_->btnHelp, kHelpMainWindow);
}

TdlgOptions::~TdlgOptions() = default;

void TdlgOptions::showEvent(QShowEvent* event) {
  // Reloading on each show discards any changes made in an earlier session that was cancelled.
  FormShow();
  QDialog::showEvent(event);
}

void TdlgOptions::FormShow() {
  ui_->cbxStartInBG->setChecked(preferences_.StartInBackground());
  ui_->cbxShowBallonTips->setChecked(preferences_.ShowBallonTips());
}

void TdlgOptions::btnOKClick() {
  preferences_.SetStartInBackground(ui_->cbxStartInBG->isChecked());
  preferences_.SetShowBallonTips(ui_->cbxShowBallonTips->isChecked());
  // The callback runs only after both values have been written, so the main window reads the new
  // balloon-tip setting.
  if (onSaved_) onSaved_();
  done(quorvel::ui::mrOk);
}
