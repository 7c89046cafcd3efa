// The schedule arithmetic: one table of cases per schedule kind, each with "now" and the expected
// next due moment ("" is 0: not scheduled). "after run" rows move on from the due moment that was
// run; the others count from the columns as the editor left them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FakeClock.h"
#include "Schedule.h"

using plm::TDateTime;

namespace {

// The two values of NextRunTime's third argument, named so that each row of the case tables reads
// as words instead of a bare true or false.
constexpr bool kFromFields = true;
constexpr bool kAfterRun = false;

// A null pointer in a case table stands for an empty column, so it becomes nullopt rather than a
// parsed moment; a row can then leave out a date or a due moment.
std::optional<TDateTime> OptMoment(const char* text) {
  if (!text) return std::nullopt;
  return Moment(text);
}
// The same for a time of day: null gives an empty column, anything else goes through TimeOfDay.
std::optional<TDateTime> OptTime(const char* text) {
  if (!text) return std::nullopt;
  return TimeOfDay(text);
}

// Both sides are compared as text, so an expected "" (moment 0) matches a result that schedules
// nothing. The message names the mode and "now", because the same fields give different answers in
// the two modes.
void ExpectNext(const TScheduleFields& f, const char* now, bool fromFields, const char* expected) {
  EXPECT_EQ(Text(schedule::NextRunTime(f, Moment(now), fromFields)), Text(Moment(expected)))
      << (fromFields ? "from the fields" : "after a run") << " at " << now;
}

}  // namespace

// Monday is 1 and Sunday 7. Day 0 of TDateTime, 1899-12-30, was a Saturday and so gives 6. The row
// before day 0 checks that earlier moments are numbered the same way: 1899-12-24 is a Sunday and
// gives 7.
TEST(ScheduleArithmetic, WeekdaysAreNumberedFromMonday) {
  EXPECT_EQ(schedule::DayOfTheWeek(TDateTime{}), 6);  // 1899-12-30, a Saturday
  EXPECT_EQ(schedule::DayOfTheWeek(Moment("2026-12-14 23:59")), 1);
  EXPECT_EQ(schedule::DayOfTheWeek(Moment("2026-12-12 00:00")), 6);
  EXPECT_EQ(schedule::DayOfTheWeek(Moment("2026-12-13 12:00")), 7);
  EXPECT_EQ(schedule::DayOfTheWeek(Moment("2028-02-29 08:00")), 2);
  EXPECT_EQ(schedule::DayOfTheWeek(Moment("1899-12-24 08:00")), 7);  // before day 0
}

// Date, time and due moment are all filled, so only the kind decides. stNone and the values 5 and
// -1, which match no kind, schedule nothing in either mode.
TEST(ScheduleArithmetic, NoScheduleKindGivesNothing) {
  TScheduleFields f;
  f.date = Moment("2026-05-12 00:00");
  f.time = TimeOfDay("14:00");
  f.nextBackup = Moment("2026-05-12 14:00");
  // Each kind is checked from the fields and after a run, with the same "now".
  for (int type : {int(stNone), 5, -1}) {
    f.typeId = type;
    ExpectNext(f, "2026-05-12 10:00", kFromFields, "");
    ExpectNext(f, "2026-05-12 10:00", kAfterRun, "");
  }
}

// From the fields, the date and the time of day add up to the due moment, even one already passed.
// After a run there is nothing further, and a missing date or time gives nothing.
TEST(ScheduleArithmetic, Once) {
  struct Case {
    const char* date;
    const char* time;
    const char* now;
    bool fromFields;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {"2009-05-12 00:00", "14:00", "2009-05-12 10:00", kFromFields, "2009-05-12 14:00"},
      // A moment that has passed is kept: the editor refuses it before it gets here.
      {"2009-05-12 00:00", "14:00", "2009-05-12 15:00", kFromFields, "2009-05-12 14:00"},
      {"2009-05-12 00:00", "14:00", "2009-05-12 14:00", kAfterRun, ""},
      {nullptr, "14:00", "2009-05-12 10:00", kFromFields, ""},
      {"2009-05-12 00:00", nullptr, "2009-05-12 10:00", kFromFields, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each row builds fresh fields, so nothing set by one case leaks into the next.
    TScheduleFields f;
    f.typeId = stOnce;
    f.date = OptMoment(c.date);
    f.time = OptTime(c.time);
    // The due moment that ran is the same in every row. The after-run row moves on from it, and a
    // single run leaves nothing further due.
    f.nextBackup = Moment("2009-05-12 14:00");
    ExpectNext(f, c.now, c.fromFields, c.expected);
  }
}

// The interval is kept within 1 to 24 hours: 0 and -3 act as 1, and 48 as 24. From the fields,
// only today's start time counts; one second past 17:00 already gives nothing. "missed runs"
// counts from "now", not from the old due moment: 15:31:10 plus 2 hours gives 17:31:10.
TEST(ScheduleArithmetic, EveryFewHours) {
  struct Case {
    const char* what;
    std::optional<int> interval;
    const char* time;  // start time (from the fields)
    const char* next;  // the due moment that was run (after a run)
    const char* now;
    bool fromFields;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {"start later today", 5, "17:00", nullptr, "2009-05-12 09:00", kFromFields, "2009-05-12 17:00"},
      {"start now", 5, "17:00", nullptr, "2009-05-12 17:00", kFromFields, "2009-05-12 17:00"},
      {"start passed", 5, "17:00", nullptr, "2009-05-12 17:00:01", kFromFields, ""},
      {"then 22:00", 5, "17:00", "2009-05-12 17:00", "2009-05-12 17:04", kAfterRun, "2009-05-12 22:00"},
      {"across midnight", 5, "22:00", "2009-05-12 22:00", "2009-05-12 22:10", kAfterRun, "2009-05-13 03:00"},
      {"and on", 5, "03:00", "2009-05-13 03:00", "2009-05-13 03:01", kAfterRun, "2009-05-13 08:00"},
      {"24 hours is a day", 24, "06:00", "2009-05-12 06:00", "2009-05-12 06:20", kAfterRun, "2009-05-13 06:00"},
      {"missed runs", 2, "10:00", "2009-05-12 10:00", "2009-05-12 15:31:10", kAfterRun, "2009-05-12 17:31:10"},
      {"new year", 2, "23:00", "2008-12-31 23:00", "2008-12-31 23:02", kAfterRun, "2009-01-01 01:00"},
      {"leap day", 5, "22:00", "2008-02-28 22:00", "2008-02-28 22:01", kAfterRun, "2008-02-29 03:00"},
      {"interval 0 is 1", 0, "10:00", "2009-05-12 10:00", "2009-05-12 10:00", kAfterRun, "2009-05-12 11:00"},
      {"negative is 1", -3, "10:00", "2009-05-12 10:00", "2009-05-12 10:00", kAfterRun, "2009-05-12 11:00"},
      {"above 24 is 24", 48, "10:00", "2009-05-12 10:00", "2009-05-12 10:00", kAfterRun, "2009-05-13 10:00"},
      {"no interval", std::nullopt, "10:00", "2009-05-12 10:00", "2009-05-12 10:00", kAfterRun, ""},
      {"no due moment", 2, "10:00", nullptr, "2009-05-12 10:00", kAfterRun, ""},
      {"no start time", 2, nullptr, nullptr, "2009-05-12 09:00", kFromFields, ""},
      // Wall-clock hours on both sides of a daylight-saving change (Europe: 29 March and 25 October
      // 2026): the runs keep their clock times. 02:30 on 29 March is skipped by the clock; it is due
      // once the clock shows 03:00.
      {"spring, before", 5, "22:00", "2026-03-28 22:00", "2026-03-28 22:01", kAfterRun, "2026-03-29 03:00"},
      {"spring, skipped hour", 4, "22:30", "2026-03-28 22:30", "2026-03-28 22:31", kAfterRun, "2026-03-29 02:30"},
      {"spring, after", 24, "06:00", "2026-03-29 06:00", "2026-03-29 06:01", kAfterRun, "2026-03-30 06:00"},
      {"autumn, before", 24, "06:00", "2026-10-24 06:00", "2026-10-24 06:01", kAfterRun, "2026-10-25 06:00"},
      {"autumn, repeated hour", 1, "02:30", "2026-10-25 02:30", "2026-10-25 02:31", kAfterRun, "2026-10-25 03:30"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the row in any failure, since the rows share one loop.
    SCOPED_TRACE(c.what);
    TScheduleFields f;
    f.typeId = stEveryHours;
    // The date column is left empty: this kind reads only the interval, the start time and the due
    // moment that ran.
    f.interval = c.interval;
    f.time = OptTime(c.time);
    f.nextBackup = OptMoment(c.next);
    ExpectNext(f, c.now, c.fromFields, c.expected);
  }
}

// A weekday counts only strictly after "now": at Friday 17:00 itself the answer is the next
// Friday. "missed weeks" skips from 27 November to the first flagged Friday after "now" (18
// December), not to the week after the old due moment. "skipped hour" keeps 02:30 on 29 March,
// although the clock skips that hour there.
TEST(ScheduleArithmetic, Weekly) {
  struct Case {
    const char* what;
    const char* days;  // flagged weekdays: M T W t F S s
    const char* time;
    const char* next;
    const char* now;
    bool fromFields;
    const char* expected;
  };
  // 2026-12-07 is a Monday, 2026-12-11 a Friday.
  // clang-format off
  const Case cases[] = {
      {"Fri from Wed", "F", "17:00", nullptr, "2026-12-09 12:00", kFromFields, "2026-12-11 17:00"},
      {"Fri before its time", "F", "17:00", nullptr, "2026-12-11 16:00", kFromFields, "2026-12-11 17:00"},
      {"Fri at its time", "F", "17:00", nullptr, "2026-12-11 17:00", kFromFields, "2026-12-18 17:00"},
      {"Fri after its time", "F", "17:00", nullptr, "2026-12-11 18:00", kFromFields, "2026-12-18 17:00"},
      {"after the Fri run", "F", "17:00", "2026-12-11 17:00", "2026-12-11 17:05", kAfterRun, "2026-12-18 17:00"},
      {"after Mon, Thu", "M t", "08:00", "2026-12-07 08:00", "2026-12-07 08:30", kAfterRun, "2026-12-10 08:00"},
      {"after Thu, Mon", "M t", "08:00", "2026-12-10 08:00", "2026-12-10 08:30", kAfterRun, "2026-12-14 08:00"},
      {"after Sat, Sun", "S s", "10:00", "2026-12-12 10:00", "2026-12-12 11:00", kAfterRun, "2026-12-13 10:00"},
      {"after Sun, Sat", "S s", "10:00", "2026-12-13 10:00", "2026-12-13 11:00", kAfterRun, "2026-12-19 10:00"},
      {"missed weeks", "F", "17:00", "2026-11-27 17:00", "2026-12-15 09:00", kAfterRun, "2026-12-18 17:00"},
      {"into the new year", "F", "17:00", nullptr, "2026-12-31 20:00", kFromFields, "2027-01-01 17:00"},
      {"leap day", "t", "09:00", nullptr, "2028-02-28 10:00", kFromFields, "2028-03-02 09:00"},
      {"skipped hour", "s", "02:30", "2026-03-22 02:30", "2026-03-22 02:31", kAfterRun, "2026-03-29 02:30"},
      {"no weekday", "", "17:00", nullptr, "2026-12-09 12:00", kFromFields, ""},
      {"no weekday, after a run", "", "17:00", "2026-12-11 17:00", "2026-12-11 17:05", kAfterRun, ""},
      {"no time", "F", nullptr, nullptr, "2026-12-09 12:00", kFromFields, ""},
  };
  // clang-format on
  const std::string letters = "MTWtFSs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TScheduleFields f;
    f.typeId = stWeekly;
    // Slot i of weekdays is set when the row's letters contain letters[i], with slot 0 for Monday.
    // "M t" sets slots 0 and 3, Monday and Thursday; "" sets none, which schedules nothing.
    for (size_t i = 0; i < letters.size(); ++i)
      f.weekdays[i] = std::string(c.days).find(letters[i]) != std::string::npos;
    f.time = OptTime(c.time);
    f.nextBackup = OptMoment(c.next);
    ExpectNext(f, c.now, c.fromFields, c.expected);
  }
}

// A day the month lacks falls on its last day: 31 in April gives 30 April, and 29 in February 2027
// gives the 28th. 32 always means the last day, so 29 February in 2028. Day 0 acts as the 1st.
// Without a due moment, "after a run" still counts from the fields (15 February), whereas
// every-few-hours gives nothing then.
TEST(ScheduleArithmetic, Monthly) {
  struct Case {
    const char* what;
    std::optional<int> day;  // above 28: the last day of the month
    const char* time;
    const char* next;
    const char* now;
    bool fromFields;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {"15th, after the 15th", 15, "09:00", nullptr, "2026-01-20 10:00", kFromFields, "2026-02-15 09:00"},
      {"15th, before it", 15, "09:00", nullptr, "2026-01-15 08:59", kFromFields, "2026-01-15 09:00"},
      {"15th, at it", 15, "09:00", nullptr, "2026-01-15 09:00", kFromFields, "2026-02-15 09:00"},
      {"15th, after its run", 15, "09:00", "2026-02-15 09:00", "2026-02-15 09:03", kAfterRun, "2026-03-15 09:00"},
      {"last, 10 April", 32, "17:00", nullptr, "2026-04-10 12:00", kFromFields, "2026-04-30 17:00"},
      {"last, after April", 32, "17:00", "2026-04-30 17:00", "2026-04-30 17:10", kAfterRun, "2026-05-31 17:00"},
      {"last, after May", 32, "17:00", "2026-05-31 17:00", "2026-05-31 17:10", kAfterRun, "2026-06-30 17:00"},
      {"last, late on 30 April", 32, "17:00", nullptr, "2026-04-30 18:00", kFromFields, "2026-05-31 17:00"},
      {"31st in a 30-day month", 31, "17:00", nullptr, "2026-04-10 12:00", kFromFields, "2026-04-30 17:00"},
      {"29th in February", 29, "17:00", "2027-01-31 17:00", "2027-01-31 17:01", kAfterRun, "2027-02-28 17:00"},
      {"last, leap year", 32, "17:00", "2028-01-31 17:00", "2028-01-31 17:01", kAfterRun, "2028-02-29 17:00"},
      {"last, leap February", 32, "17:00", nullptr, "2028-02-10 12:00", kFromFields, "2028-02-29 17:00"},
      {"28th, new year", 28, "17:00", "2026-12-28 17:00", "2026-12-28 17:20", kAfterRun, "2027-01-28 17:00"},
      {"last, new year", 32, "17:00", "2026-12-31 17:00", "2026-12-31 17:20", kAfterRun, "2027-01-31 17:00"},
      {"missed months", 15, "09:00", "2026-01-15 09:00", "2026-03-20 10:00", kAfterRun, "2026-04-15 09:00"},
      {"day 0 is the 1st", 0, "09:00", nullptr, "2026-01-20 10:00", kFromFields, "2026-02-01 09:00"},
      {"no day", std::nullopt, "09:00", nullptr, "2026-01-20 10:00", kFromFields, ""},
      {"no time", 15, nullptr, nullptr, "2026-01-20 10:00", kFromFields, ""},
      {"no due moment", 15, "09:00", nullptr, "2026-01-20 10:00", kAfterRun, "2026-02-15 09:00"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TScheduleFields f;
    f.typeId = stMonthly;
    // An empty day makes the schedule give nothing, as an empty time does.
    f.dayOfMonth = c.day;
    f.time = OptTime(c.time);
    // Rows from the fields leave this empty, so their answer rests on "now", the day and the time
    // alone.
    f.nextBackup = OptMoment(c.next);
    ExpectNext(f, c.now, c.fromFields, c.expected);
  }
}
