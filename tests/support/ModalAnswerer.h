// Answers the modal windows a widget test opens, in process: each new modal window (a message box,
// a dialog run with exec()) is handed to the next queued handler, which works it through its
// widgets. The texts of message boxes are collected in `texts`. A modal window with no handler
// left is closed (rejected) and counted in `unexpected`, so a test never hangs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class ModalAnswerer {
 public:
  using THandler = std::function<void(QWidget*)>;

  ModalAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  ModalAnswerer& Then(THandler handler) {
    handlers_.push_back(std::move(handler));
    return *this;
  }
  // A message box answered with one of its standard buttons.
  ModalAnswerer& Press(QMessageBox::StandardButton button) {
    return Then([button](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(button)->click();
    });
  }
  bool Done() const { return handlers_.empty(); }

  QStringList texts;
  int unexpected = 0;

 private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == current_ || !w->isVisible()) return;
    current_ = w;
    if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
    if (handlers_.empty()) {
      ++unexpected;
      if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
      return;
    }
    THandler handler = std::move(handlers_.front());
    handlers_.pop_front();
    handler(w);
  }

  QTimer timer_;
  QPointer<QWidget> current_;
  std::deque<THandler> handlers_;
};
