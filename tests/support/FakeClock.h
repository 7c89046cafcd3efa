// A clock that shows whatever moment a test sets, and Moment("2026-03-29 02:30") for writing one.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Clock.h"

// "yyyy-mm-dd hh:mm" or "yyyy-mm-dd hh:mm:ss"; "" gives 0 (not scheduled).
inline plm::TDateTime Moment(const std::string& text) {
  if (text.empty()) return {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const int fields = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  plm::TDateTime date, time;
  if (fields < 5 || !plm::TDateTime::TryEncodeDate(y, mo, d, date) ||
      !plm::TDateTime::TryEncodeTime(h, mi, s, 0, time)) {
    throw std::invalid_argument("not a moment: " + text);
  }
  return date + time;
}

// "hh:mm" as a time of day.
inline plm::TDateTime TimeOfDay(const std::string& text) {
  return plm::TDateTime::FromMilliseconds(Moment("1899-12-30 " + text).Milliseconds());
}

inline std::string Text(plm::TDateTime moment) {
  if (moment == plm::TDateTime{}) return "0";
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  moment.DecodeDate(y, mo, d);
  moment.DecodeTime(h, mi, s, ms);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buffer;
}

class FakeClock : public TClock {
 public:
  plm::TDateTime Now() const override { return now; }
  void Set(const std::string& text) { now = Moment(text); }

  plm::TDateTime now = Moment("2026-01-01 12:00");
};
