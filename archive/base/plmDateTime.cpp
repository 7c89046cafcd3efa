/*
 * Converts between TDateTime's millisecond count and calendar fields with std::chrono civil-date
 * arithmetic, shifting by the 25569 days between the two epochs. Days rounds down, so MsOfDay
 * stays within 0..MsPerDay-1 even for negative values, and DecodeTime relies on that.
 */
#include "base/plmDateTime.h"

#include <chrono>
#include <cmath>

namespace plm {

namespace {

using namespace std::chrono;

// Days from 1970-01-01 back to 1899-12-30.
constexpr int32_t kEpochOffset = 25569;

int64_t FloorDiv(int64_t a, int64_t b) {
  // Truncating division, lowered by one when the signs differ and there is a remainder.
  // FloorDiv(-1, 86400000) is -1, not 0, so ms -1 decodes as 23:59:59.999 of the previous day.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

TDateTime TDateTime::FromValue(double days) {
  // For example, 1.5 days gives 129600000 ms.
  return FromMilliseconds(static_cast<int64_t>(std::llround(days * MsPerDay)));
}

int32_t TDateTime::Days() const {
  return static_cast<int32_t>(FloorDiv(ms_, MsPerDay));
}

int32_t TDateTime::MsOfDay() const {
  return static_cast<int32_t>(ms_ - int64_t{Days()} * MsPerDay);
}

bool TDateTime::TryEncodeDate(int year, int month, int day, TDateTime& value) {
  // These checks run before the chrono types are built, so negative or huge ints never reach the
  // unsigned casts.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects a day beyond the month's length, such as February 30.
  if (!ymd.ok()) return false;
  // For example, 1970-01-01 is day 0 since the Unix epoch plus 25569, which gives day 25569.
  const int64_t days = sys_days(ymd).time_since_epoch().count() + kEpochOffset;
  value = FromMilliseconds(days * MsPerDay);
  return true;
}

bool TDateTime::TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
    return false;
  value = FromMilliseconds(((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + ms);
  return true;
}

void TDateTime::DecodeDate(int& year, int& month, int& day) const {
  const year_month_day ymd{sys_days{std::chrono::days{Days() - kEpochOffset}}};
  year = static_cast<int>(ymd.year());
  month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

void TDateTime::DecodeTime(int& hour, int& minute, int& second, int& ms) const {
  // For example, 3723004 ms gives ms 4, second 3, minute 2, hour 1.
  int32_t t = MsOfDay();
  ms = t % 1000;
  t /= 1000;
  second = t % 60;
  t /= 60;
  minute = t % 60;
  hour = t / 60;
}

}  // namespace plm
