/*
 * Decides whether a search pattern matches a whole value, a title or recognised text, and renders
 * patterns for display and serialisation. ValueMatches compares the full value with white-space
 * runs collapsed. TitleMatches and RecognitionMatches try the pattern at each word start; they
 * share SkipWord and SkipSeparators, but each uses its own word-character class.
 */
#include "search/search_pattern.h"

#include "content/xml_chars.h"

namespace scrivora {
namespace {

size_t SkipSpace(std::u16string_view text, size_t i) {
  while (i < text.size() && IsQuerySpace(text[i])) ++i;
  return i;
}

// Letters of XML 1.0, ASCII digits and '_' make up the words of recognised
// text (the XML name-start class is the letters plus '_' and ':').
bool IsRecognitionWordChar(char16_t c) {
  if (c >= u'0' && c <= u'9') return true;
  return c != u':' && (xml::ClassOf(c) & xml::kClassNameStart) != 0;
}

template <class IsWordChar>
size_t SkipWord(std::u16string_view text, size_t i, IsWordChar is_word) {
  while (i < text.size() && is_word(text[i])) ++i;
  return i;
}

template <class IsWordChar>
size_t SkipSeparators(std::u16string_view text, size_t i, IsWordChar is_word) {
  while (i < text.size() && !is_word(text[i])) ++i;
  return i;
}

// The title pattern compared at one word start of the title.
bool TitleMatchesAt(std::u16string_view p, bool prefix, std::u16string_view t, size_t j) {
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == u' ') {
      if (j < t.size() && IsQueryWordChar(t[j])) return false;
      while (i < p.size() && p[i] == u' ') ++i;
      j = SkipSeparators(t, j, IsQueryWordChar);
      continue;
    }
    if (j >= t.size() || p[i] != t[j]) return false;
    ++i, ++j;
  }
  // Without prefix the title word must end with the pattern: "car" fails on "cart" but passes on
  // "car!".
  return prefix || j >= t.size() || !IsQueryWordChar(t[j]);
}

// Whether the recognised word ends right after `end` (or the pattern is a
// prefix).
bool EndsWord(std::u16string_view t, size_t end, bool prefix) {
  return prefix || end >= t.size() || !IsRecognitionWordChar(t[end]);
}

}  // namespace

std::u16string DisplayForm(const SearchPattern& pattern) {
  std::u16string out;
  if (pattern.quoted) out += u'"';
  out += pattern.text;
  if (pattern.quoted) out += u'"';
  if (pattern.prefix) out += u'*';
  return out;
}

std::u16string SerializedForm(const SearchPattern& pattern) {
  std::u16string out = pattern.negated ? u"-" : u"";
  out += pattern.literal ? u"TextFull:[" : u"TextFTS:[";
  if (pattern.quoted) out += u'"';
  out += pattern.text;
  if (pattern.quoted) out += u'"';
  out += u']';
  if (pattern.prefix) out += u'*';
  out += u' ';
  return out;
}

bool ValueMatches(std::u16string_view p, bool prefix, std::u16string_view v) {
  if (p.empty()) return true;
  size_t i = SkipSpace(p, 0), j = SkipSpace(v, 0);
  if (i < p.size()) {
    if (j >= v.size()) return false;
    while (i < p.size()) {
      if (IsQuerySpace(p[i])) {
        // A pattern white-space run must meet white space or the value's end: "a b" matches "a
        // b" but not "ab".
        if (j < v.size() && !IsQuerySpace(v[j])) return false;
        i = SkipSpace(p, i);
        j = SkipSpace(v, j);
        continue;
      }
      if (j >= v.size() || p[i] != v[j]) return false;
      ++i, ++j;
    }
  }
  j = SkipSpace(v, j);
  // Trailing white space of the value is ignored; without prefix the value must end here, while
  // with it "ab" matches "abc".
  return prefix || j >= v.size();
}

bool TitleMatches(std::u16string_view p, bool prefix, std::u16string_view t) {
  if (p.empty()) return true;
  // The step skips the current word and then the separators after it, so each word start is tried
  // once.
  for (size_t j = SkipSeparators(t, 0, IsQueryWordChar); j < t.size();
       j = SkipSeparators(t, SkipWord(t, j, IsQueryWordChar), IsQueryWordChar)) {
    if (TitleMatchesAt(p, prefix, t, j)) return true;
  }
  return false;
}

bool RecognitionMatches(const SearchPattern& pattern, std::u16string_view t) {
  const std::u16string_view p = pattern.text;
  if (p.empty()) return true;
  // Quoted patterns are plain substring searches: no word boundary is checked and prefix has no
  // effect.
  if (pattern.quoted) return t.find(p) != std::u16string_view::npos;
  if (!IsRecognitionWordChar(p[0])) {
    // Searching again from k + 1 also finds overlapping occurrences; only the end of each one is
    // checked.
    for (size_t k = t.find(p); k != std::u16string_view::npos; k = t.find(p, k + 1)) {
      if (EndsWord(t, k + p.size(), pattern.prefix)) return true;
    }
    return false;
  }
  for (size_t j = SkipSeparators(t, 0, IsRecognitionWordChar); j < t.size();
       j = SkipSeparators(t, SkipWord(t, j, IsRecognitionWordChar), IsRecognitionWordChar)) {
    if (t.substr(j).starts_with(p) && EndsWord(t, j + p.size(), pattern.prefix)) return true;
  }
  return false;
}

}  // namespace scrivora
