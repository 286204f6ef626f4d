/*
 * Implements the re-entrant lock with two per-thread registries (readers and writers), a gate
 * mutex and a counter of active readers guarded by its own mutex. A thread's first ReadLock or
 * WriteLock registers it, takes the real lock and then marks the entry held. Later calls by the
 * same thread only raise the entry's recursion. Only the outermost unlock touches the gate or the
 * counter. A reader passes the gate briefly and counts itself; a writer keeps the gate and waits
 * on the condition until the count reaches zero.
 */
#include "store/rw_lock.h"

#include <algorithm>

namespace scrivora {

// An entry counts as held only after MarkHeld, so a thread still waiting at the gate or for
// readers does not report the lock.
bool CReadWriteLock::Holds(const Registry& registry, std::thread::id thread) {
  std::lock_guard lock(registry.mutex);
  for (const Entry& e : registry.entries) {
    if (e.thread == thread) return e.held;
  }
  return false;
}

// Re-entry is decided by the registry alone, e.g. three ReadLock calls by one thread leave one
// entry with recursion 2 and count once in readers_count_.
bool CReadWriteLock::Reenter(Registry& registry, std::thread::id thread) {
  std::lock_guard lock(registry.mutex);
  for (Entry& e : registry.entries) {
    if (e.thread == thread) {
      ++e.recursion;
      return true;
    }
  }
  return false;
}

void CReadWriteLock::Register(Registry& registry, std::thread::id thread) {
  std::lock_guard lock(registry.mutex);
  registry.entries.push_back({thread, 0, false});
}

void CReadWriteLock::MarkHeld(Registry& registry, std::thread::id thread) {
  std::lock_guard lock(registry.mutex);
  for (Entry& e : registry.entries) {
    if (e.thread == thread) e.held = true;
  }
}

// Returns false both for an unknown thread (found false) and for an inner unlock; only the
// outermost unlock erases the entry and returns true, so the real lock is released once.
bool CReadWriteLock::Leave(Registry& registry, std::thread::id thread, bool& found) {
  std::lock_guard lock(registry.mutex);
  auto it = std::find_if(registry.entries.begin(), registry.entries.end(),
                         [&](const Entry& e) { return e.thread == thread; });
  found = it != registry.entries.end();
  if (!found) return false;
  if (it->recursion > 0) {
    --it->recursion;
    return false;
  }
  registry.entries.erase(it);
  return true;
}

void CReadWriteLock::ReadLock() {
  const std::thread::id self = std::this_thread::get_id();
  // A writer already excludes everyone, so it takes no read entry; ReadUnlock skips on the same
  // test to stay balanced.
  if (HoldsWrite()) return;
  if (Reenter(readers_, self)) return;
  Register(readers_, self);
  {
    // Passing the gate means no writer holds or waits for it.
    std::lock_guard gate(gate_);
    // Gate before counter is the same order the writer uses, so the two never wait on each other
    // in reverse.
    std::lock_guard counter(counter_);
    ++readers_count_;
  }
  MarkHeld(readers_, self);
}

void CReadWriteLock::ReadUnlock() {
  const std::thread::id self = std::this_thread::get_id();
  if (HoldsWrite()) return;
  bool found = false;
  if (!Leave(readers_, self, found)) return;
  std::lock_guard counter(counter_);
  // The last reader to leave wakes a writer waiting in WriteLock.
  if (--readers_count_ == 0) no_readers_.notify_all();
}

void CReadWriteLock::WriteLock() {
  const std::thread::id self = std::this_thread::get_id();
  if (Reenter(writers_, self)) return;
  Register(writers_, self);
  gate_.lock();  // kept until the matching WriteUnlock
  {
    std::unique_lock counter(counter_);
    // The wait releases counter_ but not gate_, so readers already counted can still leave while
    // new readers and writers block at the gate.
    no_readers_.wait(counter, [this] { return readers_count_ == 0; });
    ++writer_recursion_;
  }
  MarkHeld(writers_, self);
}

void CReadWriteLock::WriteUnlock() {
  bool found = false;
  if (!Leave(writers_, std::this_thread::get_id(), found)) return;
  {
    std::lock_guard counter(counter_);
    --writer_recursion_;
  }
  // Unlocking the gate lets waiting readers and writers compete again.
  gate_.unlock();
}

int CReadWriteLock::reader_count() const {
  std::lock_guard counter(counter_);
  return readers_count_;
}

}  // namespace scrivora
