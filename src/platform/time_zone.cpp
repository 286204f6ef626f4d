/*
 * Converts between UTC and local broken-down time with the C library's zone functions. UtcSeconds
 * checks the fields and turns them into seconds with timegm, rejecting any date that normalisation
 * moved. Each conversion calls RefreshZone before localtime_r or mktime, so a new TZ is seen at
 * once, while the static state in RefreshZone, shared by all threads under its mutex, limits how
 * often tzset runs. GetLocalTime is GetSystemTime passed through SystemTimeToLocalTime.
 */
#include "platform/time_zone.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace scrivora::platform {
namespace {

// Fills only the date and time; weekday, day of year and daylight flag stay zero, and milliseconds
// are left out because tm has no field for them.
std::tm ToTm(const SystemTime& st) {
  std::tm t{};
  t.tm_year = st.year - 1900;
  t.tm_mon = st.month - 1;
  t.tm_mday = st.day;
  t.tm_hour = st.hour;
  t.tm_min = st.minute;
  t.tm_sec = st.second;
  return t;
}

// The day of week is copied from the tm, so the tm must come from gmtime_r, localtime_r, timegm or
// mktime, which fill tm_wday.
SystemTime FromTm(const std::tm& t, int32_t milliseconds) {
  SystemTime st;
  st.year = t.tm_year + 1900;
  st.month = t.tm_mon + 1;
  st.day_of_week = t.tm_wday;
  st.day = t.tm_mday;
  st.hour = t.tm_hour;
  st.minute = t.tm_min;
  st.second = t.tm_sec;
  st.milliseconds = milliseconds;
  return st;
}

// The fields must name a real moment: mktime/timegm would silently carry
// 2001-02-30 over into March.
bool InRange(const SystemTime& st) {
  // Day is only checked against 31 here; a day too large for its month is caught later by
  // SameDate. The year bounds keep year - 1900 within tm_year.
  return st.month >= 1 && st.month <= 12 && st.day >= 1 && st.day <= 31 && st.hour >= 0 &&
         st.hour <= 23 && st.minute >= 0 && st.minute <= 59 && st.second >= 0 && st.second <= 59 &&
         st.milliseconds >= 0 && st.milliseconds <= 999 && st.year > -2000000000 &&
         st.year < 2000000000;
}

bool SameDate(const std::tm& a, const SystemTime& st) {
  return a.tm_year + 1900 == st.year && a.tm_mon + 1 == st.month && a.tm_mday == st.day;
}

// timegm normalises t in place, so a changed date shows that the day overflowed: 2001-02-30
// becomes 2001-03-02, the month differs, and the result is false. Time fields within range can
// never carry into the date.
bool UtcSeconds(const SystemTime& utc, std::time_t& seconds) {
  if (!InRange(utc)) return false;
  std::tm t = ToTm(utc);
  seconds = timegm(&t);
  return SameDate(t, utc);
}

// Reads the zone rules again when TZ changed since the last reading, and
// otherwise at most once a second: each reading stats the zone file, which
// costs more than the conversion itself when every log line asks for it.
void RefreshZone() {
  // Shared by every thread and read or written only under this mutex; read starts false, so the
  // first call always runs tzset.
  static std::mutex mutex;
  static bool read = false;
  static bool hadTz = false;
  static std::string lastTz;
  static std::chrono::steady_clock::time_point lastRead;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  const char* tz = std::getenv("TZ");
  // Presence and text must both match, so an unset TZ and an empty TZ count as different.
  const bool sameTz = (tz != nullptr) == hadTz && (!tz || lastTz == tz);
  // Two calls 0.4 s apart with the same TZ: the second returns here without reading the zone
  // again.
  if (read && sameTz && now - lastRead < std::chrono::seconds(1)) return;
  tzset();
  read = true;
  hadTz = tz != nullptr;
  lastTz = tz ? tz : "";
  lastRead = now;
}

}  // namespace

SystemTime GetSystemTime() {
  const int64_t ms = NowUnixMilliseconds();
  int64_t seconds = ms / 1000, rest = ms % 1000;
  // Floors toward minus infinity: -1500 ms gives seconds -1 and rest -500, corrected to seconds -2
  // and rest 500.
  if (rest < 0) rest += 1000, --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&t, &fields);
  return FromTm(fields, static_cast<int32_t>(rest));
}

SystemTime GetLocalTime() {
  SystemTime local;
  SystemTimeToLocalTime(GetSystemTime(), local);
  return local;
}

bool SystemTimeToLocalTime(const SystemTime& utc, SystemTime& local) {
  std::time_t seconds;
  if (!UtcSeconds(utc, seconds)) return false;
  RefreshZone();
  std::tm t{};
  if (!localtime_r(&seconds, &t)) return false;
  local = FromTm(t, utc.milliseconds);
  return true;
}

bool LocalTimeToSystemTime(const SystemTime& local, SystemTime& utc) {
  std::time_t probe;
  // The local fields are passed off as UTC only to check the date; probe itself is never used.
  if (!UtcSeconds(local, probe)) return false;  // validates the date itself
  std::tm t = ToTm(local);
  t.tm_isdst = -1;  // let the zone's rules decide whether daylight time applies
  RefreshZone();
  errno = 0;
  const std::time_t seconds = mktime(&t);
  // mktime also returns -1 for the real moment one second before 1970, so only a set errno marks
  // failure.
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) return false;
  std::tm u{};
  if (!gmtime_r(&seconds, &u)) return false;
  utc = FromTm(u, local.milliseconds);
  return true;
}

TimeZoneInformation GetTimeZoneInformation() {
  RefreshZone();
  const std::time_t now = static_cast<std::time_t>(NowUnixMilliseconds() / 1000);
  std::tm t{};
  localtime_r(&now, &t);
  TimeZoneInformation info;
  // tm_gmtoff is seconds east of UTC; negated and divided by 60, UTC+1 (3600 s) gives bias -60.
  info.bias = static_cast<int32_t>(-t.tm_gmtoff / 60);
  // tzname is the pair that tzset in RefreshZone fills; a null entry becomes an empty name.
  info.standard_name = tzname[0] ? tzname[0] : "";
  info.daylight_name = tzname[1] ? tzname[1] : "";
  info.daylight_now = t.tm_isdst > 0;
  return info;
}

}  // namespace scrivora::platform
