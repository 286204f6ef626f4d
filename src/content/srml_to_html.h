#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "content/sax_parser.h"

// SRML to HTML in one streaming pass: the view the user interface's browser
// shows and edits, and the body of printed, mailed and exported pages. The
// four elements of SRML's own become HTML the user interface understands;
// what a resource looks like is asked of an ISRMLtoHTMLCallback.
namespace scrivora {

// Options of a conversion.
enum SRMLToHtmlOptions : uint32_t {
  SRMLToHtmlFragment = 0x1,  // no html/head/body wrapper
};

// Addresses the user interface resolves itself.
inline constexpr std::u16string_view kTodoImagePrefix = u"sr-resource://database/check";
inline constexpr std::u16string_view kCryptImagePrefix = u"sr-resource://database/pprotect:";

// What the caller decides during a conversion. Operations in slot order;
// called on the converting thread.
class ISRMLtoHTMLCallback {
 public:
  virtual ~ISRMLtoHTMLCallback() = default;
  // An encrypted block: its cipher text, its number (1 for the first block)
  // and its attributes. Writes nothing.
  virtual void OnCrypt(std::u16string_view cipher_text, int32_t number, std::u16string_view hint,
                       std::u16string_view cipher, std::u16string_view length) = 0;
  // An sr-media with its attributes (names and values alternating, then one
  // empty entry). Non-empty `html` replaces the element entirely.
  virtual void OnMedia(std::span<const std::u16string> attributes, std::u16string& html) = 0;
  // An image (or ink, or other attachment): `source` holds the hash on entry
  // and may become an address; the width may change (−1 stands for 100%).
  virtual void OnImage(std::u16string& source, int32_t& width) = 0;
  // The HTML of an audio or PDF resource.
  virtual void OnAudio(std::u16string_view hash, std::u16string& html) = 0;
  virtual void OnPdf(std::u16string_view hash, std::u16string& html) = 0;
  // A check box: its state, its number (1 for the first) and the HTML made
  // for it, which may be changed.
  virtual void OnTodo(bool checked, int32_t number, std::u16string& html) = 0;
};

// A callback that changes nothing: images keep their hash as address, audio
// and PDF resources produce no HTML.
class CSRMLtoHTMLCallback : public ISRMLtoHTMLCallback {
 public:
  void OnCrypt(std::u16string_view, int32_t, std::u16string_view, std::u16string_view,
               std::u16string_view) override {}
  void OnMedia(std::span<const std::u16string>, std::u16string&) override {}
  void OnImage(std::u16string&, int32_t&) override {}
  void OnAudio(std::u16string_view, std::u16string&) override {}
  void OnPdf(std::u16string_view, std::u16string&) override {}
  void OnTodo(bool, int32_t, std::u16string&) override {}
};

// The converter. Stored content from other devices is not trusted: only
// SRML's elements and attributes are written (the tags of anything else are
// dropped and its text kept; script-like elements lose their content too),
// addresses keep only the sanitiser's schemes, every value is escaped and
// CDATA is shown as text. Not thread-safe; one conversion at a time.
class CSRMLtoHTMLConverter {
 public:
  // Converts UTF-8 SRML. True when the whole input was scanned without a
  // tokenizer error; then `html` holds the UTF-8 HTML followed by one NUL
  // (its size counts the NUL). On failure `html` is left empty.
  bool Convert(ISRMLtoHTMLCallback& callback, std::string_view srml, std::string& html,
               uint32_t options = 0);

  // Whether the last conversion met an ink resource.
  bool InkSeen() const { return ink_seen_; }

 private:
  bool ink_seen_ = false;
  std::u16string buffer_;  // the UTF-16 output, reused
};

}  // namespace scrivora
