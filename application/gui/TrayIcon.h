// The notification-area icon: its image (normal or error), hint, context menu, balloon and the
// animated busy icon. Where the desktop has no notification area, Available() is False and the main
// window minimizes instead of hiding; the icon's state is still kept, so it shows once one appears.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class QMenu;
class QSystemTrayIcon;

class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  // Whether the desktop has a notification area (tests decide it with SetAvailableForTest).
  static bool Available();
  static void SetAvailableForTest(std::optional<bool> available);

  void Show();
  // 0 normal, 1 error; stops nothing: the busy animation, when running, shows its frames.
  void SetImageIndex(int index);
  int ImageIndex() const { return imageIndex_; }
  void SetHint(const QString& hint);
  QString Hint() const { return hint_; }
  void SetContextMenu(QMenu* menu);
  QMenu* ContextMenu() const { return menu_; }
  // Busy: the frames in turn every 400 ms; idle: the normal images again.
  void SetAnimated(bool animated);
  bool Animated() const { return animation_.isActive(); }
  void ShowBalloon(const QString& title, const QString& text);
  int BalloonsShown() const { return balloons_; }

 signals:
  // A click (or double click) on the icon.
  void Clicked();

 private:
  void ShowFrame();

  QSystemTrayIcon* icon_;
  QMenu* menu_ = nullptr;
  QList<QIcon> frames_;
  QTimer animation_;
  int frame_ = 0;
  int imageIndex_ = 0;
  int balloons_ = 0;
  QString hint_;
};
