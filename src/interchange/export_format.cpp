#include "interchange/export_format.h"

#include <nettle/base64.h>

#include <cmath>
#include <cstdio>

#include "runtime/time.h"

namespace scrivora {
namespace {

constexpr size_t kLineBytes = 57;  // 19 groups of four characters
constexpr char16_t kCrLf[] = u"\r\n";
// Far beyond any calendar year the fields hold, and small enough that its
// milliseconds fit 64 bits.
constexpr double kLargestDayNumber = 1e10;

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

std::u16string FormatExportDate(double day_number) {
  // A day number carries a second only approximately: round to whole
  // milliseconds first, then cut the fraction of a second off, so a stored
  // whole second is never written as the one before it.
  if (!std::isfinite(day_number) || std::fabs(day_number) > kLargestDayNumber) return {};
  const int64_t milliseconds = std::llround(day_number * 86400000.0);
  const int64_t seconds = FloorDiv(milliseconds, 1000);
  const int64_t day = FloorDiv(seconds, 86400);
  const int64_t second_of_day = seconds - day * 86400;
  CalendarFields fields;
  if (!FieldsFromDayNumber(static_cast<double>(day), fields)) return {};
  fields.hour = static_cast<int32_t>(second_of_day / 3600);
  fields.minute = static_cast<int32_t>(second_of_day / 60 % 60);
  fields.second = static_cast<int32_t>(second_of_day % 60);
  char text[64];
  std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", static_cast<unsigned>(fields.year),
                static_cast<unsigned>(fields.month), static_cast<unsigned>(fields.day),
                static_cast<unsigned>(fields.hour), static_cast<unsigned>(fields.minute),
                static_cast<unsigned>(fields.second));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool ParseExportDate(std::u16string_view text, double& day_number) {
  // Exactly eight digits, T, six digits, Z.
  if (text.size() != 16 || text[8] != u'T' || text[15] != u'Z') return false;
  auto number = [&](size_t at, size_t count, int32_t& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < u'0' || text[i] > u'9') return false;
      value = value * 10 + (text[i] - u'0');
    }
    return true;
  };
  CalendarFields fields;
  if (!number(0, 4, fields.year) || !number(4, 2, fields.month) || !number(6, 2, fields.day) ||
      !number(9, 2, fields.hour) || !number(11, 2, fields.minute) ||
      !number(13, 2, fields.second) || fields.hour > 23 || fields.minute > 59 ||
      fields.second > 59) {
    return false;
  }
  const double day = DayNumberFromFields(fields);
  if (day == 0) return false;
  day_number = day;
  return true;
}

void AppendBase64Lines(std::u16string& out, std::span<const uint8_t> bytes) {
  out.reserve(out.size() + Base64LinesLength(bytes.size()));
  out += kCrLf;
  char line[BASE64_ENCODE_RAW_LENGTH(kLineBytes)];
  for (size_t at = 0; at < bytes.size(); at += kLineBytes) {
    const size_t count = std::min(kLineBytes, bytes.size() - at);
    base64_encode_raw(line, count, bytes.data() + at);
    out.append(line, line + BASE64_ENCODE_RAW_LENGTH(count));
    out += kCrLf;
  }
}

uint64_t Base64LinesLength(uint64_t size) {
  const uint64_t lines = (size + kLineBytes - 1) / kLineBytes;
  return 2 + (size + 2) / 3 * 4 + 2 * lines;
}

}  // namespace scrivora
