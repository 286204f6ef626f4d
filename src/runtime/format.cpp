/*
 * Builds fixed display texts by formatting ASCII with snprintf into stack buffers and widening
 * each byte to one UTF-16 unit; SystemErrorText instead converts the platform's UTF-8 message.
 */
#include "runtime/format.h"

#include <cmath>
#include <cstdio>

#include "platform/system_error.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

std::u16string Widen(const char* ascii) {
  std::u16string out;
  // The unsigned char cast keeps bytes from sign-extending; the input here is always ASCII from
  // snprintf.
  for (const char* p = ascii; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

std::u16string DurationText(double span) {
  // Whole seconds first, then integer parts: dividing the fraction of a day by
  // 1/24, 1/1440 and 1/86400 in turn loses a second to rounding ("1m 29s" for
  // ninety seconds). The small allowance absorbs the error of day arithmetic.
  const double total = span * 86400 + 1e-6;
  if (!(total >= 1)) return u"0s";  // also NaN and negative spans
  // Clamping at 3.6e14 seconds keeps the day count, about 4.17e9, within unsigned. Ninety seconds:
  // 90/86400 days times 86400 plus 1e-6 truncates to 90, then 1 minute 30 seconds, printed as "1m
  // 30s".
  const uint64_t all = total > 3.6e14 ? 360000000000000ull : static_cast<uint64_t>(total);
  const auto days = static_cast<unsigned>(all / 86400);
  const auto hours = static_cast<unsigned>(all % 86400 / 3600);
  const auto minutes = static_cast<unsigned>(all % 3600 / 60);
  const auto seconds = static_cast<unsigned>(all % 60);
  char buffer[64];
  if (days) {
    std::snprintf(buffer, sizeof buffer, "%ud %uh %um %us", days, hours, minutes, seconds);
  } else if (hours) {
    std::snprintf(buffer, sizeof buffer, "%uh %um %us", hours, minutes, seconds);
  } else if (minutes) {
    std::snprintf(buffer, sizeof buffer, "%um %us", minutes, seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%us", seconds);
  }
  return Widen(buffer);
}

std::u16string SizeText(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int divisions = 0;
  // Strictly greater than 1024, so exactly 1024 stays "1024B"; the cap of four divisions keeps the
  // index within kUnits.
  while (value > 1024 && divisions < 4) {
    value /= 1024;
    ++divisions;
  }
  // 1536 bytes become 1.5 and print "1.5KB"; 150 MiB is 150.0, which is at least 100 and prints
  // with no decimal.
  const int decimals = divisions > 0 && value < 100 ? 1 : 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, value, kUnits[divisions]);
  return Widen(buffer);
}

std::u16string PercentageText(uint64_t part, uint64_t whole) {
  double percent;
  if (part < whole) {
    // part < whole implies whole > 0, so the division is never by zero. 2 of 3 is 66.67, which
    // lround makes "67%".
    percent = static_cast<double>(part) * 100 / static_cast<double>(whole);
  } else if (part > whole) {
    percent = 100;
  } else {
    percent = whole == 0 ? 0 : 100;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u%%", static_cast<unsigned>(std::lround(percent)));
  return Widen(buffer);
}

std::u16string ShortenedText(std::u16string_view text, size_t limit) {
  if (limit == 0) limit = 40;
  // A text exactly at the limit is cut: 40 units with limit 40 become 37 units plus "...", 40 in
  // all.
  if (text.size() < limit) return std::u16string(text);
  // With limit 3 only "..." remains.
  if (limit > 2) return std::u16string(text.substr(0, limit - 3)) + u"...";
  return std::u16string(text.substr(0, limit));
}

std::u16string SystemErrorText(uint32_t code) {
  return Utf8ToUtf16(platform::SystemErrorMessage(code));
}

}  // namespace scrivora
