#include "TimePicker.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

void TTimePicker::SelectCurrentSection() {
  digitsInSection_ = 0;
  if (lineEdit()->hasSelectedText()) return;
  const Section section = currentSection();
  setSelectedSection(section == NoSection ? sectionAt(0) : section);
}

void TTimePicker::focusInEvent(QFocusEvent* event) {
  QTimeEdit::focusInEvent(event);
  SelectCurrentSection();
}

TTimePicker::TTimePicker(QWidget* parent) : QTimeEdit(parent) {
  lineEdit()->installEventFilter(this);
}

bool TTimePicker::eventFilter(QObject* watched, QEvent* event) {
  // Once the click has placed the cursor, the part under it is selected.
  if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease) {
    QTimer::singleShot(0, this, [this] { SelectCurrentSection(); });
  }
  return QTimeEdit::eventFilter(watched, event);
}

void TTimePicker::keyPressEvent(QKeyEvent* event) {
  const int before = currentSectionIndex();
  QTimeEdit::keyPressEvent(event);
  const bool digit = event->text().size() == 1 && event->text().front().isDigit();
  if (!digit || currentSectionIndex() != before) {
    digitsInSection_ = 0;
    return;
  }
  // A part filled with two digits hands over to the next one.
  if (++digitsInSection_ >= 2 && before + 1 < sectionCount()) {
    setSelectedSection(sectionAt(before + 1));
    digitsInSection_ = 0;
  }
}
