#include "UdlgAreSchBackups.h"

#include <QTimer>
#include <cstdio>

#include "MainShellRules.h"
#include "uiMessageBox.h"
#include "ui_UdlgAreSchBackups.h"

TdlgAreSchBackups::TdlgAreSchBackups(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TdlgAreSchBackups>()) {
  ui_->setupUi(this);
  connect(ui_->btnExitAnyway, &QPushButton::clicked, this, [this] { done(seExitAnyway); });
  connect(ui_->btnRunInBackground, &QPushButton::clicked, this, [this] { done(seRunInBackground); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { done(seCancel); });
  // The close box and Esc end the dialog with QDialog::Rejected, which stands for Cancel.
  connect(this, &QDialog::rejected, this, [this] { setResult(seCancel); });
}

TdlgAreSchBackups::~TdlgAreSchBackups() = default;

void TdlgAreSchBackups::SetText(const QString& text) {
  ui_->lblText->setText(text);
}
QString TdlgAreSchBackups::Text() const {
  return ui_->lblText->text();
}

int TdlgAreSchBackups::Ask(const QString& text, QWidget* parent) {
  TdlgAreSchBackups dialog(parent);
  dialog.SetText(text);
  // When the tests answer the dialogs, the question is written out and answered "Exit Anyway".
  if (quorvel::ui::DialogsAnsweredByTest()) {
    std::fprintf(stderr, "Quorvel dialog: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.ui_->btnExitAnyway->click(); });
  }
  const int result = dialog.exec();
  return result == QDialog::Rejected ? int(seCancel) : result;
}
