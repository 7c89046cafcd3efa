/*
 * Backs the quick tips. A tip dialog carries an identifier that names both its help page and its
 * dismissal flag in the preferences. Closing the dialog in any way stores the do-not-remind box
 * under that identifier. ShowTipOnce checks the preferences first and then builds, fills and runs
 * a tip modally.
 */
#include "UdlgTipBase.h"

#include <QStyle>

#include "HelpContexts.h"
#include "uiMessageBox.h"
#include "ui_UdlgTipBase.h"

TdlgTipBase::TdlgTipBase(TPreferences& preferences, QString tipId, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TdlgTipBase>()),
      preferences_(preferences),
      tipId_(std::move(tipId)) {
  ui_->setupUi(this);
  // The information icon from the current style is drawn at 24×24 and pinned to the top of the
  // text row.
  ui_->imgTip->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
  ui_->layClient->setAlignment(ui_->imgTip, Qt::AlignTop);
  connect(ui_->btnOK, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrOk); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrCancel); });
  // The help page is chosen from the tip identifier, so each tip opens its own page.
  InstallHelp(this, ui_->btnHelp, HelpContextOfTip(tipId_));
}

TdlgTipBase::~TdlgTipBase() = default;

void TdlgTipBase::SetText(const QString& text) {
  ui_->lblText->setText(text);
}

void TdlgTipBase::ShowOnlyOneButton() {
  ui_->btnOK->hide();
  ui_->btnCancel->setText(QStringLiteral("OK"));
  ui_->btnCancel->setDefault(true);
}

void TdlgTipBase::done(int result) {
  // Every way of closing the tip keeps the state of its check box.
  preferences_.SetTipDismissed(tipId_, ui_->cbxNotRemind->isChecked());
  QDialog::done(result == QDialog::Rejected ? int(quorvel::ui::mrCancel) : result);
}

int ShowTipOnce(TPreferences& preferences, const QString& caption, const QString& text, const QString& tipId,
                bool showOK, QWidget* parent) {
  // When the tip is not wanted, no dialog is built at all and the caller gets the same Cancel
  // result that closing it would give.
  if (!preferences.TipWanted(tipId)) return quorvel::ui::mrCancel;
  TdlgTipBase tip(preferences, tipId, parent);
  // With showOK false, only the relabelled Cancel button remains, so this call can return only the
  // Cancel result.
  if (!showOK) tip.ShowOnlyOneButton();
  tip.setWindowTitle(caption);
  tip.SetText(text);
  return tip.exec();
}
