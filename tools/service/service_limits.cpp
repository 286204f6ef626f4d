/*
 * Checks a UTF-8 text against a TextRule. The text must decode cleanly, and its UTF-16 length must
 * lie within the rule's bounds. When the rule has a pattern, ICU's regex engine must also match
 * the whole text.
 */
#include "service/service_limits.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace scrivora::service {

namespace {

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT sets c negative for an ill-formed or truncated sequence and still advances i, so the
    // loop always ends.
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

bool FollowsRule(std::string_view text, const TextRule& rule) {
  // Longer than any rule allows in UTF-16 units even if every byte were one.
  if (text.size() > static_cast<size_t>(rule.maxLength) * 3 || !IsUtf8(text)) return false;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Length is counted in UTF-16 units, so a character outside the BMP, such as an emoji, counts as
  // 2.
  if (unicode.length() < rule.minLength || unicode.length() > rule.maxLength) return false;
  if (!rule.pattern) return true;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  // The pattern is compiled anew on each call and nothing is cached; if compiling fails, every
  // text fails the rule.
  const std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(rule.pattern), 0, parseError, status));
  if (U_FAILURE(status)) return false;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
  if (U_FAILURE(status)) return false;
  // matches() requires the whole input to match, not just a substring.
  const bool matches = matcher->matches(status);
  return U_SUCCESS(status) && matches;
}

}  // namespace scrivora::service
