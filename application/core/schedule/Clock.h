// The source of "now" for everything that depends on the date: the local wall-clock date and time
// as the program's date-time value. Tests hand in a clock of their own so that schedules do not
// depend on today.
#pragma once

#include "base/plmDateTime.h"

class TClock {
 public:
  virtual ~TClock() = default;
  virtual plm::TDateTime Now() const = 0;
};

// The computer's clock, in local time (daylight saving applied).
class TSystemClock : public TClock {
 public:
  plm::TDateTime Now() const override;
  // One instance for the whole program; it has no state.
  static const TSystemClock& Instance();
};
