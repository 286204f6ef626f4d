/*
 * Keeps the process-wide clock as a replaceable function guarded by a mutex, falling back to the
 * system clock in milliseconds since the Unix epoch.
 */
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace scrivora::platform {
namespace {

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}

ClockSource& Source() {
  static ClockSource source;
  return source;
}

int64_t SystemNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ClockSource SetClockSource(ClockSource source) {
  std::lock_guard lock(ClockMutex());
  return std::exchange(Source(), std::move(source));
}

int64_t NowUnixMilliseconds() {
  // The source is copied under the lock and called outside it, so a slow source does not block
  // other callers, and a source that itself calls SetClockSource does not deadlock.
  ClockSource source;
  {
    std::lock_guard lock(ClockMutex());
    source = Source();
  }
  return source ? source() : SystemNow();
}

}  // namespace scrivora::platform
