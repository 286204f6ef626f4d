#include "platform/thread_info.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

namespace scrivora::platform {
namespace {

// Boot time in seconds since 1970 (the "btime" line of /proc/stat).
int64_t BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      int64_t seconds = 0;
      in >> seconds;
      return seconds;
    }
    std::getline(in, key);
  }
  return 0;
}

// Fills priority, nice and start time from /proc/self/task/<id>/stat.
void ReadThreadStat(ProcessThread& thread, int64_t boot_seconds) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread.id) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return;
  // The command name may hold blanks and parentheses: fields count from the
  // last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Field 3 (state) is the first after the name; priority is 18, nice 19,
  // start time 22.
  for (int index = 3; fields >> field; ++index) {
    if (index == 18) thread.base_priority = std::stoi(field);
    if (index == 19) thread.priority_delta = std::stoi(field);
    if (index == 22) {
      const long ticks = ::sysconf(_SC_CLK_TCK);
      if (ticks > 0 && boot_seconds > 0) {
        thread.start_ms = boot_seconds * 1000 + std::stoll(field) * 1000 / ticks;
      }
      break;
    }
  }
}

}  // namespace

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void LowerCurrentThreadPriority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  const id_t thread = static_cast<id_t>(CurrentThreadId());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, thread, std::min(nice + 5, 19));
}

void SetCurrentThreadOsName(std::string_view utf8_name) {
  size_t length = std::min<size_t>(utf8_name.size(), 15);
  // Never cut inside a UTF-8 sequence.
  while (length > 0 && length < utf8_name.size() &&
         (static_cast<unsigned char>(utf8_name[length]) & 0xC0) == 0x80) {
    --length;
  }
  const std::string name(utf8_name.substr(0, length));
  ::pthread_setname_np(::pthread_self(), name.c_str());
}

std::vector<ProcessThread> ListProcessThreads() {
  std::vector<ProcessThread> result;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/task"), ::closedir);
  if (!dir) return result;
  const int64_t boot = BootTimeSeconds();
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ProcessThread thread;
    thread.id = static_cast<uint32_t>(std::stoul(entry->d_name));
    ReadThreadStat(thread, boot);
    result.push_back(thread);
  }
  return result;
}

}  // namespace scrivora::platform
