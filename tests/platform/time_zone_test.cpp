/*
 * Tests conversion between UTC and local SystemTime under the TZ variable, with ScopedTimeZone
 * setting TZ and restoring it for each case. At builds the field sets, and ExpectFields compares
 * them along with the weekday the conversion fills in. The cases cover POSIX rules and zone names,
 * daylight time, half-hour offsets, a TZ change in mid-test, rejection of impossible fields, and
 * the current time read through a replaceable clock.
 */
#include "platform/time_zone.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/scoped_time_zone.h"

namespace scrivora::platform {
namespace {

// Milliseconds default to 0. day_of_week is not set here, because the tests compare it only on
// converted output.
SystemTime At(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t ms = 0) {
  SystemTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  t.milliseconds = ms;
  return t;
}

void ExpectFields(const SystemTime& got, const SystemTime& want, int32_t day_of_week) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_EQ(got.milliseconds, want.milliseconds);
  EXPECT_EQ(got.day_of_week, day_of_week);
}

TEST(TimeZone, ConvertsBothWaysWithTheZoneRules) {
  struct Case {
    const char* tz;
    SystemTime utc;
    SystemTime local;
    int32_t local_day_of_week;
  } cases[] = {
      // half-hour zone west of UTC crossing back over the new year
      {"NST+3:30", At(2000, 1, 1, 1, 0, 0, 250), At(1999, 12, 31, 21, 30, 0, 250), 5},
      {"America/St_Johns", At(2000, 1, 1, 1, 0, 0), At(1999, 12, 31, 21, 30, 0), 5},
      // daylight time in summer, standard time in winter
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2021, 7, 1, 12, 0, 0), At(2021, 7, 1, 14, 0, 0), 4},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(2021, 1, 1, 12, 0, 0), At(2021, 1, 1, 13, 0, 0), 5},
      {"Europe/Berlin", At(2021, 7, 1, 12, 0, 0), At(2021, 7, 1, 14, 0, 0), 4},
      {"UTC0", At(1970, 1, 1, 0, 0, 0), At(1970, 1, 1, 0, 0, 0), 4},
      {"IST-5:30", At(2024, 2, 28, 20, 0, 0), At(2024, 2, 29, 1, 30, 0), 4},
  };
  // Each case converts UTC to local, then converts the expected local time back. On the way back
  // only year, day, hour and minute are compared. Example: NST+3:30 lies three and a half hours
  // west, so 01:00 UTC on 1 January 2000 becomes 21:30 on Friday 31 December (day 5). IST-5:30
  // moves 20:00 on 28 February 2024 into the leap day.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    test::ScopedTimeZone zone(c.tz);
    SystemTime local, utc;
    ASSERT_TRUE(SystemTimeToLocalTime(c.utc, local));
    ExpectFields(local, c.local, c.local_day_of_week);
    ASSERT_TRUE(LocalTimeToSystemTime(c.local, utc));
    EXPECT_EQ(utc.year, c.utc.year);
    EXPECT_EQ(utc.day, c.utc.day);
    EXPECT_EQ(utc.hour, c.utc.hour);
    EXPECT_EQ(utc.minute, c.utc.minute);
  }
}

TEST(TimeZone, FollowsAChangeOfTz) {
  const SystemTime utc = At(2010, 6, 15, 12, 0, 0);
  SystemTime local;
  {
    test::ScopedTimeZone zone("UTC0");
    ASSERT_TRUE(SystemTimeToLocalTime(utc, local));
    EXPECT_EQ(local.hour, 12);
  }
  {
    test::ScopedTimeZone zone("NST+3:30");
    ASSERT_TRUE(SystemTimeToLocalTime(utc, local));
    EXPECT_EQ(local.hour, 8);
    EXPECT_EQ(local.minute, 30);
    // The bias is in minutes, positive west of UTC: 3 h 30 min gives 210.
    EXPECT_EQ(GetTimeZoneInformation().bias, 210);
    // A new TZ counts at once, even before anyone calls tzset.
    setenv("TZ", "UTC0", 1);
    // When this block ends, ScopedTimeZone restores the value it saved at construction, not the
    // UTC0 set just above.
    ASSERT_TRUE(SystemTimeToLocalTime(utc, local));
    EXPECT_EQ(local.hour, 12);
    EXPECT_EQ(local.minute, 0);
  }
}

TEST(TimeZone, RejectsFieldsThatNameNoMoment) {
  test::ScopedTimeZone zone("UTC0");
  // Each entry breaks one field: 29 February in a non-leap year, 31 April, month 13 and 0, day 0,
  // hour 24, minute 60, second 60. Both directions must refuse every one.
  const SystemTime bad[] = {At(2001, 2, 29, 0, 0, 0), At(2000, 4, 31, 0, 0, 0),
                            At(2000, 13, 1, 0, 0, 0), At(2000, 0, 1, 0, 0, 0),
                            At(2000, 1, 0, 0, 0, 0),  At(2000, 1, 1, 24, 0, 0),
                            At(2000, 1, 1, 0, 60, 0), At(2000, 1, 1, 0, 0, 60)};
  for (const auto& t : bad) {
    SCOPED_TRACE(testing::Message() << t.year << "-" << t.month << "-" << t.day << " " << t.hour
                                    << ":" << t.minute << ":" << t.second);
    SystemTime out;
    EXPECT_FALSE(SystemTimeToLocalTime(t, out));
    EXPECT_FALSE(LocalTimeToSystemTime(t, out));
  }
}

TEST(TimeZone, NowComesFromTheInstalledClock) {
  test::ScopedTimeZone zone("NST+3:30");
  // A count of -1 ms falls one millisecond before the epoch, on Wednesday 31 December 1969 (day
  // 3), so negative counts round down rather than toward zero.
  struct Case {
    int64_t ms;
    SystemTime utc;
    int32_t day_of_week;
  } cases[] = {
      {0, At(1970, 1, 1, 0, 0, 0), 4},
      {-1, At(1969, 12, 31, 23, 59, 59, 999), 3},
      {1234567890123, At(2009, 2, 13, 23, 31, 30, 123), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    // Replaces the clock source with a fixed count of Unix milliseconds for this iteration only.
    ScopedClock clock([&] { return c.ms; });
    ExpectFields(GetSystemTime(), c.utc, c.day_of_week);
    SystemTime expected_local;
    ASSERT_TRUE(SystemTimeToLocalTime(c.utc, expected_local));
    // The expected value comes from SystemTimeToLocalTime under the same zone, so GetLocalTime
    // must agree with it for the installed clock.
    ExpectFields(GetLocalTime(), expected_local, expected_local.day_of_week);
  }
}

TEST(Clock, ScopedClockRestoresTheSystemClock) {
  {
    ScopedClock clock([] { return int64_t{42}; });
    EXPECT_EQ(NowUnixMilliseconds(), 42);
  }
  // Once the scoped clock is gone the real clock is back. The lower bound only shows the value is
  // no longer 42.
  EXPECT_GT(NowUnixMilliseconds(), int64_t{1600000000000});
}

}  // namespace
}  // namespace scrivora::platform
