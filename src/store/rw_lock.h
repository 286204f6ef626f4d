#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace scrivora {

// The database's re-entrant reader/writer lock. Readers run together; a
// writer waits for the readers to leave and keeps new readers and writers out
// meanwhile. Both sides are re-entrant per thread, and a thread that holds
// the write lock may take the read lock (it proceeds without one). A reader
// must not ask for the write lock (that waits for itself). Thread-safe.
class CReadWriteLock {
 public:
  CReadWriteLock() = default;
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  void ReadLock();
  void ReadUnlock();
  void WriteLock();
  void WriteUnlock();

  // Whether the calling thread holds the read or write lock; operations that
  // need the lock check this after taking it (CANT_OBTAIN_LOCK otherwise).
  bool HoldsRead() const { return Holds(readers_, std::this_thread::get_id()); }
  bool HoldsWrite() const { return Holds(writers_, std::this_thread::get_id()); }
  bool Holds() const { return HoldsWrite() || HoldsRead(); }

  int reader_count() const;

 private:
  struct Entry {
    std::thread::id thread;
    uint32_t recursion;  // extra entries beyond the first
    bool held;
  };
  struct Registry {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
  };
  static bool Holds(const Registry& registry, std::thread::id thread);
  // Finds the thread's entry; when present adds one recursion and returns true.
  static bool Reenter(Registry& registry, std::thread::id thread);
  static void Register(Registry& registry, std::thread::id thread);
  static void MarkHeld(Registry& registry, std::thread::id thread);
  // Drops one recursion; true when the entry itself was removed.
  static bool Leave(Registry& registry, std::thread::id thread, bool& found);

  std::mutex gate_;  // held by the writer for its whole tenure
  mutable std::mutex counter_;
  std::condition_variable no_readers_;
  int readers_count_ = 0;
  int writer_recursion_ = 0;
  Registry readers_;
  Registry writers_;
};

// Scope guards for the two sides.
class ReadLockGuard {
 public:
  explicit ReadLockGuard(CReadWriteLock& lock) : lock_(lock) { lock_.ReadLock(); }
  ~ReadLockGuard() { lock_.ReadUnlock(); }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  CReadWriteLock& lock_;
};

class WriteLockGuard {
 public:
  explicit WriteLockGuard(CReadWriteLock& lock) : lock_(lock) { lock_.WriteLock(); }
  ~WriteLockGuard() { lock_.WriteUnlock(); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  CReadWriteLock& lock_;
};

}  // namespace scrivora
