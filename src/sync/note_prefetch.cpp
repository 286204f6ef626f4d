/*
 * Makes getNote calls ahead of time on worker threads, one per client, each client on its own
 * transport. Ask queues a guid with its NoteFetch. A worker pops it, makes the call with the lock
 * released and marks the entry done. Take waits on the condition variable for that entry and hands
 * the note over. The queue, the entries and the byte count are all guarded by mutex_, and Stop
 * sets stop_ and the transports' abort flag before it joins the workers.
 */
#include "sync/note_prefetch.h"

#include <algorithm>
#include <chrono>

#include "platform/thread_info.h"
#include "runtime/block_timer.h"
#include "sync/NoteStore.h"
#include "sync/bounded_protocol.h"
#include "sync/consumer_credentials.h"
#include "sync/http_transport.h"

namespace scrivora {

// A note without content of length 2000, whose one resource lacks its 50000-byte data body, yields
// content and data set and size 52000; a note with every part present needs nothing.
NoteFetch NoteFetchFor(const srapi::Note& note) {
  NoteFetch fetch;
  fetch.content = !note.__isset.content;
  if (fetch.content) fetch.size = static_cast<uint32_t>(note.contentLength);
  for (const srapi::Resource& r : note.resources) {
    if (r.__isset.data && !r.data.__isset.body) {
      fetch.data = true;
      fetch.size += static_cast<uint32_t>(r.data.size);
    }
    if (r.__isset.recognition && !r.recognition.__isset.body) {
      fetch.recognition = true;
      fetch.size += static_cast<uint32_t>(r.recognition.size);
    }
    if (r.__isset.alternateData && !r.alternateData.__isset.body) {
      fetch.alternate = true;
      fetch.size += static_cast<uint32_t>(r.alternateData.size);
    }
  }
  return fetch;
}

CNotePrefetch::CNotePrefetch(std::vector<std::shared_ptr<CCurlHttpTransport>> transports,
                             std::string token)
    : transports_(std::move(transports)), token_(std::move(token)) {
  try {
    for (const auto& transport : transports_) {
      transport->SetAbortFlag(&abort_);
      clients_.push_back(std::make_unique<srapi::NoteStoreClient>(MakeClientProtocol(transport)));
    }
    for (const auto& client : clients_) {
      workers_.emplace_back([this, raw = client.get()] { Work(*raw); });
    }
  } catch (...) {
    // The workers already started must end before the members go.
    Stop();
    throw;
  }
}

void CNotePrefetch::Stop() {
  {
    // stop_ is set under the lock so that a worker or a Take between its predicate check and its
    // wait cannot miss the wakeup.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Ends a getNote already under way; that call runs without the lock and would otherwise hold up
  // the join.
  abort_ = true;
  changed_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // The connections may outlive this object.
  for (const auto& transport : transports_) transport->SetAbortFlag(nullptr);
  WipeString(token_);
}

void CNotePrefetch::set_token(std::string token) {
  std::lock_guard lock(mutex_);
  // The copy passed in is wiped either way, so no stray copy of the token remains.
  if (token == token_) {
    WipeString(token);
    return;
  }
  WipeString(token_);
  token_ = std::move(token);
}

bool CNotePrefetch::Ask(const std::string& guid, const NoteFetch& fetch) {
  {
    std::lock_guard lock(mutex_);
    // The subtraction is clamped so it cannot wrap: with 7 MiB held, a 2 MiB fetch exceeds the 1
    // MiB left and is refused, and a guid already present is refused too.
    if (stop_ || !fetch.needed() || entries_.size() >= kMaxNotes ||
        fetch.size > kMaxBytes - std::min(bytes_, kMaxBytes) || entries_.count(guid)) {
      return false;
    }
    Entry& entry = entries_[guid];
    entry.fetch = fetch;
    // A fresh ticket lets a worker tell this question from an earlier one for the same guid that
    // was dropped while its call ran.
    entry.ticket = ++tickets_;
    bytes_ += fetch.size;
    queue_.push_back(guid);
  }
  changed_.notify_all();
  return true;
}

CNotePrefetch::Outcome CNotePrefetch::Take(const std::string& guid, const NoteFetch& fetch,
                                           srapi::Note& note, double& waited) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return Outcome::NotAsked;
  // A question for other parts is of no use to this caller; dropping it also discards the answer
  // of a call still running.
  if (!(it->second.fetch == fetch)) {
    Drop(it);
    return Outcome::NotAsked;
  }
  changed_.wait(lock, [&] { return it->second.done || stop_; });
  waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!it->second.done) {
    Drop(it);
    return Outcome::NotAsked;
  }
  const bool ok = it->second.ok;
  if (ok) note = std::move(it->second.note);
  Drop(it);
  return ok ? Outcome::Fetched : Outcome::Failed;
}

void CNotePrefetch::Forget(const std::string& guid) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(guid);
  if (it != entries_.end()) Drop(it);
}

void CNotePrefetch::Drop(std::map<std::string, Entry>::iterator it) {
  // The guid is still queued only when no worker has taken it yet.
  const auto queued = std::find(queue_.begin(), queue_.end(), it->first);
  if (queued != queue_.end()) queue_.erase(queued);
  bytes_ -= std::min(bytes_, it->second.fetch.size);
  entries_.erase(it);
}

uint64_t CNotePrefetch::BytesSent() const {
  uint64_t bytes = 0;
  for (const auto& transport : transports_) bytes += transport->BytesSent();
  return bytes;
}

uint64_t CNotePrefetch::BytesReceived() const {
  uint64_t bytes = 0;
  for (const auto& transport : transports_) bytes += transport->BytesReceived();
  return bytes;
}

void CNotePrefetch::Work(srapi::NoteStoreClient& client) {
  platform::SetCurrentThreadOsName("sync fetch");
  // On a busy machine the run's own thread, which applies the answers (and
  // whose work the answers wait for in turn), goes first.
  platform::LowerCurrentThreadPriority();
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::string guid = std::move(queue_.front());
    queue_.pop_front();
    // Every queued guid has an entry, since Drop removes both together, so at() finds it.
    const Entry& asked = entries_.at(guid);
    // Copied because the entry may be dropped or replaced while the lock is released.
    const NoteFetch fetch = asked.fetch;
    const uint64_t ticket = asked.ticket;
    srapi::Note note;
    bool ok = false;
    std::string token;
    try {
      // Copied under the lock, so set_token affects only the calls started after it.
      token = token_;
    } catch (...) {
    }
    // Wipes the copy on every way out of this iteration.
    const CWipeAtExit wipe(token);
    lock.unlock();
    try {
      // The call's own time goes to the debug output, as every service
      // call's; the run counts the time it waits for the answer instead.
      CBlockTimer timer(true, u"CSync::getNote: executed in ");
      client.getNote(note, token, guid, fetch.content, fetch.data, fetch.recognition,
                     fetch.alternate);
      ok = true;
    } catch (...) {
      // The apply fetches the parts one by one then, as after any failure
      // of this call.
    }
    lock.lock();
    // Forgotten meanwhile (and perhaps asked again): the answer is dropped.
    const auto it = entries_.find(guid);
    if (it == entries_.end() || it->second.ticket != ticket) continue;
    it->second.done = true;
    it->second.ok = ok;
    if (ok) it->second.note = std::move(note);
    changed_.notify_all();
  }
}

}  // namespace scrivora
