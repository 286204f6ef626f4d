// Text helpers of the command-line program: UTF-8 (the terminal's and the
// files') to and from UTF-16 (the C API's), escaping for markup and JSON, and
// the store's day-number dates. Pure functions; thread-safe.
#ifndef SCRIVORA_TOOLS_CLI_TEXT_H
#define SCRIVORA_TOOLS_CLI_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace scrivora::cli {

// Invalid UTF-8 sequences become U+FFFD; characters beyond the BMP become
// surrogate pairs.
std::u16string Utf16(std::string_view utf8);
// Paired surrogates become one character; a lone surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view utf16);
// The number of code points: the width the table printer aligns on.
size_t DisplayWidth(std::string_view utf8);

// Text safe inside SRML element content and attribute values.
std::string EscapeMarkup(std::string_view text);
// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Store dates count days from 0001-01-01 (day 1.0), in UTC. "" for 0 (no
// date). `iso` gives "2024-05-01T09:30:00Z", otherwise "2024-05-01 09:30".
std::string FormatDay(double day, bool iso);
// "YYYY-MM-DD" with an optional "THH:MM" or "THH:MM:SS" (UTC) as a day
// number; nullopt when malformed.
std::optional<double> ParseDay(std::string_view text);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_TEXT_H
