#include "uiHelpViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "uiDesktop.h"
#include "uiMessageBox.h"

namespace quorvel::ui {

namespace {

constexpr Qt::WindowFlags kOwnedWindow =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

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

  // Escape closes the manual, as it closes a dialog.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(contents);
  buttons->addWidget(back);
  buttons->addWidget(forward);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_);
}

// The first time, over the middle of the window that asked (or of the screen); afterwards where the
// user left it. Either way the whole window, its frame and title bar included, lies within the
// screen's free area (a larger window keeps its top left corner there).
void THelpViewer::Place(QWidget* owner) {
  const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  QRect frame = frameGeometry();
  if (!placed_) {
    frame.moveCenter(owner != nullptr ? owner->window()->frameGeometry().center() : free.center());
    placed_ = true;
  }
  frame.moveLeft(std::max(free.left(), std::min(frame.left(), free.right() + 1 - frame.width())));
  frame.moveTop(std::max(free.top(), std::min(frame.top(), free.bottom() + 1 - frame.height())));
  move(frame.topLeft());
}

// The window that asked for the manual takes the input again, with the field it had.
void THelpViewer::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  QPointer<QWidget> owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  if (owner == nullptr) return;
  QTimer::singleShot(0, owner, [owner] {
    if (owner == nullptr || !owner->isVisible()) return;
    owner->raise();
    owner->activateWindow();
  });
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
  // with no owner it is a window of its own. It is of the dialog kind, with the buttons to resize
  // of a window: only such a window names its owner to an X11 window manager (WM_TRANSIENT_FOR),
  // which then keeps it above its owner too.
  if (Viewer()->parentWidget() != owner) {
    const QPoint where = Viewer()->pos();
    Viewer()->setParent(owner, owner != nullptr ? kOwnedWindow : Qt::Window);
    Viewer()->move(where);
  }
  Viewer()->Place(owner);
  Viewer()->Open(file);
  Viewer()->show();
  Viewer()->raise();
  Viewer()->activateWindow();
  return true;
}

}  // namespace quorvel::ui
