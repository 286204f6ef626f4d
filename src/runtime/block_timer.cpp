/*
 * Measures counter ticks between Start and Stop and hands the report to Emit, which looks up
 * BLOCKPROFILE at each report. reported_ is the shared flag: Start sets it when the counter cannot
 * be read, Stop sets it after reporting and Restart clears it by calling Start, so the destructor
 * reports at most once per started block.
 */
#include "runtime/block_timer.h"

#include <cstdio>
#include <cstdlib>

#include "platform/debug_output.h"
#include "platform/perf_counter.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

void Emit(const std::u16string& text) {
  const char* file = std::getenv("BLOCKPROFILE");
  if (!file || !*file) {
    platform::DebugOutput(text);
    return;
  }
  // The file is opened, appended to and closed for each report, with "e" asking for close-on-exec;
  // if it cannot be opened the report is dropped.
  if (FILE* out = std::fopen(file, "a+e")) {
    const std::string bytes = Utf16ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
}

}  // namespace

CBlockTimer::CBlockTimer(bool enabled, std::u16string prefix, std::u16string suffix)
    : enabled_(enabled), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {
  Start();
}

CBlockTimer::~CBlockTimer() {
  // A disabled timer still counts, and Stop can still report it explicitly.
  if (enabled_ && !reported_) Stop();
}

void CBlockTimer::Start() {
  // A positive frequency is required, so the division in Stop never divides by zero.
  counter_ok_ = platform::QueryPerformanceFrequency(frequency_) && frequency_ > 0 &&
                platform::QueryPerformanceCounter(start_);
  // Without a counter there is nothing to report, at scope end or later.
  reported_ = !counter_ok_;
}

void CBlockTimer::Restart(std::u16string prefix) {
  prefix_ = std::move(prefix);
  suffix_ = u"\n";
  Start();
}

double CBlockTimer::Stop() {
  int64_t now = 0;
  // A failed reading at stop also marks the timer reported, so the destructor does not try again.
  if (!counter_ok_ || !platform::QueryPerformanceCounter(now)) {
    reported_ = true;
    return 0;
  }
  elapsed_ = now - start_;
  // 3,000,000 ticks at a frequency of 1,000,000 give 3.0, reported as "3.000000 sec".
  seconds_ = static_cast<double>(elapsed_) / static_cast<double>(frequency_);
  Emit(ReportText(prefix_, seconds_, suffix_));
  reported_ = true;
  return seconds_;
}

std::u16string CBlockTimer::ReportText(const std::u16string& prefix, double seconds,
                                       const std::u16string& suffix) {
  char number[64];
  std::snprintf(number, sizeof number, "%f sec", seconds);
  return prefix + Utf8ToUtf16(std::string_view(number)) + suffix;
}

}  // namespace scrivora
