#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/srapi_types.h"

// Fetching the complete notes of a download's new notes ahead of their
// apply: worker threads, each with a note store connection of its own, call
// `getNote` for the next new notes while the run's thread applies the
// current one, so that the service's time overlaps the local work. The
// calls and their parameters are those the apply would make itself; only
// when they are made changes.
namespace scrivora {

class CCurlHttpTransport;
namespace srapi {
class NoteStoreClient;
}

// The `getNote` call that completes a new note of a download: the parts the
// download left out, and the bytes they take (the content length and the
// sizes of the resource bodies left out).
struct NoteFetch {
  bool content = false, data = false, recognition = false, alternate = false;
  uint64_t size = 0;
  bool needed() const { return content || data || recognition || alternate; }
  bool operator==(const NoteFetch&) const = default;
};
NoteFetch NoteFetchFor(const srapi::Note& note);

class CNotePrefetch {
 public:
  // At most this many notes, and bytes of their fetched parts, are held
  // fetched or asked for at a time; a larger note is not fetched ahead.
  static constexpr size_t kMaxNotes = 32;
  static constexpr uint64_t kMaxBytes = 8 * 1024 * 1024;

  // Starts a worker on each connection (open); `token` signs their calls.
  CNotePrefetch(std::vector<std::shared_ptr<CCurlHttpTransport>> transports, std::string token);
  ~CNotePrefetch() { Stop(); }
  CNotePrefetch(const CNotePrefetch&) = delete;
  CNotePrefetch& operator=(const CNotePrefetch&) = delete;

  // The token for the calls asked from now on (after the run refreshed it).
  void set_token(std::string token);
  // Asks for the note `guid` with `fetch`; false (nothing asked) when it
  // does not fit the window now.
  bool Ask(const std::string& guid, const NoteFetch& fetch);

  enum class Outcome { NotAsked, Failed, Fetched };
  // The answer to the question asked for `guid` with the same `fetch`,
  // waiting for it when it is still coming; `waited` is how long. Failed:
  // the call threw (what it threw is dropped, as a failure of this call is
  // ignored by the apply).
  Outcome Take(const std::string& guid, const NoteFetch& fetch, srapi::Note& note, double& waited);
  // Drops whatever was asked for `guid` and not taken.
  void Forget(const std::string& guid);

  // Ends the calls under way (within a second or two: a retry's pause runs
  // out first) and the workers; nothing asked is answered afterwards.
  void Stop();
  // The bytes the workers' connections moved; once stopped.
  uint64_t BytesSent() const;
  uint64_t BytesReceived() const;

 private:
  struct Entry {
    NoteFetch fetch;
    uint64_t ticket = 0;  // tells a question from an earlier one of its guid
    bool done = false, ok = false;
    srapi::Note note;
  };
  void Work(srapi::NoteStoreClient& client);
  // Under the lock.
  void Drop(std::map<std::string, Entry>::iterator it);

  // Declared first: the transports point at it until Stop clears them.
  std::atomic<bool> abort_{false};  // ends the calls under way (Stop)
  std::vector<std::shared_ptr<CCurlHttpTransport>> transports_;
  std::vector<std::unique_ptr<srapi::NoteStoreClient>> clients_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string token_;
  std::deque<std::string> queue_;         // asked, not yet called, in order
  std::map<std::string, Entry> entries_;  // asked and not taken
  uint64_t bytes_ = 0;                    // of entries_
  uint64_t tickets_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace scrivora
