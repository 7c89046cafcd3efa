// Answers the modal windows a widget test opens, in process. Message boxes take the answers queued
// with Press (through the message boxes' next-answer hook) and their texts are read back with
// Texts(); every other modal window (a dialog run with exec()) is handed to the next handler
// queued with Then, which works it through its widgets. A dialog with no handler left is rejected
// and, like a message box nobody answered, counted by Unexpected(), so a test never hangs.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

#include "uiMessageBox.h"

class ModalAnswerer {
 public:
  using THandler = std::function<void(QWidget*)>;

  ModalAnswerer() {
    quorvel::ui::ClearShownMessages();
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  ModalAnswerer& Then(THandler handler) {
    handlers_.push_back(std::move(handler));
    return *this;
  }
  // Works every dialog that no queued handler is left for.
  ModalAnswerer& Always(THandler handler) {
    fallback_ = std::move(handler);
    return *this;
  }
  // The next message box is answered with this button.
  ModalAnswerer& Press(QMessageBox::StandardButton button) {
    quorvel::ui::SetNextAnswer(ResultOf(button));
    ++boxes_;
    return *this;
  }
  bool Done() const { return handlers_.empty() && Texts().size() >= boxes_; }
  QStringList Texts() const { return quorvel::ui::ShownMessages(); }
  int Unexpected() const { return unexpectedDialogs_ + std::max<int>(0, Texts().size() - boxes_); }

 private:
  static int ResultOf(QMessageBox::StandardButton button) {
    switch (button) {
      case QMessageBox::Yes:
        return quorvel::ui::mrYes;
      case QMessageBox::No:
        return quorvel::ui::mrNo;
      case QMessageBox::Cancel:
        return quorvel::ui::mrCancel;
      default:
        return quorvel::ui::mrOk;
    }
  }

  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == current_ || !w->isVisible()) return;
    current_ = w;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      // A box without a queued answer: counted by Unexpected() through its text, and closed.
      box->reject();
      return;
    }
    if (handlers_.empty() && fallback_) {
      fallback_(w);
      return;
    }
    if (handlers_.empty()) {
      ++unexpectedDialogs_;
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
  THandler fallback_;
  int boxes_ = 0;
  int unexpectedDialogs_ = 0;
};
