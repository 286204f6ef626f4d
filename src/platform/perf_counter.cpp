/*
 * Provides the timing counter as a replaceable function guarded by a mutex, falling back to
 * steady_clock nanoseconds. The frequency is always reported as 1e9.
 */
#include "platform/perf_counter.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace scrivora::platform {
namespace {

std::mutex& PerfSourceMutex() {
  static std::mutex m;
  return m;
}

PerfCounterSource& PerfSource() {
  static PerfCounterSource source;
  return source;
}

}  // namespace

PerfCounterSource SetPerfCounterSource(PerfCounterSource source) {
  std::lock_guard lock(PerfSourceMutex());
  return std::exchange(PerfSource(), std::move(source));
}

bool QueryPerformanceCounter(int64_t& count) {
  // The source is copied under the lock and called outside it, so a slow or failing test source
  // does not hold the lock.
  PerfCounterSource source;
  {
    std::lock_guard lock(PerfSourceMutex());
    source = PerfSource();
  }
  if (source) return source(count);
  // Nanoseconds since steady_clock's epoch match the fixed 1e9 frequency, so a difference of
  // 2,000,000 counts is 2 ms.
  count = std::chrono::duration_cast<std::chrono::nanoseconds>(
              std::chrono::steady_clock::now().time_since_epoch())
              .count();
  return true;
}

bool QueryPerformanceFrequency(int64_t& frequency) {
  // This stays 1e9 even when a source is installed, so that source's counts are read as
  // nanoseconds.
  frequency = 1000000000;
  return true;
}

}  // namespace scrivora::platform
