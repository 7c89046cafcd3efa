// TDateTime: a local wall-clock date and time as a day count since 1899-12-30 with the time of day
// as the fraction. Kept as whole milliseconds inside so that arithmetic and comparisons are exact;
// Value() gives the floating-point day count.
#pragma once

#include <compare>
#include <cstdint>

namespace plm {

class TDateTime {
 public:
  static constexpr int64_t MsPerDay = 86'400'000;

  constexpr TDateTime() = default;  // 1899-12-30 00:00:00.000
  static constexpr TDateTime FromMilliseconds(int64_t ms) {
    TDateTime t;
    t.ms_ = ms;
    return t;
  }
  // From a floating-point day count, rounded to the nearest millisecond.
  static TDateTime FromValue(double days);

  // Milliseconds since 1899-12-30 00:00 (negative before it).
  constexpr int64_t Milliseconds() const { return ms_; }
  // Floating-point day count (linear, also before 1899-12-30).
  double Value() const { return static_cast<double>(ms_) / MsPerDay; }
  // Whole days since 1899-12-30 (rounded down) and the milliseconds of that day.
  int32_t Days() const;
  int32_t MsOfDay() const;

  // Calendar date (proleptic Gregorian, years 1..9999) at midnight; False for an impossible date.
  static bool TryEncodeDate(int year, int month, int day, TDateTime& value);
  // Time of day (hour 0..23, minute and second 0..59, ms 0..999) as an offset from day 0.
  static bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& value);
  void DecodeDate(int& year, int& month, int& day) const;
  void DecodeTime(int& hour, int& minute, int& second, int& ms) const;

  constexpr TDateTime operator+(TDateTime other) const { return FromMilliseconds(ms_ + other.ms_); }
  constexpr auto operator<=>(const TDateTime&) const = default;

 private:
  int64_t ms_ = 0;
};

}  // namespace plm
