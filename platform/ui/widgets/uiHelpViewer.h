// The help window: the program's manual (HTML pages beside the program) in a text browser with
// back, forward and contents buttons. One window for the whole program, created when first needed,
// placed on the screen over the window that asked; Escape closes it.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace quorvel::ui {

class THelpViewer : public QWidget {
  Q_OBJECT

 public:
  // Shows the page (an HTML file) in the help window, brought to the front above the window that
  // asked for it (none: the open modal dialog, if any), so that a modal dialog neither hides nor
  // blocks it. A missing file gives a message box and no window; returns whether the page is shown.
  static bool ShowPage(const QString& file, QWidget* asker = nullptr);
  // The help window, when one has been opened.
  static THelpViewer* Instance();

  QString CurrentFile() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  THelpViewer();
  void Place(QWidget* owner);
  void Open(const QString& file);

  QTextBrowser* browser_ = nullptr;
  QString contents_;
  bool placed_ = false;
};

}  // namespace quorvel::ui
