/*
 * Converts between day numbers and calendar fields with integer Gregorian arithmetic, and between
 * UTC and local time through the platform's SystemTime conversions. DateFromDay and
 * DayNumberFromFields are the two directions of the date part, and FieldsFromDayNumber adds the
 * rounding of the time of day. ZoneShift measures the zone offset at a moment by converting fields
 * through the platform and subtracting the two day numbers, and the UTC/local shifts add that
 * offset. The text functions format fields with snprintf and widen the ASCII result.
 */
#include "runtime/time.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/time_zone.h"

namespace scrivora {
namespace {

// Beyond this magnitude the year no longer fits the 32-bit fields.
constexpr double kMaxDayNumber = 7.0e11;

// Days of the years 1..y (integer divisions as the stored dates were made).
int64_t DaysBeforeYear(int64_t y) {
  // Example: y = 1 gives 365 and y = 4 gives 1460 + 1 = 1461, so 0001-01-01 is day 1 because
  // DaysBeforeYear(0) = 0.
  return 365 * y + y / 4 - y / 100 + y / 400;
}

int32_t YearLength(int64_t y) {
  return IsLeapYear(static_cast<int32_t>(y)) ? 366 : 365;
}

// Year, month, day and day of week of the whole day D.
void DateFromDay(int64_t D, CalendarFields& f) {
  // Dividing by the mean Gregorian year length guesses the number of whole years before D.
  const double estimate = static_cast<double>(D) / 365.2425;
  int64_t Y = static_cast<int64_t>(std::trunc(estimate));
  // trunc rounds toward zero, so a negative estimate is moved one year lower.
  if (D < 0) --Y;
  int64_t year;
  int64_t d = D - DaysBeforeYear(Y);
  // A positive d is the day within year Y + 1; otherwise D falls in year Y and is counted from the
  // end of Y - 1. Example: D = 366 gives Y = 1 and d = 366 - 365 = 1, so 0002-01-01.
  if (d > 0) {
    year = Y + 1;
  } else {
    year = Y;
    d = D - DaysBeforeYear(Y - 1);
  }
  // The estimate is off by at most a year; these settle it.
  while (d > YearLength(year)) d -= YearLength(year), ++year;
  while (d < 1) --year, d += YearLength(year);
  // The month is the last one whose days-before total is below d. Example: D = 365 in common year
  // 1 stops at December (334 < 365), giving day 365 - 334 = 31.
  const auto& before = kDaysBeforeMonth[IsLeapYear(static_cast<int32_t>(year))];
  int32_t month = 12;
  while (month > 1 && before[month] >= d) --month;
  f.year = static_cast<int32_t>(year);
  f.month = month;
  f.day = static_cast<int32_t>(d - before[month]);
  f.day_of_week = DayOfWeek(f.year, f.month, f.day);
}

CalendarFields FromSystemTime(const platform::SystemTime& st) {
  // The weekday is computed from the date, not taken from the platform structure.
  CalendarFields f{st.year, st.month, st.day, st.hour, st.minute, st.second, 0};
  f.day_of_week = DayOfWeek(f.year, f.month, f.day);
  return f;
}

platform::SystemTime ToSystemTime(const CalendarFields& f) {
  platform::SystemTime st;
  st.year = f.year;
  st.month = f.month;
  st.day = f.day;
  st.hour = f.hour;
  st.minute = f.minute;
  st.second = f.second;
  return st;
}

// The seconds-exact offset local - UTC (or UTC - local) at a moment, in days.
bool ZoneShift(double day_number, bool to_local, double& shift) {
  CalendarFields from, to;
  if (!FieldsFromDayNumber(day_number, from)) return false;
  platform::SystemTime converted;
  const bool ok = to_local ? platform::SystemTimeToLocalTime(ToSystemTime(from), converted)
                           : platform::LocalTimeToSystemTime(ToSystemTime(from), converted);
  if (!ok) return false;
  to = FromSystemTime(converted);
  // Example: UTC 09:00 converted to local 10:00 gives a shift of 1/24 day; the sign follows the
  // direction of the conversion.
  shift = DayNumberFromFields(to) - DayNumberFromFields(from);
  return true;
}

std::u16string WidenAscii(const char* ascii) {
  return std::u16string(ascii, ascii + std::strlen(ascii));
}

}  // namespace

int32_t DayOfWeek(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12) return 0;
  const int64_t y = month < 3 ? int64_t{year} - 1 : year;
  const int64_t sum = kDayOfWeekOffset[month] + y / 400 + y / 4 + day + y - y / 100;
  return static_cast<int32_t>((sum % 7 + 7) % 7);
}

double DayNumberFromFields(const CalendarFields& f) {
  if (f.month < 1 || f.month > 12) return 0;
  const int leap = IsLeapYear(f.year) ? 1 : 0;
  if (f.day < 1 || f.day > kDaysInMonth[leap][f.month]) return 0;
  const int64_t y1 = int64_t{f.year} - 1;
  const int64_t days = f.day + kDaysBeforeMonth[leap][f.month] + DaysBeforeYear(y1);
  const double seconds = static_cast<double>(f.hour) * 3600 + static_cast<double>(f.minute) * 60 +
                         static_cast<double>(f.second);
  return static_cast<double>(days) + seconds / 86400;
}

bool FieldsFromDayNumber(double x, CalendarFields& f) {
  // The magnitude limit keeps the year computed in DateFromDay within int32_t.
  if (!std::isfinite(x) || std::fabs(x) > kMaxDayNumber) return false;
  const double D = std::floor(x);
  const double h = (x - D) * 24;
  // Adding half a second (1/7200 hour, then 1/120 minute) before flooring rounds the time to the
  // nearest second. A fraction of 0.999999 gives hour 24, which the branch below turns into the
  // following midnight.
  int32_t hour = static_cast<int32_t>(std::floor(h + 1.0 / 7200));
  const double m = (h - hour) * 60;
  int32_t minute = static_cast<int32_t>(std::floor(m + 1.0 / 120));
  int32_t second = static_cast<int32_t>(std::floor((m - minute) * 60 + 0.5));
  int64_t day = static_cast<int64_t>(D);
  if (hour >= 24) {  // within half a second of midnight: it is the next day
    ++day;
    hour = minute = second = 0;
  }
  CalendarFields out;
  DateFromDay(day, out);
  out.hour = hour;
  // Floating-point error can push the rounded values just out of range, so the minute is clamped
  // at 0 and the second to 0..59.
  out.minute = minute < 0 ? 0 : minute;
  out.second = second < 0 ? 0 : second > 59 ? 59 : second;
  f = out;
  return true;
}

bool LocalFieldsFromDayNumber(double utc_day_number, CalendarFields& local) {
  CalendarFields utc;
  if (!FieldsFromDayNumber(utc_day_number, utc)) return false;
  platform::SystemTime st;
  if (!platform::SystemTimeToLocalTime(ToSystemTime(utc), st)) return false;
  local = FromSystemTime(st);
  return true;
}

double DayNumberFromLocalFields(const CalendarFields& local) {
  // Fields that name no date give 0 here, so the platform is never asked to convert them.
  if (DayNumberFromFields(local) == 0) return 0;
  platform::SystemTime st;
  if (!platform::LocalTimeToSystemTime(ToSystemTime(local), st)) return 0;
  return DayNumberFromFields(FromSystemTime(st));
}

double UtcToLocalDayNumber(double utc_day_number) {
  double shift;
  // A failed zone conversion returns the input unshifted, so callers cannot tell a failure from a
  // zero offset.
  if (utc_day_number == 0 || !ZoneShift(utc_day_number, true, shift)) return utc_day_number;
  return utc_day_number + shift;
}

double LocalToUtcDayNumber(double local_day_number) {
  double shift;
  if (local_day_number == 0 || !ZoneShift(local_day_number, false, shift)) return local_day_number;
  return local_day_number + shift;
}

CalendarFields NowUtcFields() {
  return FromSystemTime(platform::GetSystemTime());
}
CalendarFields NowLocalFields() {
  return FromSystemTime(platform::GetLocalTime());
}
double Now() {
  return DayNumberFromFields(NowUtcFields());
}

double DayNumberFromServiceTime(int64_t milliseconds) {
  if (milliseconds == 0) return 0;
  // Example: 86400000 ms, one day after the epoch, gives 719164. DayNumberFromFields of 1970-01-01
  // 00:00 gives 1 + 719162 = 719163.
  return static_cast<double>(milliseconds) / 86400000.0 + kUnixEpochDayNumber;
}

int64_t ServiceTimeFromDayNumber(double day_number) {
  if (day_number == 0 || !std::isfinite(day_number)) return 0;
  const double ms = std::round((day_number - kUnixEpochDayNumber) * 86400000.0);
  // Values at or beyond about 9.2e18 ms would not fit int64_t, so they map to 0, the same as no
  // date.
  if (std::fabs(ms) >= 9.2e18) return 0;
  return static_cast<int64_t>(ms);
}

bool DayNumberToText(double day_number, std::u16string& text) {
  text.clear();
  CalendarFields f;
  if (!FieldsFromDayNumber(day_number, f)) return false;
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u %02u:%02u:%02u", f.year,
                              static_cast<unsigned>(f.month), static_cast<unsigned>(f.day),
                              static_cast<unsigned>(f.hour), static_cast<unsigned>(f.minute),
                              static_cast<unsigned>(f.second));
  // A negative or truncated snprintf result leaves text empty and returns false.
  if (n < 0 || n >= static_cast<int>(sizeof buffer)) return false;
  text = WidenAscii(buffer);
  return true;
}

std::u16string LocalDateTimeText(uint32_t flags) {
  const CalendarFields f = NowLocalFields();
  char buffer[128];
  std::string out;
  if (flags & kDateTimeDate) {
    std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u", f.year, static_cast<unsigned>(f.month),
                  static_cast<unsigned>(f.day));
    out += buffer;
  }
  if (flags & kDateTimeTime) {
    if (!out.empty()) out += ' ';
    if (flags & kDateTimeSeconds) {
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", static_cast<unsigned>(f.hour),
                    static_cast<unsigned>(f.minute), static_cast<unsigned>(f.second));
    } else {
      std::snprintf(buffer, sizeof buffer, "%02u:%02u", static_cast<unsigned>(f.hour),
                    static_cast<unsigned>(f.minute));
    }
    out += buffer;
  }
  return WidenAscii(out.c_str());
}

std::u16string TimeZoneText() {
  const double utc = Now();
  // The offset is rounded to whole minutes. hours uses truncating division and rest takes the
  // absolute remainder: -210 minutes gives -3 and 30, and -30 minutes gives 0 and 30, which is the
  // case the branch below handles.
  const long long minutes = std::llround((UtcToLocalDayNumber(utc) - utc) * 1440);
  const int hours = static_cast<int>(minutes / 60);
  const unsigned rest = static_cast<unsigned>(std::llabs(minutes % 60));
  char buffer[32];
  // %+02d always writes the sign, and the sign counts towards the width, so
  // -3 is "-3" and 5 is "+5". Between -1 and 0 hours the sign would be lost
  // ("+0"), so that case writes "-0" itself.
  if (minutes < 0 && hours == 0) {
    std::snprintf(buffer, sizeof buffer, "(UTC-0:%02u)", rest);
  } else {
    std::snprintf(buffer, sizeof buffer, "(UTC%+02d:%02u)", hours, rest);
  }
  return WidenAscii(buffer);
}

}  // namespace scrivora
