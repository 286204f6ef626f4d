/*
 * Keeps a mutex-guarded map from kernel thread id to the name each thread gave itself, copies that
 * name to the OS, and writes one debug line per process thread that joins the platform's thread
 * data with the stored names.
 */
#include "runtime/thread_map.h"

#include <cstdio>

#include "platform/debug_output.h"
#include "platform/thread_info.h"
#include "runtime/text.h"
#include "runtime/time.h"

namespace scrivora {

CThreadMap::CThreadMap() {
  ListProcessThreads(u"CThreadMap::ctor: ");
}

CThreadMap::~CThreadMap() {
  ListProcessThreads(u"CThreadMap::dtor: ");
}

void CThreadMap::SetThreadName(std::u16string_view name) {
  const uint32_t id = platform::CurrentThreadId();
  {
    // The lock covers only the map update; the OS naming call runs after it has been released.
    std::lock_guard lock(mutex_);
    names_[id].assign(name);
  }
  platform::SetCurrentThreadOsName(Utf16ToUtf8(name));
}

std::u16string CThreadMap::GetThreadName(uint32_t id) const {
  if (id == kCurrentThread) id = platform::CurrentThreadId();
  std::lock_guard lock(mutex_);
  const auto it = names_.find(id);
  return it == names_.end() ? u"<unknown>" : it->second;
}

void CThreadMap::ListProcessThreads(std::u16string_view prefix) const {
  if (prefix.empty()) prefix = u"CThreadMap::ListProcessThreads: ";
  for (const platform::ProcessThread& thread : platform::ListProcessThreads()) {
    std::u16string created;
    // A start time of 0 leaves the created field empty.
    if (thread.start_ms > 0) {
      DayNumberToText(UtcToLocalDayNumber(DayNumberFromServiceTime(thread.start_ms)), created);
    }
    char fields[96];
    std::snprintf(fields, sizeof fields, "tid=%04u usage=%d pri=%d/%d ", thread.id, 0,
                  thread.base_priority, thread.priority_delta);
    // GetThreadName locks mutex_ itself, so this loop must not hold the lock, since std::mutex is
    // not recursive.
    platform::DebugOutput(std::u16string(prefix) + Utf8ToUtf16(std::string_view(fields)) + created +
                          u" " + GetThreadName(thread.id) + u"\n");
  }
}

}  // namespace scrivora
