/*
 * Shows the About dialog. The constructor builds the form, decodes a JPEG from the program's
 * resources into the picture label, and wires the web-site and OK buttons. Each show writes the
 * version text and hides the beta label.
 */
#include "UdlgAboutBox.h"

#include <QDebug>
#include <QFile>
#include <QPixmap>
#include <QUrl>

#include "JpegPicture.h"
#include "Version.h"
#include "uiDesktop.h"
#include "uiMessageBox.h"
#include "ui_UdlgAboutBox.h"

QString HomePageAddress() {
  return QStringLiteral("https://www.morlaine.com/");
}

TdlgAboutBox::TdlgAboutBox(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TdlgAboutBox>()) {
  ui_->setupUi(this);
  // Registers the resource file before the ":/" path below is read.
  Q_INIT_RESOURCE(Quorvel);
  QFile file(QStringLiteral(":/about/AboutPicture.jpg"));
  QString error;
  // A file that cannot be opened leaves picture_ null and error empty, so the warning gives no
  // reason.
  if (file.open(QIODevice::ReadOnly)) picture_ = DecodeJpeg(file.readAll(), error);
  if (picture_.isNull()) {
    qWarning().noquote() << "The About picture cannot be shown:" << error;
  } else {
    ui_->imgProgram->setPixmap(QPixmap::fromImage(picture_));
  }
  connect(ui_->btnWebSite, &QPushButton::clicked, this, &TdlgAboutBox::btnWebSiteClick);
  // OK closes the dialog with mrOk as its result code.
  connect(ui_->OKButton, &QPushButton::clicked, this, [this] { done(quorvel::ui::mrOk); });
}

TdlgAboutBox::~TdlgAboutBox() = default;

QString TdlgAboutBox::VersionText() const {
  return ui_->lblVersion->text();
}

void TdlgAboutBox::showEvent(QShowEvent* event) {
  // The labels are set before the base class shows the dialog.
  FormShow();
  QDialog::showEvent(event);
}

void TdlgAboutBox::FormShow() {
  ui_->lblVersion->setText(QStringLiteral("Version : ") + ProgramVersionText());
  ui_->lblBeta->hide();
}

void TdlgAboutBox::btnWebSiteClick() {
  quorvel::ui::OpenWebAddress(QUrl(HomePageAddress()));
}
