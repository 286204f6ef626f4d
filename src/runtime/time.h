#pragma once

#include <cstdint>
#include <string>

namespace scrivora {

// Dates are day numbers: days of the proleptic Gregorian calendar with
// 0001-01-01 00:00 as 1.0 and the time of day as the fraction; 0 means "no
// date". These functions turn them into calendar fields and texts, in UTC and
// in the local zone. All are thread-safe; the local ones read the process's
// current zone (TZ) on every call.

// Calendar fields, each a signed 32-bit value in this order. Month 1-12, day
// 1-31, day of week 0 = Sunday ... 6 = Saturday.
struct CalendarFields {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t day_of_week = 0;

  friend bool operator==(const CalendarFields&, const CalendarFields&) = default;
};

// Days before each month (index 1-12; 13 is the year's length) and days in
// each month (index 1-12), for common [0] and leap [1] years.
inline constexpr int32_t kDaysBeforeMonth[2][14] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
inline constexpr int32_t kDaysInMonth[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Month offsets of the day-of-week formula (index 1-12).
inline constexpr int32_t kDayOfWeekOffset[13] = {0, 0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};

constexpr bool IsLeapYear(int32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// 0 = Sunday ... 6 = Saturday.
int32_t DayOfWeek(int32_t year, int32_t month, int32_t day);

// The day number of the fields (day of week ignored); 0 when the month is not
// 1-12 or the day does not exist in that month of that year.
double DayNumberFromFields(const CalendarFields& fields);

// The fields of a day number, the time rounded to the nearest second. False
// for a value that is not finite or whose year does not fit the fields.
// A time that rounds up to midnight gives 00:00:00 of the next day.
bool FieldsFromDayNumber(double day_number, CalendarFields& fields);

// The local fields of a UTC day number, and the UTC day number of local
// fields, with the current zone's rules. False (0 for the day number) when
// the fields name no date or the zone conversion fails.
bool LocalFieldsFromDayNumber(double utc_day_number, CalendarFields& local);
double DayNumberFromLocalFields(const CalendarFields& local);

// A UTC day number shifted into local time, and back; 0 stays 0.
double UtcToLocalDayNumber(double utc_day_number);
double LocalToUtcDayNumber(double local_day_number);

// Now, from the library's clock (platform/clock.h), to the second. Every date
// the store stamps with the current time is UTC.
double Now();
CalendarFields NowUtcFields();
CalendarFields NowLocalFields();

// Times of the note service, milliseconds since 1970-01-01 UTC:
// days = ms / 86400000 + 719163, and back; 0 and 0 stand for "no date" on both
// sides. The way back rounds to the nearest millisecond so a value survives the
// round trip unchanged.
inline constexpr double kUnixEpochDayNumber = 719163.0;
double DayNumberFromServiceTime(int64_t milliseconds);
int64_t ServiceTimeFromDayNumber(double day_number);

// "%04d/%02u/%02u %02u:%02u:%02u" of a day number's fields. False (and an
// empty text) when the value has no fields or the text would not fit a
// 128-character buffer.
bool DayNumberToText(double day_number, std::u16string& text);

// Flags of LocalDateTimeText.
inline constexpr uint32_t kDateTimeDate = 0x1;
inline constexpr uint32_t kDateTimeTime = 0x2;
inline constexpr uint32_t kDateTimeSeconds = 0x4;

// The current local date ("%04d/%02u/%02u") and/or time ("%02u:%02u", with
// kDateTimeSeconds "%02u:%02u:%02u"), separated by a space when both.
std::u16string LocalDateTimeText(uint32_t flags);

// The local zone now as "(UTC%+02d:%02u)": the difference between the local
// and the UTC day number of now in whole minutes, as hours and minutes, e.g.
// "(UTC+1:00)", "(UTC-3:30)", "(UTC+10:00)".
std::u16string TimeZoneText();

}  // namespace scrivora
