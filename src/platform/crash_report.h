#pragma once

#include <string>
#include <string_view>

namespace scrivora::platform {

// Annotations a crash report would carry: slot 0 the last database or sync
// exception text, slot 1 the description of the open database. There is no
// crash reporter on this platform, so the texts are only kept in memory (a
// debugger or a core dump can read them); nothing else consumes them.
// Thread-safe.
inline constexpr int kCrashSlotException = 0;
inline constexpr int kCrashSlotDatabase = 1;

// Stores the text in the slot; other slot numbers are ignored.
void SrCrashRepSetInfo(int slot, std::u16string_view text);

// The text last stored in the slot (empty for none).
std::u16string CrashReportInfo(int slot);

}  // namespace scrivora::platform
