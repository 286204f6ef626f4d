/*
 * Tests conversions between day numbers, calendar fields, text and millisecond service times, in
 * UTC and in the local zone. A day number counts days with 0001-01-01 as day 1 and the time of day
 * as its fraction, and 0 stands for no date. Local-time tests set the zone with ScopedTimeZone,
 * and tests that read the current time fix the clock with ScopedClock, so their results do not
 * depend on when they run.
 */
#include "runtime/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/clock.h"
#include "platform/scoped_time_zone.h"

namespace scrivora {
namespace {

// Fields go in the order year, month, day, hour, minute, second, day of week; the day of week
// defaults to 0 for tests that do not check it.
CalendarFields F(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s,
                 int32_t dow = 0) {
  return {y, mo, d, h, mi, s, dow};
}

// Records a test failure if the conversion is refused, so callers can compare the text directly.
std::u16string Text(double day_number) {
  std::u16string text;
  EXPECT_TRUE(DayNumberToText(day_number, text));
  return text;
}

TEST(DayNumber, KnownDatesBothWays) {
  struct Case {
    double day_number;
    CalendarFields fields;
  } cases[] = {
      {1.0, F(1, 1, 1, 0, 0, 0, 1)},  // a Monday
      {719163.0, F(1970, 1, 1, 0, 0, 0, 4)},
      {719163.5, F(1970, 1, 1, 12, 0, 0, 4)},
      {730485.25, F(2000, 12, 31, 6, 0, 0, 0)},
      {730179.0, F(2000, 2, 29, 0, 0, 0, 2)},
      {733451.0 + (23 * 3600 + 31 * 60 + 30) / 86400.0, F(2009, 2, 13, 23, 31, 30, 5)},
      {3652059.0, F(9999, 12, 31, 0, 0, 0, 5)},
  };
  // Day of week 0 is Sunday, and the cases agree with the day number modulo 7: 719163 = 7 * 102737
  // + 4 gives 4, a Thursday, and 730485 is a multiple of 7, a Sunday.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day_number);
    CalendarFields f;
    ASSERT_TRUE(FieldsFromDayNumber(c.day_number, f));
    EXPECT_EQ(f, c.fields);
    EXPECT_DOUBLE_EQ(DayNumberFromFields(c.fields), c.day_number);
  }
}

// Every day from 0001-01-01 to 9999-12-31 follows the one before it, so the
// year estimate and the month search hold everywhere, leap days included.
TEST(DayNumber, EveryDayOfTheCalendarRoundTrips) {
  CalendarFields prev;
  ASSERT_TRUE(FieldsFromDayNumber(1.0, prev));
  // Walks all 3,652,059 days one by one, comparing each with the day before.
  for (int day = 2; day <= 3652059; ++day) {
    CalendarFields f;
    ASSERT_TRUE(FieldsFromDayNumber(day, f)) << day;
    const bool next_day = f.year == prev.year && f.month == prev.month && f.day == prev.day + 1;
    // kDaysInMonth is indexed by the leap-year flag and then the 1-based month.
    const bool next_month = f.year == prev.year && f.month == prev.month + 1 && f.day == 1 &&
                            prev.day == kDaysInMonth[IsLeapYear(prev.year)][prev.month];
    const bool next_year =
        f.year == prev.year + 1 && f.month == 1 && f.day == 1 && prev.month == 12 && prev.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << day;
    ASSERT_EQ(f.day_of_week, (prev.day_of_week + 1) % 7) << day;
    ASSERT_EQ(DayNumberFromFields(f), day) << day;
    prev = f;
  }
}

TEST(DayNumber, RejectsDaysThatDoNotExist) {
  // 1900 is not a leap year, being divisible by 100 but not by 400, while 1600 and 2000 are;
  // months and days outside their range are refused too. A refused date gives 0.0, the same value
  // as no date.
  const CalendarFields bad[] = {F(1900, 2, 29, 0, 0, 0), F(2001, 2, 29, 0, 0, 0),
                                F(2000, 4, 31, 0, 0, 0), F(2000, 0, 1, 0, 0, 0),
                                F(2000, 13, 1, 0, 0, 0), F(2000, 1, 0, 0, 0, 0),
                                F(2000, 1, 32, 0, 0, 0)};
  for (const auto& f : bad) {
    SCOPED_TRACE(testing::Message() << f.year << "-" << f.month << "-" << f.day);
    EXPECT_EQ(DayNumberFromFields(f), 0.0);
  }
  EXPECT_NE(DayNumberFromFields(F(2000, 2, 29, 0, 0, 0)), 0.0);
  EXPECT_NE(DayNumberFromFields(F(1600, 2, 29, 0, 0, 0)), 0.0);
}

TEST(DayNumber, RoundsTheTimeToTheNearestSecond) {
  const double second = 1.0 / 86400;
  struct Case {
    double day_number;
    const char16_t* text;
  } cases[] = {
      {719163.0 + 1.49 * second, u"1970/01/01 00:00:01"},
      {719163.0 + 1.51 * second, u"1970/01/01 00:00:02"},
      {719163.0 + 59.6 * second, u"1970/01/01 00:01:00"},
      {719163.0 + 3599.6 * second, u"1970/01/01 01:00:00"},
      // within half a second of midnight the time is the next day's 00:00:00
      {730485.0 + 86399.7 * second, u"2001/01/01 00:00:00"},
      {730485.0 + 86399.4 * second, u"2000/12/31 23:59:59"},
  };
  // Times are rounded, not truncated: 1.49 s gives 00:00:01 and 1.51 s gives 00:00:02, and the
  // carry can run through minutes and hours into the next day and year.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
    EXPECT_EQ(Text(c.day_number), c.text);
  }
}

TEST(DayNumberToText, FormatsAndRefusesValuesWithoutFields) {
  EXPECT_EQ(Text(719163.5), u"1970/01/01 12:00:00");
  EXPECT_EQ(Text(730485.25), u"2000/12/31 06:00:00");
  // Years past 9999 are printed with all their digits.
  EXPECT_EQ(Text(DayNumberFromFields(F(12345, 6, 7, 8, 9, 10))), u"12345/06/07 08:09:10");
  // Starting from stale text checks that a refused value also clears the output.
  std::u16string text = u"stale";
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    EXPECT_FALSE(DayNumberToText(bad, text)) << bad;
    EXPECT_TRUE(text.empty());
  }
}

TEST(ServiceTime, ConvertsMillisecondsSince1970) {
  struct Case {
    int64_t ms;
    double day_number;
  } cases[] = {
      {0, 0.0},  // no date on either side
      {86400000, 719164.0},
      {-86400000, 719162.0},
      {43200000, 719163.5},
      {1234567890000, 733451.0 + (23 * 3600 + 31 * 60 + 30) / 86400.0},
  };
  // A time converts as 719163 plus ms / 86400000 days, so 43200000 ms is 719163.5, while 0 stays 0
  // in both directions to mean no date.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_DOUBLE_EQ(DayNumberFromServiceTime(c.ms), c.day_number);
    EXPECT_EQ(ServiceTimeFromDayNumber(c.day_number), c.ms);
  }
  // Every millisecond survives the round trip.
  for (int64_t ms = 1700000000000; ms < 1700000000000 + 5000; ms += 7) {
    // Stepping by 7 ms through five seconds checks that floating-point error in the day fraction
    // never moves a value to a neighbouring millisecond.
    ASSERT_EQ(ServiceTimeFromDayNumber(DayNumberFromServiceTime(ms)), ms);
  }
}

TEST(LocalTime, ConvertsDayNumbersWithTheCurrentZone) {
  // In a POSIX zone string '+3:30' means 3 hours 30 minutes west of UTC, so midnight UTC on
  // 1970-01-01 is 20:30 the evening before, a Wednesday.
  test::ScopedTimeZone zone("NST+3:30");
  CalendarFields local;
  ASSERT_TRUE(LocalFieldsFromDayNumber(719163.0, local));
  EXPECT_EQ(local, F(1969, 12, 31, 20, 30, 0, 3));
  EXPECT_DOUBLE_EQ(DayNumberFromLocalFields(local), 719163.0);
  EXPECT_DOUBLE_EQ(UtcToLocalDayNumber(719163.0), 719163.0 - 3.5 / 24);
  EXPECT_DOUBLE_EQ(LocalToUtcDayNumber(719163.0 - 3.5 / 24), 719163.0);
  // No date stays no date, and invalid local fields give 0.0 just as in UTC.
  EXPECT_EQ(UtcToLocalDayNumber(0), 0.0);
  EXPECT_EQ(DayNumberFromLocalFields(F(2001, 2, 29, 0, 0, 0)), 0.0);
}

TEST(LocalTime, DaylightTimeFollowsTheDate) {
  test::ScopedTimeZone zone("America/St_Johns");
  CalendarFields local;
  // This zone is at -2:30 in July and -3:30 in January, so the offset follows the date being
  // converted, not the current date.
  ASSERT_TRUE(LocalFieldsFromDayNumber(DayNumberFromFields(F(2021, 7, 1, 12, 0, 0)), local));
  EXPECT_EQ(local, F(2021, 7, 1, 9, 30, 0, 4));  // NDT, -2:30
  ASSERT_TRUE(LocalFieldsFromDayNumber(DayNumberFromFields(F(2021, 1, 1, 12, 0, 0)), local));
  EXPECT_EQ(local, F(2021, 1, 1, 8, 30, 0, 5));  // NST, -3:30
}

// 2009-02-13 23:31:30.123 UTC.
constexpr int64_t kFixedNow = 1234567890123;

TEST(Now, ComesFromTheClockInUtcToTheSecond) {
  test::ScopedTimeZone zone("NST+3:30");
  // The clock returns milliseconds since 1970; Now drops the 123 ms, and local time is 23:31:30
  // minus 3:30, giving 20:01:30.
  platform::ScopedClock clock([] { return kFixedNow; });
  EXPECT_DOUBLE_EQ(Now(), DayNumberFromFields(F(2009, 2, 13, 23, 31, 30)));
  EXPECT_EQ(NowUtcFields(), F(2009, 2, 13, 23, 31, 30, 5));
  EXPECT_EQ(NowLocalFields(), F(2009, 2, 13, 20, 1, 30, 5));
}

TEST(LocalDateTimeText, FlagsChooseDateTimeAndSeconds) {
  test::ScopedTimeZone zone("NST+3:30");
  platform::ScopedClock clock([] { return kFixedNow; });
  struct Case {
    uint32_t flags;
    const char16_t* text;
  } cases[] = {
      {0x0, u""},
      {0x1, u"2009/02/13"},
      {0x2, u"20:01"},
      {0x3, u"2009/02/13 20:01"},
      {0x4, u""},
      {0x6, u"20:01:30"},
      {0x7, u"2009/02/13 20:01:30"},
  };
  // Bit 0x1 adds the date, 0x2 the time and 0x4 the seconds, which only show with 0x2; date and
  // time are joined by a space.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(LocalDateTimeText(c.flags), c.text);
  }
}

// "%+02d" always prints the sign, and the sign counts towards the width of
// two: -3 prints "-3", 5 prints "+5", 0 prints "+0", 10 prints "+10". The
// minutes are the remainder without sign. A zone between -1:00 and 0:00 would
// lose its sign through "%+02d" of 0 hours, so it is written as "-0:30".
TEST(TimeZoneText, SignedHoursAndMinutes) {
  // The clock is fixed in February, so zones with daylight rules are read at a known date.
  platform::ScopedClock clock([] { return kFixedNow; });
  struct Case {
    const char* tz;
    const char16_t* text;
  } cases[] = {
      {"NST+3:30", u"(UTC-3:30)"},
      {"America/St_Johns", u"(UTC-3:30)"},
      {"IST-5:30", u"(UTC+5:30)"},
      {"NPT-5:45", u"(UTC+5:45)"},
      {"UTC0", u"(UTC+0:00)"},
      {"AEST-10", u"(UTC+10:00)"},
      {"HST+10", u"(UTC-10:00)"},
      {"XXX+0:30", u"(UTC-0:30)"},
      {"EST5EDT,M3.2.0,M11.1.0", u"(UTC-5:00)"},  // February: standard time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // Each zone is set and restored within its own pass of the loop.
    test::ScopedTimeZone zone(c.tz);
    EXPECT_EQ(TimeZoneText(), c.text);
  }
}

}  // namespace
}  // namespace scrivora
