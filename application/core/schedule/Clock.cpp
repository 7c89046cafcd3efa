/*
 * Reads the local wall clock through Qt and converts it to the program's date-time; Instance
 * returns one function-local static.
 */
#include "Clock.h"

#include <QDateTime>

#include "DateTimeValues.h"

plm::TDateTime TSystemClock::Now() const {
  plm::TDateTime now;
  FromQDateTime(QDateTime::currentDateTime(), now);
  return now;
}

const TSystemClock& TSystemClock::Instance() {
  static const TSystemClock clock;
  return clock;
}
