// The editor's time picker, typed into as any time field: the part under the cursor is selected
// when the picker is reached by the mouse or the keyboard, so that digits replace it, and two digits
// typed into the hours move on to the minutes.
#pragma once

#include <QTimeEdit>

class TTimePicker : public QTimeEdit {
  Q_OBJECT

 public:
  explicit TTimePicker(QWidget* parent = nullptr);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  // A click lands in the picker's text field.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SelectCurrentSection();

  int digitsInSection_ = 0;
};
