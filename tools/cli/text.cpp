/*
 * Converts text between UTF-8 and UTF-16, escapes it for XML and JSON, compares names ignoring
 * ASCII case, and turns fractional day numbers into calendar dates and back. All decoding goes
 * through NextCodePoint, which turns malformed input into U+FFFD instead of failing, so every
 * conversion yields a result. Day numbers count days with a fraction for the time, 719163 being
 * 1970-01-01; FormatDay and ParseDay work through the civil-date helpers, which count days from
 * that date.
 */
#include "text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace scrivora::cli {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The day number of 1970-01-01.
constexpr double kUnixEpochDay = 719163.0;

// Encodes by range in one to four bytes; for example U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one character at `i` and advances past it.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte from 0xF8 up, consumes just that one byte.
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // A cut-short sequence leaves `i` on the offending byte, so that byte is decoded afresh on the
    // next call.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // Rejects overlong forms (0xC0 0x80 decodes to 0, below 0x80), values past U+10FFFF and
  // surrogates; their bytes stay consumed.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March, so a leap day falls last; 400-year eras have 146097 days. For
  // 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and 584388+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based eras.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Reads exactly `count` digits, advancing `i`; false when the text ends or a non-digit comes
// first.
bool ReadDigits(std::string_view text, size_t& i, size_t count, unsigned& value) {
  value = 0;
  for (size_t k = 0; k < count; ++k, ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  // Each UTF-8 sequence yields no more UTF-16 units than it has bytes, so this reserve is enough
  // and the string never reallocates.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = NextCodePoint(utf8, i);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // A surrogate pair: U+1F600 gives 0xF600, so 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string Utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Counts the bytes that are not continuation bytes, that is code points: "é" counts 1, and a wide
// or combining character also counts 1.
size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML has no place for the other control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out.push_back(' ');
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string FormatDay(double day, bool iso) {
  // 0 and non-finite values print as empty text.
  if (day == 0 || !std::isfinite(day)) return "";
  // Rounding to whole seconds first means a time of 23:59:59.6 rolls over to the next day instead
  // of printing second 60.
  const double seconds = std::round((day - kUnixEpochDay) * 86400.0);
  const auto total = static_cast<int64_t>(seconds);
  int64_t days = total / 86400;
  int64_t rest = total % 86400;
  // Keeps the remainder non-negative before 1970: a total of -1 second gives day -1 and 86399, so
  // 1969-12-31 23:59:59.
  if (rest < 0) rest += 86400, --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buffer[40];
  const int hh = static_cast<int>(rest / 3600), mm = static_cast<int>(rest / 60 % 60);
  if (iso) {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<long long>(y), m, d, hh, mm, static_cast<int>(rest % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02d:%02d", static_cast<long long>(y), m,
                  d, hh, mm);
  }
  return buffer;
}

std::optional<double> ParseDay(std::string_view text) {
  size_t i = 0;
  unsigned y, m, d, hh = 0, mm = 0, ss = 0;
  // Accepts YYYY-MM-DD, optionally followed by THH:MM or THH:MM:SS, with nothing after; the year
  // has exactly four digits.
  if (!ReadDigits(text, i, 4, y) || i >= text.size() || text[i++] != '-' ||
      !ReadDigits(text, i, 2, m) || i >= text.size() || text[i++] != '-' ||
      !ReadDigits(text, i, 2, d)) {
    return std::nullopt;
  }
  if (i < text.size()) {
    if (text[i++] != 'T' || !ReadDigits(text, i, 2, hh) || i >= text.size() || text[i++] != ':' ||
        !ReadDigits(text, i, 2, mm)) {
      return std::nullopt;
    }
    if (i < text.size() && (text[i++] != ':' || !ReadDigits(text, i, 2, ss))) return std::nullopt;
    if (i != text.size()) return std::nullopt;
  }
  if (y < 1 || m < 1 || m > 12 || d < 1 || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  int64_t cy;
  unsigned cm, cd;
  const int64_t days = DaysFromCivil(y, m, d);
  CivilFromDays(days, cy, cm, cd);
  // The round trip rejects days past the month's end, since they spill into the next month.
  if (cm != m || cd != d) return std::nullopt;  // 2023-02-30 and the like
  // For example, 1970-01-02T12:00 gives 719163 + 1 + 0.5 = 719164.5.
  return kUnixEpochDay + static_cast<double>(days) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

}  // namespace scrivora::cli
