/*
 * Converts Qt dates, times and store variants to and from plm::TDateTime; each conversion into
 * TDateTime returns false on invalid input or fields the encoder rejects.
 */
#include "DateTimeValues.h"

using plm::TDateTime;

bool FromQDate(const QDate& value, TDateTime& result) {
  if (!value.isValid()) return false;
  return TDateTime::TryEncodeDate(value.year(), value.month(), value.day(), result);
}

bool FromQTime(const QTime& value, TDateTime& result) {
  if (!value.isValid()) return false;
  return TDateTime::TryEncodeTime(value.hour(), value.minute(), value.second(), value.msec(), result);
}

bool FromQDateTime(const QDateTime& value, TDateTime& result) {
  if (!value.isValid()) return false;
  TDateTime day, time;
  if (!FromQDate(value.date(), day) || !FromQTime(value.time(), time)) return false;
  // A full moment is the encoded day plus the encoded time of day, as one value.
  result = day + time;
  return true;
}

bool FromStoreValue(const QVariant& value, TDateTime& result) {
  // Only QDateTime, QDate and QTime variants convert; any other type, a null variant included,
  // gives false.
  switch (value.typeId()) {
    case QMetaType::QDateTime:
      return FromQDateTime(value.toDateTime(), result);
    case QMetaType::QDate:
      return FromQDate(value.toDate(), result);
    case QMetaType::QTime:
      return FromQTime(value.toTime(), result);
    default:
      return false;
  }
}

QDate ToQDate(TDateTime moment) {
  int year = 0, month = 0, day = 0;
  moment.DecodeDate(year, month, day);
  return QDate(year, month, day);
}

QTime ToQTime(TDateTime moment) {
  int hour = 0, minute = 0, second = 0, ms = 0;
  moment.DecodeTime(hour, minute, second, ms);
  return QTime(hour, minute, second, ms);
}

QDateTime ToQDateTime(TDateTime moment) {
  const QDate date = ToQDate(moment);
  const QTime time = ToQTime(moment);
  QDateTime local(date, time);
  // A local time inside a daylight-saving gap comes back invalid or shifted; the same fields are
  // then taken as UTC, so the date and time read back unchanged.
  if (local.isValid() && local.date() == date && local.time() == time) return local;
  return QDateTime(date, time, Qt::UTC);
}
