// DOS date and time, as in the ZIP headers: a 32-bit value whose high 16 bits are the date (bits
// 15..9 year - 1980, 8..5 month, 4..0 day) and whose low 16 bits are the time (15..11 hour,
// 10..5 minute, 4..0 seconds / 2).
#pragma once

#include <cstdint>
#include <ctime>

#include "base/plmDateTime.h"

namespace plm {

// 1980-01-01 00:01:00, the value that stamp 0 and too-early stamps are read as.
inline constexpr uint32_t DosStampMinimum = 0x00210020;
// 1980-01-01 00:00:00 and 2107-12-31 23:59:58: the range LocalDosDateTime clamps to.
inline constexpr uint32_t DosStampFirst = 0x00210000;
inline constexpr uint32_t DosStampLast = 0xFF9FBF7D;
// The fallback date-time for an impossible date or time (1980-01-01, about a minute past midnight).
inline constexpr double DosFallbackValue = 29221.000694;

// Local DOS date-time of a file time (seconds since the Unix epoch): the local wall-clock time at
// that moment (the time-zone offset in force at the file's own date), seconds rounded down to an
// even number, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58. The same routine serves
// writing entries and comparing a file with its entry.
uint32_t LocalDosDateTime(time_t fileTime);

// The moment a local DOS date-time stands for, as seconds since the Unix epoch (for setting a
// file's time); -1 when the stamp holds an impossible date or time. In the hour that a
// daylight-saving change repeats, the earlier of the two moments.
time_t DosDateTimeToUnix(uint32_t stamp);

// File times as the NTFS time block of an entry holds them: 100-ns ticks since 1601-01-01 UTC.
// From nanoseconds since the Unix epoch (rounded down to a whole tick; 0 for a time before 1601).
uint64_t UnixNsToNtfsTicks(int64_t unixNs);
// Back to nanoseconds since the Unix epoch; a time outside what 64-bit nanoseconds hold (before
// 1677, after 2262) gives the nearest one they hold.
int64_t NtfsTicksToUnixNs(uint64_t ticks);

// False unless 1 <= year <= 9999, 1 <= month <= 12 and 1 <= day <= the month's length;
// else value := that date at midnight.
bool TryMakeDate(int year, int month, int day, TDateTime& value);
// TryMakeDate, or the fallback DosFallbackValue when it fails.
TDateTime MakeDateOrDefault(int year, int month, int day);

// Date-time of a DOS stamp. Stamp 0 reads as DosStampMinimum; an impossible date gives the fallback
// plus the time of day; an impossible time (hour > 23, minute or second > 59) gives the fallback.
TDateTime DosStampToDateTime(uint32_t stamp);

}  // namespace plm
