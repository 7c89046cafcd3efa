/*
 * Checks conversion between Unix times, packed DOS date-time stamps and TDateTime day values. The
 * fixture switches TZ to a zone with daylight-saving time and restores it afterwards, so
 * local-time results are fixed. Utc builds moments independent of the zone, and Stamp packs the
 * expected stamps. The cases cover the spring gap and the repeated autumn hour, rounding to
 * two-second steps, clamping to the DOS range, and fallback values for impossible fields. The last
 * tests check the calendar limits and the day count of TDateTime.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/plmDosTime.h"

namespace plm {
namespace {

// Runs the test body in a time zone with daylight-saving time (the rules of Central Europe,
// given as a POSIX rule so that no zone database is needed).
class DosTimeInZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    // In the POSIX rule, standard time is one hour east of UTC. Summer time runs from the last
    // Sunday of March at 02:00 to the last Sunday of October at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Without tzset, the C library's local-time functions may go on using the previous zone.
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // TZ is restored or removed, so tests that run later see the zone they started with.
    tzset();
  }
  static time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
  }
  static uint32_t Stamp(int y, int mo, int d, int h, int mi, int s) {
    // The date packs year−1980, month and day at bits 9, 5 and 0, so 1980-01-01 gives 0x21. The
    // time packs hour, minute and seconds/2 at bits 11, 5 and 0.
    return (static_cast<uint32_t>((y - 1980) << 9 | mo << 5 | d) << 16) |
           static_cast<uint32_t>(h << 11 | mi << 5 | s / 2);
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(DosTimeInZone, LocalTimeAtTheFilesOwnDate) {
  const struct {
    const char* what;
    time_t utc;
    uint32_t stamp;
    // This is false where two moments share one stamp, in the repeated hour and for odd seconds,
    // so the way back cannot return the input.
    bool roundTrips;  // DosDateTimeToUnix gives the same moment back
  } cases[] = {
      {"first DOS second", Utc(1979, 12, 31, 23, 0, 0), Stamp(1980, 1, 1, 0, 0, 0), true},
      {"leap day", Utc(2024, 2, 29, 11, 34, 56), Stamp(2024, 2, 29, 12, 34, 56), true},
      {"winter, offset +1", Utc(2023, 1, 15, 12, 0, 0), Stamp(2023, 1, 15, 13, 0, 0), true},
      {"summer, offset +2", Utc(2023, 7, 15, 12, 0, 0), Stamp(2023, 7, 15, 14, 0, 0), true},
      {"just before spring change", Utc(2023, 3, 26, 0, 59, 58), Stamp(2023, 3, 26, 1, 59, 58), true},
      {"just after spring change", Utc(2023, 3, 26, 1, 0, 0), Stamp(2023, 3, 26, 3, 0, 0), true},
      {"repeated hour, first pass", Utc(2023, 10, 29, 0, 30, 0), Stamp(2023, 10, 29, 2, 30, 0), true},
      {"repeated hour, second pass", Utc(2023, 10, 29, 1, 30, 0), Stamp(2023, 10, 29, 2, 30, 0), false},
      {"after autumn change", Utc(2023, 10, 29, 2, 0, 0), Stamp(2023, 10, 29, 3, 0, 0), true},
      {"odd second rounds down", Utc(2023, 1, 15, 12, 0, 1), Stamp(2023, 1, 15, 13, 0, 0), false},
      {"odd second 59", Utc(2023, 1, 15, 12, 0, 59), Stamp(2023, 1, 15, 13, 0, 58), false},
      {"last DOS second", Utc(2107, 12, 31, 22, 59, 58), Stamp(2107, 12, 31, 23, 59, 58), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t s = LocalDosDateTime(c.utc);
    EXPECT_EQ(s, c.stamp) << std::hex << s;
    if (c.roundTrips) {
      EXPECT_EQ(DosDateTimeToUnix(s), c.utc);
    }
    // The date-time value shows the same wall-clock reading.
    int y, mo, d, h, mi, sec, ms;
    const TDateTime v = DosStampToDateTime(s);
    v.DecodeDate(y, mo, d);
    v.DecodeTime(h, mi, sec, ms);
    EXPECT_EQ(Stamp(y, mo, d, h, mi, sec), c.stamp);
    EXPECT_EQ(ms, 0);
  }
  // The repeated hour reads back as its first pass.
  EXPECT_EQ(DosDateTimeToUnix(Stamp(2023, 10, 29, 2, 30, 0)), Utc(2023, 10, 29, 0, 30, 0));
}

TEST_F(DosTimeInZone, OutOfRangeTimesAreClamped) {
  EXPECT_EQ(LocalDosDateTime(0), DosStampFirst);  // 1970: files without a real date
  EXPECT_EQ(LocalDosDateTime(-86400 * 365), DosStampFirst);
  // 22:59:59 UTC is 23:59:59 local time on 31 December 1979, one second before the DOS range
  // begins.
  EXPECT_EQ(LocalDosDateTime(Utc(1979, 12, 31, 22, 59, 59)), DosStampFirst);
  EXPECT_EQ(LocalDosDateTime(Utc(2108, 1, 1, 0, 0, 0)), DosStampLast);
  EXPECT_EQ(LocalDosDateTime(Utc(3000, 6, 1, 0, 0, 0)), DosStampLast);
  // The last stamp ends at :58 because seconds are stored halved.
  EXPECT_EQ(DosStampLast, Stamp(2107, 12, 31, 23, 59, 58));
  // Month 13 is impossible, and 2023 has no 29 February, so both give -1.
  EXPECT_EQ(DosDateTimeToUnix(Stamp(2023, 13, 1, 0, 0, 0)), -1);
  EXPECT_EQ(DosDateTimeToUnix(Stamp(2023, 2, 29, 0, 0, 0)), -1);
}

TEST(DosStamp, ToDateTime) {
  // Values count days from 1899-12-30, with the time of day as the fraction.
  const double minute = 1.0 / 1440;
  const struct {
    const char* what;
    uint32_t stamp;
    double value;
  } cases[] = {
      {"zero reads as 1980-01-01 00:01", 0, 29221 + minute},
      {"1980-01-01 00:00", 0x00210000, 29221},
      {"2000-02-29 23:59:58", (20u << 25 | 2u << 21 | 29u << 16) | (23u << 11 | 59u << 5 | 29u),
       36585 + (86400.0 - 2) / 86400},
      {"month 13 keeps its time of day", (1u << 25 | 13u << 21 | 1u << 16) | (1u << 11),
       DosFallbackValue + 1.0 / 24},
      {"day 0", (1u << 25 | 1u << 21) | 0, DosFallbackValue},
      {"day 31 of April", (1u << 25 | 4u << 21 | 31u << 16), DosFallbackValue},
      {"hour 24", (1u << 25 | 1u << 21 | 1u << 16) | (24u << 11), DosFallbackValue},
      {"minute 60", (1u << 25 | 1u << 21 | 1u << 16) | (60u << 5), DosFallbackValue},
      {"second 60", (1u << 25 | 1u << 21 | 1u << 16) | 30u, DosFallbackValue},
      {"2107-12-31", 0xFF9F0000, 75971},
  };
  // Day fractions are doubles, so the values are compared with a tolerance.
  for (const auto& c : cases) EXPECT_NEAR(DosStampToDateTime(c.stamp).Value(), c.value, 1e-8) << c.what;
}

TEST(DateValue, MakeDateAndCalendar) {
  TDateTime v;
  EXPECT_TRUE(TryMakeDate(1899, 12, 30, v));
  EXPECT_EQ(v.Value(), 0);
  EXPECT_TRUE(TryMakeDate(1980, 1, 1, v));
  EXPECT_EQ(v.Value(), 29221);
  EXPECT_TRUE(TryMakeDate(2000, 2, 29, v));
  // 1900 is a century year not divisible by 400, so it has no 29 February.
  EXPECT_FALSE(TryMakeDate(1900, 2, 29, v));
  EXPECT_FALSE(TryMakeDate(2023, 4, 31, v));
  EXPECT_FALSE(TryMakeDate(0, 1, 1, v));
  EXPECT_FALSE(TryMakeDate(10000, 1, 1, v));
  EXPECT_TRUE(TryMakeDate(9999, 12, 31, v));
  EXPECT_NEAR(MakeDateOrDefault(2023, 2, 30).Value(), DosFallbackValue, 1e-8);

  // The fraction counts forward from the floor day. -1.25 is day -2 (1899-12-28) plus 0.75, which
  // is 18:00.
  const TDateTime t = TDateTime::FromValue(-1.25);  // before 1899-12-30: linear day count
  int y, m, d, h, mi, s, ms;
  t.DecodeDate(y, m, d);
  t.DecodeTime(h, mi, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991228);
  EXPECT_EQ(h, 18);
}

}  // namespace
}  // namespace plm
