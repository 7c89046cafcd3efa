/*
 * Reads the update information text into a TUpdateInfo. ParseUpdateInfo walks the lines, keeps
 * only "#key=value" ones, and hands each date value to ParseUpdateDate, which tries the
 * month-first form and then ISO.
 */
#include "uiUpdateInfo.h"

#include <QStringList>

namespace quorvel::ui {

namespace {

// An announcement longer than this is cut: the notice shows a few lines, not a file.
constexpr int kMaxMessageLength = 4000;

}  // namespace

QDate ParseUpdateDate(const QString& text) {
  const QString trimmed = text.trimmed();
  QDate date = QDate::fromString(trimmed, QStringLiteral("MM/dd/yyyy"));
  if (!date.isValid()) date = QDate::fromString(trimmed, QStringLiteral("M/d/yyyy"));
  if (!date.isValid()) date = QDate::fromString(trimmed, Qt::ISODate);
  return date;
}

bool ParseUpdateInfo(const QByteArray& text, TUpdateInfo& info, QString& error) {
  // Reset first, so a failed parse leaves nothing from an earlier call in the fields.
  info = TUpdateInfo{};
  QStringList message;
  const QString decoded = QString::fromUtf8(text);
  for (QString line : decoded.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (!line.startsWith(QLatin1Char('#'))) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0) continue;
    // The key lies between '#' and the first '='; "#Date =03/07/2024" gives "date".
    const QString key = line.mid(1, equals - 1).trimmed().toLower();
    const QString value = line.mid(equals + 1);
    if (key == QLatin1String("date")) {
      // A later #date line replaces an earlier one, even with an invalid date.
      info.date = ParseUpdateDate(value);
    } else if (key == QLatin1String("url")) {
      info.url = value.trimmed();
    } else if (key == QLatin1String("message")) {
      message.append(value.trimmed());
    }
  }
  // Message lines are joined with newlines, then cut to kMaxMessageLength characters.
  info.message = message.join(QLatin1Char('\n')).left(kMaxMessageLength);
  // The url and message stay filled even when this fails.
  if (!info.date.isValid()) {
    error = QStringLiteral("The update information has no valid #date");
    return false;
  }
  return true;
}

}  // namespace quorvel::ui
