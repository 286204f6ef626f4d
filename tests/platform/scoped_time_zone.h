#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace scrivora::test {

// Sets TZ (a POSIX rule such as "NST+3:30" or a zone name) for the lifetime of
// the object and restores the previous value. Not thread-safe: tests only.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    Set(tz);
  }
  ~ScopedTimeZone() { Set(previous_ ? previous_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* tz) {
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> previous_;
};

}  // namespace scrivora::test
