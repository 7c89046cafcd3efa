#include "base/plmDosTime.h"

#include <algorithm>
#include <limits>

namespace plm {

uint32_t LocalDosDateTime(time_t fileTime) {
  struct tm t {};
  if (!localtime_r(&fileTime, &t)) return fileTime < 0 ? DosStampFirst : DosStampLast;
  const int year = t.tm_year + 1900;
  if (year < 1980) return DosStampFirst;
  if (year > 2107) return DosStampLast;
  const uint32_t date =
      (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(t.tm_mon + 1) << 5) | t.tm_mday;
  // tm_sec can be 60 on a leap second: keep it within the field.
  const int sec = t.tm_sec > 59 ? 59 : t.tm_sec;
  const uint32_t time =
      (static_cast<uint32_t>(t.tm_hour) << 11) | (static_cast<uint32_t>(t.tm_min) << 5) | (sec / 2);
  return (date << 16) | time;
}

time_t DosDateTimeToUnix(uint32_t stamp) {
  const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  TDateTime check;
  const int year = 1980 + static_cast<int>(date >> 9), month = (date >> 5) & 15, day = date & 31;
  const int hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  if (!TryMakeDate(year, month, day, check) || !TDateTime::TryEncodeTime(hour, minute, second, 0, check))
    return -1;
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = 1;  // try summer time first: in a repeated hour that is the earlier moment
  struct tm probe = t;
  const time_t summer = mktime(&probe);
  if (summer != -1 && probe.tm_isdst > 0 && probe.tm_hour == hour && probe.tm_min == minute &&
      probe.tm_mday == day)
    return summer;
  t.tm_isdst = -1;
  return mktime(&t);
}

namespace {

// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

}  // namespace

uint64_t UnixNsToNtfsTicks(int64_t unixNs) {
  // Floor division, so that a time before 1970 rounds down like one after it.
  int64_t ticks = unixNs / 100;
  if (unixNs % 100 < 0) --ticks;
  if (ticks < -kTicksTo1970) return 0;
  return static_cast<uint64_t>(ticks + kTicksTo1970);
}

int64_t NtfsTicksToUnixNs(uint64_t ticks) {
  // Ticks beyond the year 2262, or before 1677 (a damaged block), do not fit in nanoseconds: the
  // latest or the earliest time that does.
  const int64_t latest = std::numeric_limits<int64_t>::max() / 100 + kTicksTo1970;
  const int64_t earliest = std::numeric_limits<int64_t>::min() / 100 + kTicksTo1970;
  const int64_t t = static_cast<int64_t>(
      std::clamp<uint64_t>(ticks, static_cast<uint64_t>(earliest), static_cast<uint64_t>(latest)));
  return (t - kTicksTo1970) * 100;
}

bool TryMakeDate(int year, int month, int day, TDateTime& value) {
  return TDateTime::TryEncodeDate(year, month, day, value);
}

TDateTime MakeDateOrDefault(int year, int month, int day) {
  TDateTime v;
  return TryMakeDate(year, month, day, v) ? v : TDateTime::FromValue(DosFallbackValue);
}

TDateTime DosStampToDateTime(uint32_t stamp) {
  if (stamp == 0) stamp = DosStampMinimum;
  const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  const TDateTime datePart =
      MakeDateOrDefault(1980 + static_cast<int>(date >> 9), (date >> 5) & 15, date & 31);
  TDateTime timePart;
  if (!TDateTime::TryEncodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2, 0, timePart))
    return TDateTime::FromValue(DosFallbackValue);
  return datePart + timePart;
}

}  // namespace plm
