#pragma once

#include <string>
#include <string_view>

#include "runtime/text.h"

// Textual search values and the character classes of the query language.
// Every test looks at one UTF-16 unit on its own; no locale is involved. All
// functions are pure and thread-safe.
namespace scrivora {

// Space, tab, line feed and carriage return only.
constexpr bool IsQuerySpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// ASCII letters and digits, '_', and every unit from 0x80 on except the
// surrogates, U+FFFE and U+FFFF (those count as punctuation).
constexpr bool IsQueryWordChar(char16_t c) {
  if (c >= 0x80) return !IsUnencodableUnit(c);
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

// Anything that is neither white space nor a word character.
constexpr bool IsQueryPunctuation(char16_t c) {
  return !IsQuerySpace(c) && !IsQueryWordChar(c);
}

// Units of the ideographic scripts: each one is a word of its own in a
// query, since those scripts write no spaces between words.
constexpr bool IsIdeographicBreak(char16_t c) {
  return (c >= 0x3040 && c <= 0x318F) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3300 && c <= 0x337F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// One textual search value: a full-text item of a query, or the pattern of
// a pattern-valued expression.
struct SearchPattern {
  bool negated = false;  // written with a leading '-' (full-text items only)
  bool prefix = false;   // matches as a prefix
  bool quoted = false;   // written in double quotes
  bool literal = true;   // read literally (false: tokenized, as intitle: reads)
  std::u16string text;   // lower-cased once read

  friend bool operator==(const SearchPattern&, const SearchPattern&) = default;
};

// How a pattern is shown to the user: the text, in double quotes when it was
// quoted, then '*' for a prefix.
std::u16string DisplayForm(const SearchPattern& pattern);

// The compact form of a pattern in an expression's serialisation, e.g.
// "-TextFull:[draft]* " ("FTS" instead of "Full" for a tokenized one).
std::u16string SerializedForm(const SearchPattern& pattern);

// Whether `value` equals the pattern text apart from surrounding white space
// and the length of white-space runs, or with `prefix` begins with it. An
// empty pattern matches everything.
bool ValueMatches(std::u16string_view pattern, bool prefix, std::u16string_view value);

// Whether some word of `title` (words are runs of query word characters)
// starts the pattern, where a space of the pattern stands for any run of
// separators; the pattern must end at a word boundary unless `prefix`.
bool TitleMatches(std::u16string_view pattern, bool prefix, std::u16string_view title);

// The same idea over recognised text, whose words are XML letters, ASCII
// digits and '_'. A quoted pattern matches anywhere; an unquoted one that
// starts with a non-word character matches at any occurrence, other
// unquoted ones at word starts only.
bool RecognitionMatches(const SearchPattern& pattern, std::u16string_view text);

}  // namespace scrivora
