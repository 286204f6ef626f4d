#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The text a note's markup carries, for its title and for the full-text
// index: a tolerant markup stripper, the title candidate of the first line,
// the index text, and the words of image recognition data. Pure functions of
// their input; thread-safe.
namespace scrivora {

// Line mode: markup separates with line breaks (titles, plain-text
// renderings). Index mode: markup separates with " \x01 " so that the index
// text keeps words apart, and attachments contribute text.
enum class TextMode { Line, Index };

// Appends the text of SRML (or any HTML-like) markup to `out` without parsing
// it as XML: CR and LF become spaces; character references are decoded once
// (numeric ones as one UTF-16 unit, named ones from the HTML entity table,
// "nbsp" as a plain space; anything else stays as written); inline formatting
// tags vanish, "br" and every other tag become separators; a "body" start tag
// drops what this call wrote before it; an sr-crypt element never reaches
// the output. Linear in the input; unterminated tags run to the end.
void StripMarkup(std::u16string_view markup, TextMode mode, std::u16string& out);

// The words of the first non-empty line of line-mode text, joined by single
// spaces and trimmed; collection stops once it is longer than
// `kTitleCandidateLimit` characters.
inline constexpr size_t kTitleCandidateLimit = 255;
std::u16string TitleCandidate(std::u16string_view text);

// Drops space, tab, CR and LF at both ends and turns every inner run of them
// into one space.
std::u16string CollapseWhiteSpace(std::u16string_view text);

// The index text of index-mode text: its words (split at space, tab, CR, LF)
// joined by single spaces, with one space before the first word when the
// text begins with white space and one after the last when it ends with it;
// a word that begins with U+0001 (a markup separator) is written as a space
// followed by the rest of the word. Empty when there is no word.
std::u16string IndexText(std::u16string_view text);

// Recognition data of an image resource is this XML document (UTF-8), made
// by the recognition service:
//
//   <recoIndex objType="image" recoType="service">
//     <item x="10" y="12" w="80" h="20">
//       <t w="88">shopping</t>
//       <t w="31">shipping</t>
//     </item>
//     ...
//   </recoIndex>
//
// Each `item` is one area of the picture; each `t` inside it is one reading
// of the word found there, with its weight `w`. The searchable words are the
// text of every `t` element inside an `item` element, in document order
// (other elements and attributes are ignored). Appends each non-empty word
// to `out` preceded by one space. Malformed data contributes the words read
// before the fault.
void AppendRecognitionWords(std::string_view recognition_xml, std::u16string& out);

// How much of a PDF document is read for its text, so that a huge one costs
// bounded time: larger documents give no text; reading stops after the page
// limit, or once the text reaches the character limit (checked after each
// page, the text then cut to the limit).
struct PdfTextLimits {
  size_t bytes = size_t{128} << 20;
  int pages = 2000;
  size_t characters = size_t{1} << 20;
};

// Appends the text of a PDF document's pages (each page's text followed by a
// line break) to `out`, within `limits`. False, with nothing appended, when
// the bytes are not a PDF the reader can open (damaged, locked or not a PDF
// at all) or are too many; the PDF reader's complaints are swallowed, never
// printed.
bool AppendPdfText(std::span<const uint8_t> pdf, std::u16string& out,
                   const PdfTextLimits& limits = {});

}  // namespace scrivora
