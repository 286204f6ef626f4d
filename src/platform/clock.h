#pragma once

#include <cstdint>
#include <functional>

namespace scrivora::platform {

// The one source of "now" for the whole library: milliseconds since
// 1970-01-01 00:00 UTC. The system clock by default; tests install their own
// to make time-dependent behaviour repeatable. Thread-safe.
using ClockSource = std::function<int64_t()>;

// Installs `source` (an empty function restores the system clock) and returns
// the one it replaces.
ClockSource SetClockSource(ClockSource source);

// The current time from the installed source.
int64_t NowUnixMilliseconds();

// Replaces the clock for the lifetime of the object, for tests.
class ScopedClock {
 public:
  explicit ScopedClock(ClockSource source) : previous_(SetClockSource(std::move(source))) {}
  ~ScopedClock() { SetClockSource(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  ClockSource previous_;
};

}  // namespace scrivora::platform
