/*
 * Escapes UTF-16 text for markup. AppendEscaped scans the text one unit at a time and copies each
 * unchanged run with a single append. Where a unit needs it, the run is cut and an entity, a
 * hexadecimal character reference or the reference for U+FFFD goes in its place. AppendAttribute
 * puts the same escaping inside a double-quoted attribute.
 */
#include "content/markup_escape.h"

#include <cstdint>

#include "content/xml_chars.h"

namespace scrivora {
namespace {

// One bit per markup character. Every one of them lies below '@' (64), so shifting by any unit
// below '@' stays inside the 64-bit mask.
constexpr uint64_t kMarkupCharacters = (uint64_t{1} << '&') | (uint64_t{1} << '<') |
                                       (uint64_t{1} << '>') | (uint64_t{1} << '"') |
                                       (uint64_t{1} << '\'');

// Writes upper-case hexadecimal with no leading zeros. The digits go into `digits` least
// significant first and are then read back in reverse; a code point needs at most six of them.
void AppendCharRef(std::u16string& out, char32_t value) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  char16_t digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value);
  out += u"&#x";
  while (n) out += digits[--n];
  out += u';';
}

}  // namespace

void AppendEscaped(std::u16string& out, std::u16string_view text, bool escape_apostrophe) {
  size_t run = 0;  // start of the run of units copied as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Letters and most text lie above '>' and below the surrogates; below
    // '@' only the five markup characters need a look.
    if (c >= u'@') {
      if (c < 0xD800 || c > 0xDFFF) continue;
    } else if (!((kMarkupCharacters >> c) & 1)) {
      continue;
    }
    std::u16string_view entity;
    switch (c) {
      case u'&':
        entity = u"&amp;";
        break;
      case u'<':
        entity = u"&lt;";
        break;
      case u'>':
        entity = u"&gt;";
        break;
      case u'"':
        entity = u"&quot;";
        break;
      case u'\'':
        if (escape_apostrophe) entity = u"&apos;";
        break;
      default:
        if (!xml::IsHighSurrogate(c) && !xml::IsLowSurrogate(c)) break;
        out.append(text.substr(run, i - run));
        if (xml::IsHighSurrogate(c) && i + 1 < text.size() && xml::IsLowSurrogate(text[i + 1])) {
          // Joins the pair into one code point. For example, D83D DE00 gives 0x10000 + (0x3D <<
          // 10) + 0x200 = 0x1F600, which is written as &#x1F600;.
          AppendCharRef(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
          ++i;
        } else {
          out += u"&#xFFFD;";  // a lone half of a pair is no character
        }
        run = i + 1;
        continue;
    }
    // An apostrophe that is not escaped leaves `entity` empty and stays in the current run.
    if (entity.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

void AppendAttribute(std::u16string& out, std::u16string_view name, std::u16string_view value,
                     bool escape_apostrophe) {
  out += u' ';
  out += name;
  out += u"=\"";
  AppendEscaped(out, value, escape_apostrophe);
  out += u'"';
}

}  // namespace scrivora
