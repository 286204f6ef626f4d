#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/dtd_validator.h"
#include "content/srml_tables.h"

// HTML to SRML: the gate between whatever HTML the editor, a paste or a web
// clip produces and the content that is stored, synced and shown again. The
// pipeline strips frames, repairs the HTML into XHTML with HTML Tidy, reads
// the XHTML twice (once to learn the element structure and decide what to
// unwrap, once to write SRML), turns the user interface's placeholders back
// into sr-media, sr-todo and sr-crypt, keeps only what the SRML tables allow
// with valid values, and validates the result against the SRML DTD.
namespace scrivora::sanitization {

// The result of a conversion.
enum result_e : int32_t {
  ResultInvalid = 0,       // SRML was produced but does not validate
  ResultScanError = 1,     // scanning the XHTML or reading the SRML failed
  ResultTidyError = 2,     // HTML Tidy could not be set up or failed
  ResultConvertError = 3,  // an encoding failed, or no validating reader
  ResultNoOutput = 4,      // the second pass produced nothing
  ResultException = 5,     // an exception occurred
  ResultOk = 6,            // valid SRML was produced
};

// Answers of IResourceLoader::LoadResource besides "drop the image".
inline constexpr int32_t kLoadAsMedia = 0;  // write sr-media with the hash and type
inline constexpr int32_t kLoadAsImage = 1;  // keep it as an SRML img

// What the sanitiser asks the caller. Operations in slot order; called on
// the converting thread.
class IResourceLoader {
 public:
  virtual ~IResourceLoader() = default;
  // The resource behind an image address: kLoadAsMedia with its hash and
  // MIME type, kLoadAsImage, or any other value to drop the image.
  virtual int32_t LoadResource(std::u16string_view address, std::u16string& hash,
                               std::u16string& type) = 0;
  // The encrypted block of a placeholder number (1 for the first); true when
  // the block is known.
  virtual bool GetCrypt(uint32_t number, std::u16string& cipher_text, std::u16string& hint,
                        std::u16string& cipher, std::u16string& length) = 0;
};

// One start or end of an element the second pass will meet, in document
// order; a dropped start/end pair is not written but its content is. A text
// marker (no element) stands for the text between two element events.
inline constexpr uint32_t kNoParent = UINT32_MAX;
struct ElementEvent {
  const srml::Element* element = nullptr;  // null for a text marker
  bool start = false;
  bool dropped = false;
  uint32_t match = 0;  // the index of the matching end (or start)
  // For starts and text markers: the start of the enclosing element as it is
  // written, and whether this content sits inside the elements that parent
  // needs around it (li in a list, a row and cell in a table…), which the
  // second pass writes.
  uint32_t parent = kNoParent;
  bool wrapped = false;
  uint8_t levels = 1;  // the levels of SRML the element writes (pre: div and font)
  // A text marker of white space in pre, which is written (as line breaks
  // and spaces) only where text may stand.
  bool blank = false;
};

// The nesting the sanitiser lets through: the input's tags deeper than
// kMaxInputNesting are dropped before Tidy (which recurses per level), and
// SRML elements deeper than kMaxSrmlNesting are unwrapped (the validating
// reader refuses deeper documents). Text is never dropped for either.
inline constexpr size_t kMaxInputNesting = 200;
inline constexpr size_t kMaxSrmlNesting = 200;
// A Tidy run is taken for one without end, and abandoned, when it reports
// more than kTidyRepeatLimit messages in a row at one place of the input, or
// more than kTidyMessageLimit messages besides eight per input byte (real
// pages report far fewer than one per byte).
inline constexpr size_t kTidyRepeatLimit = 10'000;
inline constexpr size_t kTidyMessageLimit = 100'000;
// The stack Tidy runs on.
inline constexpr size_t kTidyStackSize = size_t{64} << 20;

// One conversion at a time per object; separate objects may run on separate
// threads.
class CSanitizer {
 public:
  // Converts UTF-8 HTML. Whenever validation was reached, `srml` receives the
  // UTF-8 SRML followed by one NUL (its size counts the NUL), whatever the
  // verdict; otherwise it is left empty.
  result_e Convert(std::string_view html, IResourceLoader& loader, std::string& srml);

  // What the validating reader reported in the last conversion.
  const std::vector<DtdMessage>& ValidationMessages() const { return messages_; }

  // The steps, for tests.
  // Removes frameset and frame tags (each from "<frame…" to its ">").
  static void StripFrames(std::string& html);
  // Drops start tags (and their end tags) nested deeper than `max_depth`, and
  // opens a table before a row or row group that stands outside every table;
  // with `flatten_lists`, definition lists and their terms and definitions
  // become divisions.
  static void PrepareForTidy(std::string& html, size_t max_depth, bool flatten_lists = false);
  // Repairs HTML into XHTML; false when Tidy fails.
  static bool DoTidy(const std::string& html, std::string& xhtml);
  // Makes the elements fit SRML's content models: elements that do not fit
  // where they stand are unwrapped, or wrapped when their parent only needs
  // an item, row or cell around them; stray text in lists and tables is
  // wrapped alike; table parts out of order are unwrapped or become bodies;
  // list and table elements left without children are unwrapped, and so are
  // column groups with text. Text is never dropped (white space in pre
  // between elements aside).
  static void RepairStructure(std::vector<ElementEvent>& events);

 private:
  static bool TidyOnThisThread(const std::string& html, std::string& xhtml);

  std::vector<DtdMessage> messages_;
};

}  // namespace scrivora::sanitization
