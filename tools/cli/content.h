// Note content for the command line: what a text file is, how plain text and
// HTML become SRML, and how stored SRML is shown as HTML or as terminal text.
// Thread-safe (no shared state).
#ifndef SCRIVORA_TOOLS_CLI_CONTENT_H
#define SCRIVORA_TOOLS_CLI_CONTENT_H

#include <string>
#include <string_view>
#include <vector>

namespace scrivora::cli {

enum class TextKind { kPlain, kSrml, kHtml };

// SRML when the text (after a byte-order mark and white space) opens with
// the XML declaration or the sr-note document type or root; HTML when the
// file name ends in .html or .htm or the text opens with an HTML document
// type or <html>; plain text otherwise.
TextKind DetectKind(std::string_view text, std::string_view fileName);

// A minimal SRML document holding the text, one div per line.
std::string PlainTextToSrml(std::string_view text);
// HTML through the library's sanitiser; throws a Failure when it yields no
// valid SRML.
std::string HtmlToSrml(std::string_view html);
// The text itself when the library can read it as SRML; throws a Failure
// otherwise. (The reader is lenient: it refuses broken tags and references,
// not mismatched elements.)
std::string CheckedSrml(std::string_view srml);
// Any of the three kinds as the SRML to store.
std::string ToSrml(std::string_view text, TextKind kind);

// A resource shown in the note.
struct Media {
  std::string hash;  // hexadecimal MD5 of the data
  std::string mime;
};
// Adds an sr-media element at the end of the note for each resource the
// content does not show yet.
std::string AddMedia(std::string srml, const std::vector<Media>& media);

// The HTML the library renders for the SRML; throws a Failure when it cannot.
std::string SrmlToHtml(std::string_view srml);
// The note as terminal text: one line per block, to-dos as "[ ]" or "[x]",
// table cells separated by " | ", media and encrypted text as placeholders.
std::string SrmlToText(std::string_view srml);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_CONTENT_H
