#pragma once

#include <string>
#include <string_view>

// The rules for addresses and attribute values that may appear in note
// content, shared by both converters so a note that passed the sanitiser is
// shown unchanged and nothing else becomes a live address. Pure and
// thread-safe.
namespace scrivora {

// The longest address kept, in UTF-16 units.
inline constexpr size_t kMaxUrlLength = 2084;

// The scheme of an address, lower-cased: a letter followed by letters,
// digits, "+", "-" or "." and then ":". Empty when the address has none (a
// relative address, or one with anything else before its first ":").
std::u16string UrlScheme(std::u16string_view url);

// `url` resolved against `base`: an address with a scheme, or any address
// when there is no base, is returned as it is; otherwise the reference is
// combined with the base ("//host…", "/path", "?query", "#fragment" or a path
// relative to the base's folder).
std::u16string ResolveUrl(std::u16string_view base, std::u16string_view url);

// The canonical form of an address: the scheme lower-cased and every unsafe
// character (controls, space, DEL and " < > \ ^ ` { | }) escaped as %XX.
// False when the result is empty or longer than kMaxUrlLength.
bool CanonicalizeUrl(std::u16string_view url, std::u16string& out);

// Whether an address in attribute `attribute` may use `scheme`: http, https
// and ftp everywhere; file and mailto only in href.
bool IsAllowedUrlScheme(std::u16string_view attribute, std::u16string_view scheme);

// Whether the attribute holds an address (href, src).
bool IsUrlAttribute(std::u16string_view attribute);

// The address to keep for attribute `attribute`: `value` resolved against
// `base` (may be empty), canonicalised and with an allowed scheme. False when
// it must be left out.
bool SanitizeUrl(std::u16string_view attribute, std::u16string_view base, std::u16string_view value,
                 std::u16string& out);

// Values of presentation attributes that carry a colour or a length: a colour
// is "#" and 3 or 6 hexadecimal digits, or a colour name (letters only); a
// length is digits with an optional fraction and an optional "%", "px" or
// "*"; a size is digits with an optional sign. Attributes of other names take
// any value.
bool IsValidPresentationValue(std::u16string_view attribute, std::u16string_view value);

}  // namespace scrivora
