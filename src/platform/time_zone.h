#pragma once

#include <cstdint>
#include <string>

namespace scrivora::platform {

// Broken-down time as the system's clock and time-zone conversions give it:
// month 1-12, day of week 0 = Sunday. The stand-in for the SYSTEMTIME record.
struct SystemTime {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day_of_week = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t milliseconds = 0;
};

// The current zone as the process sees it (POSIX TZ). `bias` is minutes with
// UTC = local + bias at this moment, so UTC-3:30 has bias 210.
struct TimeZoneInformation {
  int32_t bias = 0;
  std::string standard_name;
  std::string daylight_name;
  bool daylight_now = false;
};

// Now, from the installed clock (platform/clock.h), in UTC and in local time.
SystemTime GetSystemTime();
SystemTime GetLocalTime();

// UTC fields to local fields and back with the rules of the current zone. A
// change of TZ takes effect at once; a change of the system's zone file
// within a second. False for fields that name no valid date and time; the day
// of week is computed, milliseconds are carried. Thread-safe (the C library
// guards its zone state), but changing TZ while other threads convert is not.
bool SystemTimeToLocalTime(const SystemTime& utc, SystemTime& local);
bool LocalTimeToSystemTime(const SystemTime& local, SystemTime& utc);

TimeZoneInformation GetTimeZoneInformation();

}  // namespace scrivora::platform
