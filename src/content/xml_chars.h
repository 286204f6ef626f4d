#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivora::xml {

// Character classes of the XML engine. Every 16-bit unit is judged by itself:
// ASCII by a 128-entry table, the rest by the XML 1.0 letter, combining and
// extender ranges. All functions are pure and thread-safe.
enum CharClass : uint8_t {
  kClassXmlChar = 0x01,
  kClassNameStart = 0x02,
  kClassName = 0x04,
  kClassSpace = 0x08,
  kClassDigit = 0x10,
  kClassHexDigit = 0x20,
};

// The class bits of one unit. Surrogate units carry no class here; the
// tokenizer accepts them only as a well-formed pair (see CXMLTokenizer).
uint8_t ClassOf(char16_t c);

inline bool IsXmlChar(char16_t c) {
  return (ClassOf(c) & kClassXmlChar) != 0;
}
inline bool IsXmlSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}
constexpr bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// White space as the wide-character classification counts it (the Unicode
// White_Space characters of the BMP); used to trim attribute values on read.
bool IsWideSpace(char16_t c);

// One predefined entity. The table order is also the order the writer
// replaces characters in, with `amp` first so no entity is escaped twice.
struct PredefinedEntity {
  std::u16string_view name;
  char16_t character;
};
inline constexpr PredefinedEntity kPredefinedEntities[] = {
    {u"amp", u'&'},   {u"gt", u'>'},   {u"lt", u'<'},
    {u"apos", u'\''}, {u"quot", u'"'}, {u"nbsp", u'\u00A0'},
};

// The character of a predefined entity name, if it is one.
std::optional<char16_t> LookupEntity(std::u16string_view name);

// The unit named by a character reference body: decimal digits, or `x` and
// hexadecimal digits. Empty, zero or above 0xFFFF is no character.
std::optional<char16_t> DecodeCharRef(std::u16string_view body);

// Normalises an attribute value in place: trims wide white space at both
// ends, turns each run of tab, LF, CR and space into one space, then replaces
// character references and predefined entities in one left-to-right pass
// (each once; one that cannot be decoded stays as written).
void NormaliseAttrValue(std::u16string& value);

}  // namespace scrivora::xml
