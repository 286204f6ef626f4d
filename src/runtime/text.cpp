/*
 * Converts between UTF-8 and UTF-16 and formats printf-style text. Both conversions write into a
 * buffer sized for the worst case and take short paths for ASCII runs, falling back to per-unit
 * encoding or DecodeUtf8Sequence. Units that IsUnencodableUnit rejects become "?" in UTF-8 output
 * and end decoding into UTF-16. Decoding stops at the first NUL byte, and Utf8CharCount follows
 * the same rules to count characters.
 */
#include "runtime/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace scrivora {

void AppendUtf16ToUtf8(std::u16string_view text, std::string& out) {
  // Encoded a block at a time into a small buffer and appended from there,
  // so the output is never zero-filled first (a caller that reserved the
  // worst case keeps its memory and pays no second pass).
  constexpr size_t kBlock = 1024;
  // Three bytes is the most any unit encodes to here, so a full block always fits.
  char buffer[kBlock * 3];
  // Reserves at least one byte per unit, which is exactly enough for all-ASCII text.
  if (out.capacity() < out.size() + text.size()) out.reserve(out.size() + text.size());
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
    const char16_t* const stop = p + std::min<size_t>(kBlock, static_cast<size_t>(end - p));
    char* w = buffer;
    while (p < stop) {
      // Runs of ASCII, four units at a time.
      while (stop - p >= 4) {
        uint64_t units;
        std::memcpy(&units, p, sizeof units);
        // A unit of 0x80 or more has a bit inside 0xFF80, so a zero test over the four units
        // proves all of them are ASCII.
        if (units & 0xFF80FF80FF80FF80u) break;
        w[0] = static_cast<char>(p[0]);
        w[1] = static_cast<char>(p[1]);
        w[2] = static_cast<char>(p[2]);
        w[3] = static_cast<char>(p[3]);
        w += 4;
        p += 4;
      }
      if (p == stop) break;
      const char16_t u = *p++;
      // Two-byte example: U+00E9 gives 0xC3 0xA9; three-byte example: U+20AC gives 0xE2 0x82 0xAC.
      if (u < 0x80) {
        *w++ = static_cast<char>(u);
      } else if (u < 0x800) {
        *w++ = static_cast<char>(0xC0 | (u >> 6));
        *w++ = static_cast<char>(0x80 | (u & 0x3F));
      } else if (IsUnencodableUnit(u)) {
        *w++ = '?';
      } else {
        *w++ = static_cast<char>(0xE0 | (u >> 12));
        *w++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    out.append(buffer, static_cast<size_t>(w - buffer));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf16ToUtf8(text, out);
  return out;
}

// Reads one sequence at p, which must be before end, and moves p past it; on failure p stays where
// it was. Lead bytes up to 0xFD allow up to five continuation bytes.
bool DecodeUtf8Sequence(const unsigned char*& p, const unsigned char* end, char32_t& value) {
  const unsigned char lead = *p;
  if (lead < 0x80) {
    value = lead;
    ++p;
    return true;
  }
  int extra;
  char32_t v;
  if (lead >= 0xC0 && lead <= 0xDF) {
    extra = 1, v = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, v = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    extra = 3, v = lead & 0x07;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    extra = 4, v = lead & 0x03;
  } else if (lead >= 0xFC && lead <= 0xFD) {
    extra = 5, v = lead & 0x01;
  } else {
    return false;
  }
  // The lead byte and all of its continuation bytes must lie before end.
  if (end - p <= extra) return false;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = p[i];
    if (c < 0x80 || c > 0xBF) return false;
    v = (v << 6) | (c & 0x3F);
  }
  value = v;
  p += extra + 1;
  return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
  // No sequence yields more than one unit, so the input length bounds the
  // output: write through a pointer and trim at the end. Runs of eight ASCII
  // bytes and the common two- and three-byte forms take short paths; the rest
  // goes through the general sequence rule.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const size_t base = out.size();
  // The output grows by one unit per input byte and is trimmed at the end; any text already in out
  // stays in front.
  out.resize(base + text.size());
  char16_t* w = out.data() + base;
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const auto end = p + text.size();
  bool ok = true;
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (end - p >= 8) {
        uint64_t block;
        std::memcpy(&block, p, 8);
        // True when some byte is zero; such a block goes byte by byte, so decoding stops at the
        // NUL.
        const bool has_nul = ((block - kOnes) & ~block & kHigh) != 0;
        if (!(block & kHigh) && !has_nul) {
          for (int i = 0; i < 8; ++i) w[i] = p[i];
          w += 8, p += 8;
          continue;
        }
      }
      // A NUL ends the text: "ab\0cd" gives "ab" and true.
      if (c == 0) break;
      *w++ = c;
      ++p;
      continue;
    }
    char16_t unit;
    if (c >= 0xC0 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      unit = static_cast<char16_t>((c & 0x1F) << 6 | (p[1] & 0x3F));
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
               (p[2] & 0xC0) == 0x80) {
      unit = static_cast<char16_t>((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      p += 3;
    } else {
      char32_t value;
      if (!DecodeUtf8Sequence(p, end, value)) {
        // On error, out keeps the units decoded so far and the call returns false.
        ok = false;
        break;
      }
      unit = static_cast<char16_t>(value & 0xFFFF);
    }
    if (IsUnencodableUnit(unit)) {
      ok = false;
      break;
    }
    if (unit == 0) break;
    *w++ = unit;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return ok;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  Utf8ToUtf16(text, out);
  return out;
}

size_t Utf8CharCount(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const auto end = p + text.size();
  size_t count = 0;
  while (p < end) {
    char32_t value;
    // Any malformed or unencodable sequence makes the whole count 0.
    if (!DecodeUtf8Sequence(p, end, value)) return 0;
    const auto unit = static_cast<char16_t>(value & 0xFFFF);
    if (IsUnencodableUnit(unit)) return 0;
    if (unit == 0) break;
    ++count;
  }
  return count;
}

std::u16string EscapeControlCharacters(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    char16_t letter = 0;
    switch (c) {
      case u'\a':
        letter = u'a';
        break;
      case u'\b':
        letter = u'b';
        break;
      case u'\f':
        letter = u'f';
        break;
      case u'\n':
        // A newline as the last unit stays as it is: "a\nb\n" becomes "a\\nb" followed by a real
        // newline.
        letter = i + 1 == text.size() ? 0 : u'n';
        break;
      case u'\r':
        letter = u'r';
        break;
      case u'\t':
        letter = u't';
        break;
      case u'\v':
        letter = u'v';
        break;
      default:
        break;
    }
    if (letter) {
      out.push_back(u'\\');
      out.push_back(letter);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string VFormatText(const char* format, va_list args) {
  va_list copy;
  // vsnprintf consumes the list, so the size is measured on a copy and the original is kept for
  // the real write.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Empty output and formatting errors both give an empty string.
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  // size + 1 lets vsnprintf write its terminating NUL into the string's own terminator slot.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatText(format, args);
  va_end(args);
  return text;
}

}  // namespace scrivora
