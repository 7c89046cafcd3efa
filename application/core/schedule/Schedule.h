// The schedule arithmetic: a set's next due moment from its schedule columns and "now".
//
// Every moment is a local wall-clock date and time (plm::TDateTime); a result of 0 (the default
// TDateTime) means "not scheduled". Pure functions: the caller reads the columns and the clock.
//
// A computation runs in one of two modes:
//   from the fields  the editor has just closed; the schedule counts from now;
//   after a run      the scheduler has just run the set; the schedule moves on from the due
//                    moment that was run (SchdNextBackup).
// A column that a computation needs and that is empty gives 0.
#pragma once

#include <array>
#include <optional>

#include "base/plmDateTime.h"

// SchdTypeID. Any other value is treated like stNone.
enum TScheduleType : int { stNone = 0, stOnce = 1, stEveryHours = 2, stWeekly = 3, stMonthly = 4 };

// The schedule columns of one backup set; an empty optional is a null column.
struct TScheduleFields {
  int typeId = stNone;                       // SchdTypeID
  std::optional<plm::TDateTime> nextBackup;  // SchdNextBackup: the next due moment
  std::optional<plm::TDateTime> date;        // SchdNextBackUpDate (midnight of that day)
  std::optional<plm::TDateTime> time;        // SchdNextBackUpTime (as an offset from midnight)
  std::optional<int> interval;               // SchdInterval: hours, used within 1..24
  std::optional<int> dayOfMonth;             // SchdDayOfMonth: 1..28 that day, above 28 the last
  std::array<bool, 7> weekdays{};            // SchdIsMon .. SchdIsSun
};

namespace schedule {

inline constexpr int kMinInterval = 1;
inline constexpr int kMaxInterval = 24;
inline constexpr int kLastDayFrom = 29;  // a day of month from here on means the last day

// Weekday of a moment, 1 Monday .. 7 Sunday.
int DayOfTheWeek(plm::TDateTime moment);

plm::TDateTime NextRunTime(const TScheduleFields& f, plm::TDateTime now, bool fromFields);

plm::TDateTime NextOnce(const TScheduleFields& f, plm::TDateTime now, bool fromFields);
plm::TDateTime NextDaily(const TScheduleFields& f, plm::TDateTime now, bool fromFields);
plm::TDateTime NextWeekly(const TScheduleFields& f, plm::TDateTime now, bool fromFields);
plm::TDateTime NextMonthly(const TScheduleFields& f, plm::TDateTime now, bool fromFields);
plm::TDateTime NextWeekday(const TScheduleFields& f, plm::TDateTime now, bool fromFields);
bool IsBackupWeekday(const TScheduleFields& f, plm::TDateTime moment);
plm::TDateTime NextMonthDay(const TScheduleFields& f, plm::TDateTime now, bool fromFields);

}  // namespace schedule
