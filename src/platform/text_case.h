#pragma once

#include <string>
#include <string_view>

namespace scrivora::platform {

// Lower-casing with the system's rules: every UTF-16 unit is mapped on its own
// by the simple (one-to-one) Unicode case mapping, so the length never
// changes and surrogate units stay as they are. Every "lower-case both sides"
// comparison of the library goes through these. Pure, thread-safe.
char16_t CharLower(char16_t unit);
void CharLowerInPlace(std::u16string& text);
std::u16string ToLower(std::u16string_view text);

// The locale's case-insensitive ordering of two texts (the collator of the
// user's locale at secondary strength: case is ignored, accents are not).
// Negative, 0 or positive like strcmp. Thread-safe (one collator per thread).
int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace scrivora::platform
