#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace scrivora {

// Names of the library's threads, for debugging: a map from the kernel's
// thread id to a name, which also becomes the OS-visible thread name (cut to
// what the kernel keeps). Construction and destruction list the process's
// threads to the debug output. Thread-safe.
class CThreadMap {
 public:
  // Thread id meaning "the calling thread".
  static constexpr uint32_t kCurrentThread = 0xFFFFFFFF;

  CThreadMap();
  ~CThreadMap();
  CThreadMap(const CThreadMap&) = delete;
  CThreadMap& operator=(const CThreadMap&) = delete;

  // Names the calling thread.
  void SetThreadName(std::u16string_view name);
  // The stored name, or "<unknown>".
  std::u16string GetThreadName(uint32_t id = kCurrentThread) const;
  // One debug-output line per thread of the process:
  // "<prefix>tid=%04u usage=%d pri=%d/%d <created> <name>\n" (prefix
  // "CThreadMap::ListProcessThreads: " when empty; usage is always 0 here).
  void ListProcessThreads(std::u16string_view prefix = {}) const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::u16string> names_;
};

}  // namespace scrivora
