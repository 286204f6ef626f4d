#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace scrivora {

// Conversions between the library's UTF-16 text and the UTF-8 of the store,
// the index and the wire. They follow the exact unit-by-unit rules the stored
// data depends on, so nothing else converts text. All functions are pure and
// thread-safe.

// UTF-16 to UTF-8, one 16-bit unit at a time: below 0x80 one byte, below
// 0x800 two, else three. Surrogate units, U+FFFE and U+FFFF become "?", so a
// character outside the Basic Multilingual Plane becomes "??".
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf16ToUtf8(std::u16string_view text, std::string& out);

// UTF-8 to UTF-16, one sequence at a time (lead bytes up to 0xFD, five- and
// six-byte forms included; the value is kept to its low 16 bits). A decoded
// NUL ends the text. An invalid sequence, a surrogate value, U+FFFE or U+FFFF
// ends the conversion: `out` keeps the text decoded so far and the result is
// false.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Lenient form for display paths that have no way to report a failure: the
// text decoded up to the first fault.
std::u16string Utf8ToUtf16(std::string_view text);

// Number of characters (sequences) by the same rule; 0 when the text holds an
// invalid sequence. A NUL ends the count.
size_t Utf8CharCount(std::string_view text);

// Decodes one sequence at `p` (which must be below `end`) and advances `p`
// past it. False for an invalid or short sequence (p is left unchanged); the
// value is not checked for surrogates.
bool DecodeUtf8Sequence(const unsigned char*& p, const unsigned char* end, char32_t& value);

// True for the units the UTF-16 to UTF-8 rule writes as "?".
constexpr bool IsUnencodableUnit(char16_t u) {
  return (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Widens ASCII text (formatted numbers, GUID and digest texts) to UTF-16.
inline std::u16string AsciiToUtf16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Replaces the control characters BEL, BS, FF, LF, CR, TAB and VT by the
// escapes "\a" … "\v"; a single line feed that ends the text stays real.
std::u16string EscapeControlCharacters(std::u16string_view text);

// printf formatting into a string of the length it needs (UTF-8 format and
// arguments); empty when the format cannot be applied.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatText(const char* format, va_list args);

}  // namespace scrivora
