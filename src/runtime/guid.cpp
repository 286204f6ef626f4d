/*
 * Converts GUIDs between their fields, the 16 stored bytes and text. Writing always gives the
 * braced upper-case form. Reading goes through one template parser, shared by the UTF-16 and UTF-8
 * overloads, which accepts the braced or the bracketed layout at the start of the text and changes
 * the output only when the whole layout matched.
 */
#include "runtime/guid.h"

#include <cstdio>

#include "runtime/text.h"

namespace scrivora {
namespace {

// Parses the fixed layout of one of the two forms. `dash_after_fourth`
// tells the braced form (a dash after the fourth group) from the bracketed one.
template <typename Char>
size_t Parse(std::basic_string_view<Char> text, Guid& guid) {
  // An empty view returns 0 before text[0] is read.
  if (text.empty()) return 0;
  Char close;
  bool dash_after_fourth;
  if (text[0] == '{') {
    close = '}', dash_after_fourth = true;
  } else if (text[0] == '[') {
    close = ']', dash_after_fourth = false;
  } else {
    return 0;
  }
  size_t pos = 1;
  // Reads exactly `digits` hex digits, most significant first, and moves pos past them; running
  // off the end or meeting a non-hex character fails, so "{1234" stops at the end of the view
  // instead of reading past it.
  auto hex = [&](int digits, uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
      if (pos >= text.size()) return false;
      const int h = HexDigitValue(static_cast<char32_t>(text[pos]));
      if (h < 0) return false;
      value = value << 4 | static_cast<uint32_t>(h);
      ++pos;
    }
    return true;
  };
  auto expect = [&](Char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  // The result is built in a local copy and assigned to `guid` only after the closing character
  // matched, so a failed parse leaves the caller's value as it was.
  Guid g;
  uint32_t v;
  if (!hex(8, v)) return 0;
  g.data1 = v;
  if (!expect('-') || !hex(4, v)) return 0;
  g.data2 = static_cast<uint16_t>(v);
  if (!expect('-') || !hex(4, v)) return 0;
  g.data3 = static_cast<uint16_t>(v);
  if (!expect('-')) return 0;
  // Each data4 byte is two hex digits; in the braced form a dash must come before byte 2, as in
  // "-0A1B-2C3D4E5F6071}".
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && dash_after_fourth && !expect('-')) return 0;
    if (!hex(2, v)) return 0;
    g.data4[i] = static_cast<uint8_t>(v);
  }
  if (!expect(close)) return 0;
  guid = g;
  // pos is the count of characters consumed: 38 for the braced form, 37 for the bracketed one;
  // anything after it is not examined.
  return pos;
}

}  // namespace

// Fields go least significant byte first, so data1 0x11223344 becomes the bytes 44 33 22 11; data4
// is copied unchanged, and FromBytes reverses this.
void Guid::ToBytes(uint8_t out[16]) const {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(data1 >> (8 * i));
  out[4] = static_cast<uint8_t>(data2), out[5] = static_cast<uint8_t>(data2 >> 8);
  out[6] = static_cast<uint8_t>(data3), out[7] = static_cast<uint8_t>(data3 >> 8);
  std::memcpy(out + 8, data4, 8);
}

Guid Guid::FromBytes(const uint8_t in[16]) {
  Guid g;
  g.data1 = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
            static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
  g.data2 = static_cast<uint16_t>(in[4] | in[5] << 8);
  g.data3 = static_cast<uint16_t>(in[6] | in[7] << 8);
  std::memcpy(g.data4, in + 8, 8);
  return g;
}

std::string GuidToTextUtf8(const Guid& g) {
  // The formatted text is 38 characters plus the terminator, so 40 bytes always holds it.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::u16string GuidToText(const Guid& guid) {
  return AsciiToUtf16(GuidToTextUtf8(guid));
}

size_t GuidFromText(std::u16string_view text, Guid& guid) { return Parse(text, guid); }
size_t GuidFromText(std::string_view text, Guid& guid) { return Parse(text, guid); }

}  // namespace scrivora
