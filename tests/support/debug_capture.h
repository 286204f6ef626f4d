#pragma once

#include <string>

#include "platform/debug_output.h"

namespace scrivora::test {

// Collects what is written to the debug output channel while it lives.
class DebugCapture {
 public:
  DebugCapture() {
    previous_ = platform::SetDebugSink([this](std::u16string_view s) { text_.append(s); });
  }
  ~DebugCapture() { platform::SetDebugSink(std::move(previous_)); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  const std::u16string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  platform::DebugSink previous_;
  std::u16string text_;
};

}  // namespace scrivora::test
