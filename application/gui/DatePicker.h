// The editor's date picker: a date typed with a two-digit year is read with the century window
// starting at 1950 (50..99 are 1950..1999, 00..49 are 2000..2049).
#pragma once

#include <QDateEdit>

class TDatePicker : public QDateEdit {
  Q_OBJECT

 public:
  explicit TDatePicker(QWidget* parent = nullptr) : QDateEdit(parent) {
    // Unfinished text is corrected (fixup) instead of being thrown away.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  }

  // "dd/MM/yy" with the century window as "dd/MM/yyyy"; other text unchanged.
  static QString WithCentury(const QString& text);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
};
