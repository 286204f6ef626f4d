#pragma once

// The client side of sync runs against the loopback service: the sync
// service object and a recorder of the engine's events (no test framework
// here, so benchmarks may use it too).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "store/srbase.h"
#include "sync/consumer_credentials.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace scrivora::test {

// A sync service object for the store, pointed at the service on the
// loopback port, with the consumer key "key" and secret "secret".
inline std::unique_ptr<CSyncService> LoopbackSyncService(
    CSRBase* db, uint16_t port, const std::string& adLanguage = "",
    const std::string& client = "Test client") {
  return std::make_unique<CSyncService>(db, "127.0.0.1:" + std::to_string(port), client,
                                        ScrambleConsumerCredential("key"),
                                        ScrambleConsumerCredential("secret"), adLanguage);
}

// Keeps the engine's log lines (without their time and percentage) with
// their status, counts the runs and commits, and lets a test act on each
// progress report and each line.
class SyncEvents final : public CSync::ICallback {
 public:
  void OnSyncStarted(CSync*, uint32_t) override { ++started; }
  void OnSyncFinished(CSync*, uint32_t kinds) override { finishedKinds = kinds, ++finished; }
  void OnBeforeCommit(CSync*, CTran*, uint32_t) override {}
  void OnCommitted(CSync*, CTran*, uint32_t) override { ++commits; }
  void OnProgress(uint32_t done, uint32_t total, uint8_t* cancel) override {
    if (onProgress) onProgress(done, total, cancel);
  }
  void OnLogLine(uint32_t status, const char16_t* text) override {
    const std::string line = Utf16ToUtf8(text);
    // "<hh:mm:ss> <n>% <text>"
    const size_t second = line.find(' ', line.find(' ') + 1);
    lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
    statuses.push_back(status);
    if (onLine) onLine(lines.back());
  }
  void OnStatus(uint32_t) override {}
  void OnError(uint32_t status) override { errors.push_back(status); }

  // Index of the first line holding the text; -1 when none does.
  int Find(const std::string& text) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  bool Logged(const std::string& text) const { return Find(text) >= 0; }
  // Lines holding the text.
  size_t Count(const std::string& text) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // The status of the first line that starts with `text`, or 0.
  uint32_t StatusOf(const std::string& text) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(text)) return statuses[i];
    }
    return 0;
  }
  void ClearLines() {
    lines.clear();
    statuses.clear();
  }

  int started = 0;
  int finished = 0;
  int commits = 0;
  uint32_t finishedKinds = 0;
  std::vector<std::string> lines;
  std::vector<uint32_t> statuses;  // one per line
  std::vector<uint32_t> errors;
  std::function<void(uint32_t, uint32_t, uint8_t*)> onProgress;
  std::function<void(const std::string&)> onLine;
};

}  // namespace scrivora::test
