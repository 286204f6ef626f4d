#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora::platform {

// Threads as the operating system sees them. Thread-safe.

// The kernel's id of the calling thread (gettid), the id logs and the thread
// map use.
uint32_t CurrentThreadId();

// Gives the calling thread an OS-visible name (what debuggers and `ps -L`
// show). The kernel keeps at most 15 bytes, so a longer UTF-8 name is cut at a
// character boundary. Failures are ignored: naming is a debugging aid.
void SetCurrentThreadOsName(std::string_view utf8_name);

// Makes the calling thread give way to the process's threads of normal
// priority when the processors are busy: for background work that serves a
// thread of normal priority. Failures are ignored.
void LowerCurrentThreadPriority();

// One thread of the own process.
struct ProcessThread {
  uint32_t id = 0;
  int32_t base_priority = 0;   // the kernel's priority value
  int32_t priority_delta = 0;  // the nice value
  int64_t start_ms = 0;        // creation time, ms since 1970 UTC; 0 when unknown
};

// Every thread of the own process, in the order /proc lists them.
std::vector<ProcessThread> ListProcessThreads();

}  // namespace scrivora::platform
