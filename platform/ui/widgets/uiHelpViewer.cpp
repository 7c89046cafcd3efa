#include "uiHelpViewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "uiDesktop.h"
#include "uiMessageBox.h"

namespace quorvel::ui {

namespace {

QPointer<THelpViewer>& Viewer() {
  static QPointer<THelpViewer> viewer;
  return viewer;
}

}  // namespace

THelpViewer::THelpViewer() {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("%1 Help").arg(QApplication::applicationDisplayName()));
  resize(760, 560);
  browser_ = new QTextBrowser(this);
  // Links to the web open in the browser; pages of the manual open here.
  browser_->setOpenLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (url.isRelative() || url.isLocalFile()) {
      browser_->setSource(browser_->source().resolved(url));
    } else {
      OpenWebAddress(url);
    }
  });
  auto* contents = new QPushButton(QStringLiteral("Contents"), this);
  auto* back = new QPushButton(QStringLiteral("Back"), this);
  auto* forward = new QPushButton(QStringLiteral("Forward"), this);
  connect(contents, &QPushButton::clicked, this,
          [this] { browser_->setSource(QUrl::fromLocalFile(contents_)); });
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
  back->setEnabled(false);
  forward->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_);
}

void THelpViewer::Open(const QString& file) {
  // The contents page is the index of the folder the page lies in.
  contents_ = QFileInfo(file).absolutePath() + QStringLiteral("/index.html");
  browser_->setSource(QUrl::fromLocalFile(file));
}

QString THelpViewer::CurrentFile() const {
  return browser_->source().toLocalFile();
}

THelpViewer* THelpViewer::Instance() {
  return Viewer();
}

bool THelpViewer::ShowPage(const QString& file, QWidget* asker) {
  if (!QFileInfo(file).isFile()) {
    MessageDlg(QStringLiteral("The help file cannot be found : %1").arg(file), TMsgDlgType::mtError, mbOK);
    return false;
  }
  QWidget* owner = asker != nullptr ? asker->window() : QApplication::activeModalWidget();
  if (!Viewer()) Viewer() = new THelpViewer;
  // A window of the one that asked stays above it and takes input while a modal dialog is open;
  // with no owner it is a window of its own.
  if (Viewer()->parentWidget() != owner) {
    const QRect where = Viewer()->geometry();
    Viewer()->setParent(owner, Qt::Window);
    Viewer()->setGeometry(where);
  }
  Viewer()->Open(file);
  Viewer()->show();
  Viewer()->raise();
  Viewer()->activateWindow();
  return true;
}

}  // namespace quorvel::ui
