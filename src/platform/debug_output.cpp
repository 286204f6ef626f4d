/*
 * Keeps one replaceable sink in a static; it is swapped and called under the same mutex, so each
 * text reaches the sink installed at the moment it is written.
 */
#include "platform/debug_output.h"

#include <mutex>
#include <utility>

namespace scrivora::platform {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

DebugSink& Sink() {
  static DebugSink sink;
  return sink;
}

}  // namespace

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard lock(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

void DebugOutput(std::u16string_view text) {
  // The sink runs while the lock is held, so it must not call DebugOutput or SetDebugSink itself.
  std::lock_guard lock(SinkMutex());
  if (Sink()) Sink()(text);
}

}  // namespace scrivora::platform
