/*
 * Converts note content for the command line. DetectKind guesses a text's kind from its opening
 * bytes and file name; ToSrml turns plain text, HTML or SRML into SRML to store; SrmlToHtml
 * renders through the library. Library results come back as task-allocator UTF-8 blocks plus an
 * error record, and both are taken and freed before any failure is thrown. SrmlToText runs its own
 * small scanner over the markup, decoding references and reading tags with ParseTag. It feeds
 * text, words and line breaks to a TextBuilder that collapses white space and drops repeated blank
 * lines.
 */
#include "content.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "failure.h"
#include "library.h"
#include "scrivora/scrivora.h"
#include "text.h"

namespace scrivora::cli {
namespace {

// Prefixed to every document PlainTextToSrml builds, so its output opens the way DetectKind
// recognises SRML.
constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE sr-note SYSTEM \"https://xml.scrivora.com/pub/srml.dtd\">\n";

// Skips only the UTF-8 byte-order mark and ASCII white space, so DetectKind looks at the first
// markup.
std::string_view SkipBomAndSpace(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() &&
         (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r')) {
    text.remove_prefix(1);
  }
  return text;
}

// Lowers ASCII letters only, leaving every other byte, including UTF-8 sequences, as it is.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// A UTF-8 block the library allocated with the task allocator.
std::string TakeUtf8Block(char* block, uint32_t length) {
  std::string text;
  if (block && length > 0) text.assign(block, length - 1);  // the length counts the NUL
  CoTaskMemFree(block);
  return text;
}

// The record's text, freed; empty when none.
std::string TakeRecordText(SR_ERROR_RECORD& record) {
  // The record's text passes to the Bstr and the field is cleared, so the record keeps no pointer
  // to it.
  Bstr text;
  *text.out() = record.text;
  record.text = nullptr;
  return text.utf8();
}

// One tag of the markup: its lower-case name, whether it closes, and its
// attributes.
struct Tag {
  std::string name;
  bool closing = false;
  std::map<std::string, std::string> attributes;
};

Tag ParseTag(std::string_view inside) {
  Tag tag;
  size_t i = 0;
  if (i < inside.size() && inside[i] == '/') tag.closing = true, ++i;
  const size_t nameStart = i;
  while (i < inside.size() && inside[i] != ' ' && inside[i] != '/' && inside[i] != '\t' &&
         inside[i] != '\n' && inside[i] != '\r') {
    ++i;
  }
  tag.name = Lower(inside.substr(nameStart, i - nameStart));
  while (i < inside.size()) {
    while (i < inside.size() && (inside[i] == ' ' || inside[i] == '\t' || inside[i] == '\n' ||
                                 inside[i] == '\r' || inside[i] == '/')) {
      ++i;
    }
    const size_t keyStart = i;
    while (i < inside.size() && inside[i] != '=' && inside[i] != ' ' && inside[i] != '/') ++i;
    const std::string key = Lower(inside.substr(keyStart, i - keyStart));
    if (i >= inside.size() || inside[i] != '=') continue;
    ++i;
    if (i >= inside.size() || (inside[i] != '"' && inside[i] != '\'')) continue;
    const char quote = inside[i++];
    const size_t valueEnd = inside.find(quote, i);
    if (valueEnd == std::string_view::npos) break;
    tag.attributes[key] = std::string(inside.substr(i, valueEnd - i));
    i = valueEnd + 1;
  }
  return tag;
}

// Decodes the character reference at text[i] ('&'), appending it to out;
// returns the index after it (an unknown reference is copied as it is).
size_t DecodeReference(std::string_view text, size_t i, std::string& out) {
  // A reference must end in ';' within ten characters of the '&'. Otherwise only the '&' is copied
  // and scanning resumes after it, so the rest reads as text.
  const size_t end = text.find(';', i);
  if (end == std::string_view::npos || end - i > 10) {
    out.push_back('&');
    return i + 1;
  }
  const std::string_view name = text.substr(i + 1, end - i - 1);
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  if (const auto it = kNamed.find(name); it != kNamed.end()) {
    out += it->second;
    return end + 1;
  }
  // A numeric reference needs digits only and a value from 1 to 0x10FFFF. Above 0xFFFF the value
  // is split into a UTF-16 surrogate pair before conversion: 0x1F600 gives 0xD83D 0xDE00.
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits(name.substr(hex ? 2 : 1));
    char* stop = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
    if (!digits.empty() && *stop == '\0' && value > 0 && value <= 0x10FFFF) {
      std::u16string unit;
      if (value < 0x10000) {
        unit.push_back(static_cast<char16_t>(value));
      } else {
        unit.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
        unit.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
      }
      out += Utf8(unit);
      return end + 1;
    }
  }
  out.push_back('&');
  return i + 1;
}

// Builds terminal text line by line, collapsing white space like a browser.
class TextBuilder {
 public:
  // White space only sets a pending space, and only when the line already has text. So leading
  // white space is dropped, runs collapse to one space, and trailing white space never appears.
  void Text(std::string_view text) {
    for (const char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        pendingSpace_ = !line_.empty();
      } else {
        if (pendingSpace_) line_.push_back(' ');
        pendingSpace_ = false;
        line_.push_back(c);
      }
    }
  }
  // The word is appended as it is, after a pending space if there is one; no space is added after
  // it.
  void Word(std::string_view word) {
    if (pendingSpace_) line_.push_back(' ');
    pendingSpace_ = false;
    line_ += word;
  }
  // Pushes the line even when it is empty, which is how a br yields a blank line.
  void Break() {
    lines_.push_back(line_);
    line_.clear();
    pendingSpace_ = false;
  }
  // Ends the current line unless it is empty.
  void EndLine() {
    if (!line_.empty()) Break();
  }
  // Leading blank lines and any blank line after another blank are dropped, then trailing newlines
  // are trimmed to one. The lines "", "a", "", "", "b", "" give "a\n\nb\n".
  std::string Finish() {
    EndLine();
    std::string out;
    bool blank = true;
    for (const std::string& line : lines_) {
      if (line.empty() && blank) continue;  // no runs of blank lines
      blank = line.empty();
      out += line + "\n";
    }
    while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
    return out;
  }
  bool lineEmpty() const { return line_.empty(); }

 private:
  std::vector<std::string> lines_;
  std::string line_;
  bool pendingSpace_ = false;
};

// Opening or closing any of these elements ends the current line in SrmlToText.
bool IsBlock(const std::string& name) {
  static const std::vector<std::string> kBlocks = {
      "div", "p",  "ul", "ol", "table", "blockquote", "pre", "hr", "h1",
      "h2",  "h3", "h4", "h5", "h6",    "sr-note",    "dl",  "dt", "dd"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

}  // namespace

TextKind DetectKind(std::string_view text, std::string_view fileName) {
  // Only the first 512 bytes after the mark and white space are lowered and tested. SRML is
  // checked first, so an .html file that opens with "<?xml" counts as SRML.
  const std::string head = Lower(SkipBomAndSpace(text).substr(0, 512));
  if (head.starts_with("<?xml") || head.starts_with("<!doctype sr-note") ||
      head.starts_with("<sr-note")) {
    return TextKind::kSrml;
  }
  if (EndsWithIgnoringCase(fileName, ".html") || EndsWithIgnoringCase(fileName, ".htm") ||
      head.starts_with("<!doctype html") || head.starts_with("<html")) {
    return TextKind::kHtml;
  }
  return TextKind::kPlain;
}

std::string PlainTextToSrml(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string srml(kPrologue);
  srml += "<sr-note>";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Because trailing line ends were stripped above, no empty divs end the document, and empty text
  // skips the loop and yields an empty sr-note.
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR before the LF is dropped, so CRLF files give the same divs. For "a\r\n\r\nb\n" the
    // lines are "a", "" and "b", and the empty one becomes a div holding a br.
    if (line.ends_with('\r')) line.remove_suffix(1);
    srml += line.empty() ? "<div><br/></div>" : "<div>" + EscapeMarkup(line) + "</div>";
    start = end + 1;
    if (end == text.size()) break;
  }
  srml += "</sr-note>";
  return srml;
}

std::string HtmlToSrml(std::string_view html) {
  const std::string input(html);
  char* srml = nullptr;
  uint32_t length = 0;
  SR_ERROR_RECORD record{};
  const bool valid =
      ConvertHTMLtoSRML(input.c_str(), &srml, &length, nullptr, nullptr, &record) != 0;
  // Both the block and the record text are taken before the result is checked, so they are freed
  // on failure too.
  std::string text = TakeUtf8Block(srml, length);
  const std::string reason = TakeRecordText(record);
  if (!valid) {
    throw Failure(kExitFailed, "the HTML could not be turned into valid note markup" +
                                   (reason.empty() ? std::string() : ": " + reason));
  }
  return text;
}

std::string SrmlToHtml(std::string_view srml) {
  const std::string input(srml);
  char* html = nullptr;
  uint32_t length = 0;
  SR_ERROR_RECORD record{};
  const bool ok = ConvertSRMLtoHTML(input.c_str(), &html, nullptr, nullptr, nullptr, nullptr,
                                    &length, &record) != 0;
  std::string text = TakeUtf8Block(html, length);
  const std::string reason = TakeRecordText(record);
  if (!ok) {
    throw Failure(kExitFailed, "the note markup cannot be read" +
                                   (reason.empty() ? std::string() : ": " + reason));
  }
  return text;
}

std::string CheckedSrml(std::string_view srml) {
  // The rendered HTML is discarded; the call serves only to throw when the library cannot read the
  // markup.
  SrmlToHtml(srml);
  return std::string(srml);
}

std::string ToSrml(std::string_view text, TextKind kind) {
  switch (kind) {
    case TextKind::kSrml:
      return CheckedSrml(text);
    case TextKind::kHtml:
      return HtmlToSrml(text);
    // Plain text leaves the switch and reaches the final return.
    case TextKind::kPlain:
      break;
  }
  return PlainTextToSrml(text);
}

std::string AddMedia(std::string srml, const std::vector<Media>& media) {
  std::string elements;
  for (const Media& item : media) {
    // Skips a resource whose hash already occurs anywhere in the markup, so a resource already
    // shown is not added twice.
    if (srml.find(item.hash) != std::string::npos) continue;
    elements += "<div><sr-media type=\"" + EscapeMarkup(item.mime) + "\" hash=\"" + item.hash +
                "\"/></div>";
  }
  // Inserts before the last closing tag, or expands an empty <sr-note/> (ten characters) into an
  // opening and closing pair. Markup with neither comes back unchanged.
  const size_t close = srml.rfind("</sr-note>");
  if (close != std::string::npos) {
    srml.insert(close, elements);
  } else if (const size_t empty = srml.rfind("<sr-note/>"); empty != std::string::npos) {
    srml.replace(empty, 10, "<sr-note>" + elements + "</sr-note>");
  }
  return srml;
}

std::string SrmlToText(std::string_view srml) {
  TextBuilder out;
  size_t cell = 0;
  for (size_t i = 0; i < srml.size();) {
    if (srml[i] == '&') {
      std::string decoded;
      i = DecodeReference(srml, i, decoded);
      // A reference that decodes to a single space goes in as the two-byte non-breaking space, so
      // Text does not collapse it; it becomes a plain space again after Finish.
      out.Text(decoded == " " ? std::string_view("\xC2\xA0") : std::string_view(decoded));
      continue;
    }
    if (srml[i] != '<') {
      // A run of text reaches up to the next '<' or '&', or to the end.
      const size_t next = srml.find_first_of("<&", i);
      out.Text(srml.substr(i, next - i));
      i = next == std::string_view::npos ? srml.size() : next;
      continue;
    }
    if (srml.substr(i).starts_with("<!--")) {
      const size_t end = srml.find("-->", i);
      i = end == std::string_view::npos ? srml.size() : end + 3;
      continue;
    }
    const size_t end = srml.find('>', i);
    // An unclosed tag ends the scan, and whatever follows it is dropped.
    if (end == std::string_view::npos) break;
    const std::string_view inside = srml.substr(i + 1, end - i - 1);
    i = end + 1;
    // Processing instructions, the document type and other '!' declarations produce no text.
    if (inside.starts_with('?') || inside.starts_with('!')) continue;
    const Tag tag = ParseTag(inside);
    if (tag.name == "br") {
      out.Break();
    } else if (tag.name == "li" && !tag.closing) {
      out.EndLine();
      out.Word("-");
    } else if (tag.name == "tr") {
      out.EndLine();
      cell = 0;
    } else if ((tag.name == "td" || tag.name == "th") && !tag.closing) {
      // Every cell after the first in a row gets a "|" word; tr resets the count.
      if (cell++ > 0) out.Word("|");
    } else if (tag.name == "sr-todo") {
      const auto checked = tag.attributes.find("checked");
      // Only checked="true" shows as done.
      out.Word(checked != tag.attributes.end() && checked->second == "true" ? "[x]" : "[ ]");
    } else if (tag.name == "sr-media") {
      const auto type = tag.attributes.find("type");
      out.Word("[" + (type == tag.attributes.end() ? std::string("attachment") : type->second) +
               "]");
    } else if (tag.name == "sr-crypt" && !tag.closing) {
      out.Word("[encrypted]");
      // Unless the tag is self-closing, the scan jumps to the closing sr-crypt tag, so the
      // encrypted text is never shown. That closing tag then matches no branch and adds nothing.
      const size_t close = srml.find("</sr-crypt>", i);
      if (!inside.ends_with('/')) i = close == std::string_view::npos ? srml.size() : close;
    } else if (IsBlock(tag.name)) {
      out.EndLine();
    }
  }
  std::string text = out.Finish();
  // A non-breaking space stays a space in the output.
  for (size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.replace(at, 2, " ");
  return text;
}

}  // namespace scrivora::cli
