/*
 * Keeps two text slots in a function-local static guarded by one mutex; slot numbers out of range
 * are ignored on write and read back as empty.
 */
#include "platform/crash_report.h"

#include <mutex>

namespace scrivora::platform {
namespace {

constexpr int kSlots = 2;

struct Slots {
  std::mutex mutex;
  std::u16string text[kSlots];
};

Slots& TheSlots() {
  static Slots slots;
  return slots;
}

}  // namespace

void SrCrashRepSetInfo(int slot, std::u16string_view text) {
  if (slot < 0 || slot >= kSlots) return;
  Slots& slots = TheSlots();
  std::lock_guard lock(slots.mutex);
  slots.text[slot].assign(text);
}

std::u16string CrashReportInfo(int slot) {
  if (slot < 0 || slot >= kSlots) return {};
  Slots& slots = TheSlots();
  std::lock_guard lock(slots.mutex);
  // A copy is returned, so a later write to the slot cannot change the caller's string.
  return slots.text[slot];
}

}  // namespace scrivora::platform
