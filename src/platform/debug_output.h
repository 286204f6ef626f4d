#pragma once

#include <functional>
#include <string_view>

namespace scrivora::platform {

// The debugger output channel: diagnostic dumps and block timings go here.
// Silent by default; a test or a debugging host installs a sink to see them.
// Thread-safe: the sink is swapped and called under one lock.
using DebugSink = std::function<void(std::u16string_view)>;

// Installs the sink (an empty function silences the channel again) and
// returns the one it replaces.
DebugSink SetDebugSink(DebugSink sink);

// Writes one piece of text to the channel, as is.
void DebugOutput(std::u16string_view text);

}  // namespace scrivora::platform
