#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivora {

// Display texts users see in logs, progress and dialogs. Their exact forms are
// fixed, so every caller goes through these. Pure and thread-safe.

// A span of days as "%ud %uh %um %us", dropping the leading units that are
// zero ("%uh %um %us", "%um %us", "%us"); "0s" below one second.
std::u16string DurationText(double span_days);

// A byte count in the largest unit of B, KB, MB, GB, TB that leaves more than
// 1024 (four divisions at most), with one decimal below 100 once divided:
// 1024 -> "1024B", 1025 -> "1.0KB", 150 MiB -> "150MB".
std::u16string SizeText(uint64_t bytes);

// part of whole as a rounded percentage "%u%%", at most 100; 0 of 0 is "0%".
std::u16string PercentageText(uint64_t part, uint64_t whole);

// The text cut to at most `limit` characters (0 means 40): a text shorter than
// the limit stays whole; otherwise its first limit - 3 characters and "..."
// (just the first `limit` characters when the limit is 1 or 2).
std::u16string ShortenedText(std::u16string_view text, size_t limit = 0);

// The system's message for an error code without line breaks, or the code in
// decimal when it has none.
std::u16string SystemErrorText(uint32_t code);

}  // namespace scrivora
