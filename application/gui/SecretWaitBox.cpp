/*
 * Installs Show as the secret store's notice for this object's life. waits_ counts nested waits.
 * Only the first start builds an application-modal dialog over the active modal widget or active
 * window, and only the last end hides it and schedules its deletion. Rejecting the dialog asks the
 * store to cancel its waits.
 */
#include "SecretWaitBox.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "uiSecretStore.h"

TSecretWaitBox::TSecretWaitBox(quorvel::ui::TSecretStore& store) : store_(store) {
  store_.SetNotice([this](bool waiting) { Show(waiting); });
}

TSecretWaitBox::~TSecretWaitBox() {
  store_.SetNotice(nullptr);
  // box_ is a QPointer, so data() is null once the dialog is gone and the delete does nothing.
  delete box_.data();
}

void TSecretWaitBox::Show(bool waiting) {
  if (!waiting) {
    // With two starts and one end, waits_ is 1 and the box stays up.
    if (--waits_ > 0 || !box_) return;
    box_->hide();
    box_->deleteLater();
    return;
  }
  if (waits_++ > 0) return;
  QWidget* over = QApplication::activeModalWidget();
  if (!over) over = QApplication::activeWindow();
  // With no active window at all, the dialog has no parent.
  box_ = new QDialog(over);
  box_->setObjectName(QStringLiteral("dlgSecretWait"));
  box_->setWindowTitle(QApplication::applicationDisplayName());
  box_->setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(box_);
  auto* text = new QLabel(QString::fromLatin1(kText), box_);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, box_);
  layout->addWidget(buttons);
  // Cancel, Escape and the close box end the wait; the box goes when the wait has ended.
  QObject::connect(buttons, &QDialogButtonBox::rejected, box_.data(), &QDialog::reject);
  QObject::connect(box_.data(), &QDialog::rejected, box_.data(), [this] { store_.CancelWaits(); });
  box_->show();
}
