#pragma once

#include <cstdint>
#include <functional>

namespace scrivora::platform {

// The high-resolution monotonic counter block timings use: counts of the
// steady clock in nanoseconds, so the frequency is 1e9. Tests install a
// source of their own (which may fail, as a missing counter would).
// Thread-safe.
using PerfCounterSource = std::function<bool(int64_t& count)>;

// Installs `source` (empty restores the steady clock); returns the old one.
PerfCounterSource SetPerfCounterSource(PerfCounterSource source);

// False when the counter cannot be read.
bool QueryPerformanceCounter(int64_t& count);
bool QueryPerformanceFrequency(int64_t& frequency);

}  // namespace scrivora::platform
