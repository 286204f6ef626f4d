/*
 * Checks and normalises addresses and presentation attribute values taken from note content.
 * UrlScheme finds a scheme, ResolveUrl joins a reference to a base, and CanonicalizeUrl
 * lower-cases the scheme and percent-escapes unsafe units. SanitizeUrl chains these three, then
 * asks IsAllowedUrlScheme whether the result may stay. IsValidPresentationValue checks colours,
 * lengths, sizes and map names, choosing the check by the attribute's name. No state is shared,
 * and every function works only on its arguments.
 */
#include "content/url_check.h"

#include <algorithm>
#include <array>

namespace scrivora {
namespace {

constexpr bool IsAsciiAlpha(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
constexpr bool IsAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
constexpr char16_t ToAsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Every unsafe unit is ASCII: the control units, space, DEL and nine punctuation marks. So two hex
// digits always hold an escaped unit.
constexpr bool IsUnsafe(char16_t c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case u'"':
    case u'<':
    case u'>':
    case u'\\':
    case u'^':
    case u'`':
    case u'{':
    case u'|':
    case u'}':
      return true;
    default:
      return false;
  }
}

// The length of "scheme://authority" in an address with a scheme, or the
// length of "scheme:" when it has no authority.
size_t OriginLength(std::u16string_view url, size_t scheme_length) {
  const size_t after = scheme_length + 1;
  if (url.substr(after, 2) != u"//") return after;
  const size_t end = url.find_first_of(u"/?#", after + 2);
  return end == std::u16string_view::npos ? url.size() : end;
}

bool AllDigits(std::u16string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

bool IsColour(std::u16string_view value) {
  if (!value.empty() && value[0] == u'#') {
    const std::u16string_view digits = value.substr(1);
    return (digits.size() == 3 || digits.size() == 6) &&
           std::all_of(digits.begin(), digits.end(), [](char16_t c) {
             return IsAsciiDigit(c) || (ToAsciiLower(c) >= u'a' && ToAsciiLower(c) <= u'f');
           });
  }
  return !value.empty() && value.size() <= 32 &&
         std::all_of(value.begin(), value.end(), IsAsciiAlpha);
}

bool IsLength(std::u16string_view value) {
  // Only the first matching unit is removed, and only when something is left before it. So "%"
  // alone fails, while "1.5px" leaves "1.5", whose digits on both sides of the single dot pass.
  // ".5" fails because nothing precedes the dot, and "1.2.3" fails because "2.3" is not all
  // digits.
  for (std::u16string_view unit : {u"%", u"px", u"*"}) {
    if (value.size() > unit.size() && value.ends_with(unit)) {
      value.remove_suffix(unit.size());
      break;
    }
  }
  const size_t dot = value.find(u'.');
  if (dot == std::u16string_view::npos) return AllDigits(value);
  return AllDigits(value.substr(0, dot)) && AllDigits(value.substr(dot + 1));
}

bool IsSize(std::u16string_view value) {
  if (!value.empty() && (value[0] == u'+' || value[0] == u'-')) value.remove_prefix(1);
  return AllDigits(value);
}

}  // namespace

std::u16string UrlScheme(std::u16string_view url) {
  if (url.empty() || !IsAsciiAlpha(url[0])) return {};
  // The scan stops at the first ":". Any unit before it outside the scheme's set means there is no
  // scheme, so "a b:c" gives empty, while "HTTP:x" gives "http".
  for (size_t i = 1; i < url.size(); ++i) {
    const char16_t c = url[i];
    if (c == u':') {
      std::u16string scheme(url.substr(0, i));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(), ToAsciiLower);
      return scheme;
    }
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return {};
  }
  return {};
}

std::u16string ResolveUrl(std::u16string_view base, std::u16string_view url) {
  const size_t scheme_length = UrlScheme(base).size();
  if (base.empty() || scheme_length == 0 || !UrlScheme(url).empty()) return std::u16string(url);
  const size_t origin = OriginLength(base, scheme_length);
  if (url.starts_with(u"//")) return std::u16string(base.substr(0, scheme_length + 1)) += url;
  if (url.starts_with(u"/")) return std::u16string(base.substr(0, origin)) += url;
  // A missing "#" (or "?" below) gives npos, which is clamped to the size, so the whole base is
  // kept.
  const size_t fragment = std::min(base.find(u'#'), base.size());
  if (url.empty()) return std::u16string(base.substr(0, fragment));
  if (url[0] == u'#') return std::u16string(base.substr(0, fragment)) += url;
  const size_t query = std::min(base.find(u'?'), fragment);
  if (url[0] == u'?') return std::u16string(base.substr(0, query)) += url;
  // A path relative to the base's folder.
  const std::u16string_view path = base.substr(origin, query - origin);
  const size_t slash = path.rfind(u'/');
  std::u16string resolved(base.substr(0, origin));
  if (slash == std::u16string_view::npos) {
    resolved += u'/';
  } else {
    resolved += path.substr(0, slash + 1);
  }
  return resolved += url;
}

bool CanonicalizeUrl(std::u16string_view url, std::u16string& out) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out.clear();
  const size_t scheme_length = UrlScheme(url).size();
  for (size_t i = 0; i < url.size(); ++i) {
    const char16_t c = url[i];
    if (i < scheme_length) {
      out += ToAsciiLower(c);
    } else if (IsUnsafe(c)) {
      out += u'%';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
    // The limit is checked after each unit, and an escape such as a space becoming "%20" adds
    // three units at once, so escaping alone can push an address over kMaxUrlLength.
    if (out.size() > kMaxUrlLength) return false;
  }
  return !out.empty();
}

bool IsUrlAttribute(std::u16string_view attribute) {
  return attribute == u"href" || attribute == u"src" || attribute == u"longdesc" ||
         attribute == u"cite";
}

bool IsAllowedUrlScheme(std::u16string_view attribute, std::u16string_view scheme) {
  if (scheme == u"http" || scheme == u"https" || scheme == u"ftp") return true;
  return attribute == u"href" && (scheme == u"file" || scheme == u"mailto");
}

bool SanitizeUrl(std::u16string_view attribute, std::u16string_view base, std::u16string_view value,
                 std::u16string& out) {
  // With an empty base, a relative reference comes back without a scheme and the scheme check
  // refuses it. So only absolute addresses survive.
  if (!CanonicalizeUrl(ResolveUrl(base, value), out)) return false;
  return IsAllowedUrlScheme(attribute, UrlScheme(out));
}

bool IsValidPresentationValue(std::u16string_view attribute, std::u16string_view value) {
  static constexpr std::array<std::u16string_view, 3> kColours = {u"bgcolor", u"color", u"text"};
  static constexpr std::array<std::u16string_view, 7> kLengths = {
      u"border", u"cellpadding", u"cellspacing", u"height", u"hspace", u"vspace", u"width"};
  if (std::find(kColours.begin(), kColours.end(), attribute) != kColours.end()) {
    return IsColour(value);
  }
  if (std::find(kLengths.begin(), kLengths.end(), attribute) != kLengths.end()) {
    return IsLength(value);
  }
  if (attribute == u"size") return IsSize(value);
  // A map of the same page, by name.
  if (attribute == u"usemap") {
    // The value needs "#" and at least one name unit after it, so "#" alone fails.
    return value.size() > 1 && value[0] == u'#' &&
           std::all_of(value.begin() + 1, value.end(), [](char16_t c) {
             return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == u'-' || c == u'_' || c == u'.' ||
                    c == u':';
           });
  }
  return true;
}

}  // namespace scrivora
