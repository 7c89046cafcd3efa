#include "Schedule.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

using plm::TDateTime;

namespace schedule {

namespace {

constexpr int64_t kMsPerHour = 3'600'000;
constexpr TDateTime kNotScheduled{};

TDateTime AddDays(TDateTime t, int64_t days) {
  return TDateTime::FromMilliseconds(t.Milliseconds() + days * TDateTime::MsPerDay);
}
TDateTime AddHours(TDateTime t, int64_t hours) {
  return TDateTime::FromMilliseconds(t.Milliseconds() + hours * kMsPerHour);
}
TDateTime DateOf(TDateTime t) {
  return TDateTime::FromMilliseconds(int64_t{t.Days()} * TDateTime::MsPerDay);
}
TDateTime TimeOf(TDateTime t) {
  return TDateTime::FromMilliseconds(t.MsOfDay());
}

int DaysInMonth(int year, int month) {
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year(year),
                                 month_day_last{std::chrono::month(static_cast<unsigned>(month))}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

void StepMonth(int& year, int& month) {
  if (++month > 12) {
    month = 1;
    ++year;
  }
}

// The day (clamped to the month's length) at `time`; 0 past the last representable year.
TDateTime MonthDay(int year, int month, int day, TDateTime time) {
  TDateTime date;
  if (!TDateTime::TryEncodeDate(year, month, std::min(day, DaysInMonth(year, month)), date))
    return kNotScheduled;
  return date + time;
}

// The same day and time of day one month later (from December into January of the next year).
TDateTime NextMonthSameDay(TDateTime moment) {
  int year = 0, month = 0, day = 0;
  moment.DecodeDate(year, month, day);
  StepMonth(year, month);
  return MonthDay(year, month, day, TimeOf(moment));
}

// The last day of the month after the moment's month, at `time`.
TDateTime LastDayOfNextMonth(TDateTime moment, TDateTime time) {
  int year = 0, month = 0, day = 0;
  moment.DecodeDate(year, month, day);
  StepMonth(year, month);
  return MonthDay(year, month, DaysInMonth(year, month), time);
}

int64_t FloorMod(int64_t a, int64_t b) {
  return ((a % b) + b) % b;
}

}  // namespace

int DayOfTheWeek(TDateTime moment) {
  // Day 0 (1899-12-30) was a Saturday.
  return static_cast<int>(FloorMod(int64_t{moment.Days()} + 5, 7)) + 1;
}

TDateTime NextRunTime(const TScheduleFields& f, TDateTime now, bool fromFields) {
  switch (f.typeId) {
    case stOnce:
      return NextOnce(f, now, fromFields);
    case stEveryHours:
      return NextDaily(f, now, fromFields);
    case stWeekly:
      return NextWeekly(f, now, fromFields);
    case stMonthly:
      return NextMonthly(f, now, fromFields);
    default:
      return kNotScheduled;
  }
}

TDateTime NextOnce(const TScheduleFields& f, TDateTime, bool fromFields) {
  // A once-only schedule ends with its run. From the fields the moment is taken as it is, also when
  // it has passed: the editor refuses a past moment itself.
  if (!fromFields || !f.date || !f.time) return kNotScheduled;
  return *f.date + *f.time;
}

TDateTime NextDaily(const TScheduleFields& f, TDateTime now, bool fromFields) {
  if (fromFields) {
    if (!f.time) return kNotScheduled;
    const TDateTime candidate = DateOf(now) + *f.time;
    return now > candidate ? kNotScheduled : candidate;
  }
  if (!f.nextBackup || !f.interval) return kNotScheduled;
  // Wall-clock hours: 24 hours is exactly one day, also across a daylight-saving change.
  const int hours = std::clamp(*f.interval, kMinInterval, kMaxInterval);
  const TDateTime candidate = AddHours(*f.nextBackup, hours);
  return now > candidate ? AddHours(now, hours) : candidate;
}

bool IsBackupWeekday(const TScheduleFields& f, TDateTime moment) {
  return f.weekdays[static_cast<size_t>(DayOfTheWeek(moment) - 1)];
}

TDateTime NextWeekday(const TScheduleFields& f, TDateTime now, bool fromFields) {
  const std::optional<TDateTime> base = fromFields ? std::optional<TDateTime>(now) : f.nextBackup;
  if (!base || !f.time) return kNotScheduled;
  // Eight days: when the base's own weekday is the only one flagged and its time has passed, the
  // answer is the same weekday a week later.
  for (int offset = 0; offset <= 7; ++offset) {
    if (offset == 0 && !(*f.time > TimeOf(*base))) continue;
    const TDateTime day = AddDays(DateOf(*base), offset);
    if (IsBackupWeekday(f, day)) return day + *f.time;
  }
  return kNotScheduled;  // no weekday flagged
}

TDateTime NextWeekly(const TScheduleFields& f, TDateTime now, bool fromFields) {
  if (fromFields) return NextWeekday(f, now, true);
  const TDateTime candidate = NextWeekday(f, now, false);
  return now > candidate ? NextWeekday(f, now, true) : candidate;
}

TDateTime NextMonthDay(const TScheduleFields& f, TDateTime now, bool fromFields) {
  if (!f.dayOfMonth) return kNotScheduled;
  const int day = std::max(*f.dayOfMonth, 1);
  const bool lastDay = day >= kLastDayFrom;
  if (fromFields) {
    if (!f.time) return kNotScheduled;
    int year = 0, month = 0, today = 0;
    now.DecodeDate(year, month, today);
    const TDateTime candidate = MonthDay(year, month, lastDay ? DaysInMonth(year, month) : day, *f.time);
    if (candidate == kNotScheduled || now < candidate) return candidate;
    return lastDay ? LastDayOfNextMonth(now, *f.time) : NextMonthSameDay(candidate);
  }
  if (!f.nextBackup) return kNotScheduled;
  if (!lastDay) return NextMonthSameDay(*f.nextBackup);
  if (!f.time) return kNotScheduled;
  return LastDayOfNextMonth(*f.nextBackup, *f.time);
}

TDateTime NextMonthly(const TScheduleFields& f, TDateTime now, bool fromFields) {
  if (fromFields) return NextMonthDay(f, now, true);
  const TDateTime candidate = NextMonthDay(f, now, false);
  return now > candidate ? NextMonthDay(f, now, true) : candidate;
}

}  // namespace schedule
