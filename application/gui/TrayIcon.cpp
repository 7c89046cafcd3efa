/*
 * Wraps a QSystemTrayIcon and keeps its hint, menu, image index and a balloon count beside it.
 * While animated, a 400 ms timer steps through the busy frames. SetImageIndex then only records
 * the index, and stopping the animation shows it. Availability can be forced through a
 * function-local static.
 */
#include "TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "AppImages.h"

namespace {

std::optional<bool>& AvailableOverride() {
  // One value for the whole program, made on first use; an empty optional defers to Qt.
  static std::optional<bool> available;
  return available;
}

constexpr int kAnimationMs = 400;

}  // namespace

TTrayIcon::TTrayIcon(QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), frames_(TrayBusyFrames()) {
  icon_->setIcon(TrayImage(0));
  animation_.setInterval(kAnimationMs);
  connect(&animation_, &QTimer::timeout, this, &TTrayIcon::ShowFrame);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Single and double clicks both emit Clicked; a context-menu request does not.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit Clicked();
  });
  connect(icon_, &QSystemTrayIcon::messageClicked, this, &TTrayIcon::Clicked);
}

TTrayIcon::~TTrayIcon() = default;

bool TTrayIcon::Available() {
  if (AvailableOverride()) return *AvailableOverride();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetAvailableForTest(std::optional<bool> available) {
  AvailableOverride() = available;
}

void TTrayIcon::Show() {
  icon_->show();
}

void TTrayIcon::SetImageIndex(int index) {
  imageIndex_ = index;
  if (!Animated()) icon_->setIcon(TrayImage(index));
}

void TTrayIcon::SetHint(const QString& hint) {
  hint_ = hint;
  icon_->setToolTip(hint);
}

void TTrayIcon::SetContextMenu(QMenu* menu) {
  menu_ = menu;
  icon_->setContextMenu(menu);
}

void TTrayIcon::SetAnimated(bool animated) {
  if (animated) {
    frame_ = 0;
    // The first frame shows at once rather than after the first 400 ms.
    ShowFrame();
    animation_.start();
  } else {
    animation_.stop();
    icon_->setIcon(TrayImage(imageIndex_));
  }
}

void TTrayIcon::ShowFrame() {
  if (frames_.isEmpty()) return;
  // With 4 frames the shown index runs 0, 1, 2, 3, 0; an empty frame list shows nothing.
  icon_->setIcon(frames_[frame_ % frames_.size()]);
  frame_ = (frame_ + 1) % frames_.size();
}

void TTrayIcon::ShowBalloon(const QString& title, const QString& text) {
  // The count rises even where the platform shows no messages.
  ++balloons_;
  if (QSystemTrayIcon::supportsMessages()) icon_->showMessage(title, text, QSystemTrayIcon::Information);
}
