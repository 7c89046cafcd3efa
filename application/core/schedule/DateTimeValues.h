// Conversions between the store's date and time values (QDateTime, QDate, QTime) and the program's
// date-time value. Only the wall-clock fields count: a moment is the date and time the user's clock
// shows, whatever the time zone's offset at that moment.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariant>

#include "base/plmDateTime.h"

// False for an invalid value or a year outside 1..9999; `result` is then left as it was.
bool FromQDateTime(const QDateTime& value, plm::TDateTime& result);
bool FromQDate(const QDate& value, plm::TDateTime& result);
// The time of day as an offset from day 0.
bool FromQTime(const QTime& value, plm::TDateTime& result);

// A stored value (null, QDateTime, QDate or QTime) as a date-time; False for null or invalid.
bool FromStoreValue(const QVariant& value, plm::TDateTime& result);

// The moment's fields as a local QDateTime. A moment that the local clock skips (the hour that a
// change to daylight-saving time leaves out) cannot be a valid local QDateTime: it keeps its fields
// in a UTC QDateTime instead, so that it is stored and compared as the wall-clock time it is.
QDateTime ToQDateTime(plm::TDateTime moment);
QDate ToQDate(plm::TDateTime moment);
QTime ToQTime(plm::TDateTime moment);
