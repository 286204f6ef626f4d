#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace scrivora {

// One named character reference: the name as written between `&` and `;`
// (matched case-sensitively) and its code point. Every code point of the
// tables is in the Basic Multilingual Plane.
struct HtmlEntity {
  std::string_view name;
  char16_t code_point;
};

// The 252 named references of HTML 4.01 (Latin-1, symbols and special
// characters) with their standard code points ("nbsp" is U+00A0), sorted by
// name. Constant data; thread-safe.
std::span<const HtmlEntity> Html401Entities();

// The four names markup in the wild uses beside HTML 4.01's: "apos" (U+0027),
// "epsi" (U+03B5), "phiv" (U+03D5) and "hyphen" (U+00AD), sorted by name.
std::span<const HtmlEntity> ExtraHtmlEntities();

// The code point of a name from either table; nothing for any other name.
// The name is given without `&` and `;`. Thread-safe.
std::optional<char16_t> LookupHtmlEntity(std::u16string_view name);
std::optional<char16_t> LookupHtmlEntity(std::string_view name);

}  // namespace scrivora
