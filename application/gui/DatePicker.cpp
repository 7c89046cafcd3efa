/*
 * Extends QDateEdit so that text typed as d/m/yy is expanded by WithCentury. validate reports such
 * text as Intermediate so typing can go on, and fixup rewrites it before QDateEdit's own
 * correction.
 */
#include "DatePicker.h"

#include <QRegularExpression>

QString TDatePicker::WithCentury(const QString& text) {
  static const QRegularExpression twoDigitYear(QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2})\s*$)"));
  const QRegularExpressionMatch m = twoDigitYear.match(text);
  if (!m.hasMatch()) return text;
  const int yy = m.captured(3).toInt();
  // "3/7/49" becomes "03/07/2049", and "3/7/50" becomes "03/07/1950".
  const int year = yy >= 50 ? 1900 + yy : 2000 + yy;
  return QStringLiteral("%1/%2/%3")
      .arg(m.captured(1).toInt(), 2, 10, QLatin1Char('0'))
      .arg(m.captured(2).toInt(), 2, 10, QLatin1Char('0'))
      .arg(year);
}

QValidator::State TDatePicker::validate(QString& input, int& pos) const {
  // A two-digit year may still be typed on; it gets its century when editing ends (fixup).
  if (WithCentury(input) != input) return QValidator::Intermediate;
  return QDateEdit::validate(input, pos);
}

void TDatePicker::fixup(QString& input) const {
  input = WithCentury(input);
  QDateEdit::fixup(input);
}
