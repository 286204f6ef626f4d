/*
 * Checks CReadWriteLock's per-thread re-entry and its exclusion rules. It covers nested write and
 * read locks, a writer calling ReadLock without becoming a reader, and a thread's nested read
 * locks counting as one reader. It also covers readers sharing the lock, a waiting writer that
 * holds back new readers but not a re-entering one, and writers that never overlap. The timed test
 * orders its threads only by sleeping, so its waits assume the other thread has reached the lock
 * by then.
 */
#include "store/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace scrivora {
namespace {

using namespace std::chrono_literals;

TEST(ReadWriteLockTest, ReentrantOnBothSidesAndWriterMayRead) {
  CReadWriteLock lock;
  EXPECT_FALSE(lock.Holds());
  lock.WriteLock();
  lock.WriteLock();
  lock.ReadLock();  // a writer reads without a read lock
  EXPECT_TRUE(lock.HoldsWrite());
  EXPECT_FALSE(lock.HoldsRead());
  // The count stays 0 because the writer's ReadLock above did not make it a reader, yet the
  // ReadUnlock below must still pair with that call.
  EXPECT_EQ(lock.reader_count(), 0);
  lock.ReadUnlock();
  lock.WriteUnlock();
  EXPECT_TRUE(lock.HoldsWrite()) << "one level still held";
  lock.WriteUnlock();
  EXPECT_FALSE(lock.Holds());

  lock.ReadLock();
  lock.ReadLock();
  EXPECT_TRUE(lock.HoldsRead());
  EXPECT_EQ(lock.reader_count(), 1) << "re-entry counts once";
  lock.ReadUnlock();
  EXPECT_TRUE(lock.HoldsRead());
  lock.ReadUnlock();
  EXPECT_FALSE(lock.Holds());
  EXPECT_EQ(lock.reader_count(), 0);
}

TEST(ReadWriteLockTest, ReadersShareAndWritersExclude) {
  CReadWriteLock lock;
  // Two readers at once.
  std::atomic<bool> second_in{false};
  lock.ReadLock();
  std::thread other([&] {
    ReadLockGuard guard(lock);
    second_in = true;
  });
  other.join();
  EXPECT_TRUE(second_in);

  // A writer waits for the reader; a reader re-entering meanwhile does not
  // deadlock; a new reader waits for the writer.
  std::atomic<bool> writer_in{false};
  // The main thread still holds the read lock it took earlier, so this writer blocks in its guard
  // until the ReadUnlock further down.
  std::thread writer([&] {
    WriteLockGuard guard(lock);
    writer_in = true;
    std::this_thread::sleep_for(50ms);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writer_in);
  // Re-entering must not queue behind the waiting writer: that would deadlock, since the writer
  // waits for this thread's first read lock.
  lock.ReadLock();  // re-entry while a writer waits
  lock.ReadUnlock();
  std::atomic<bool> late_reader_in{false};
  std::thread late_reader([&] {
    std::this_thread::sleep_for(20ms);  // lets the writer reach the gate first
    ReadLockGuard guard(lock);
    late_reader_in = true;
    EXPECT_TRUE(writer_in) << "a reader never overlaps the writer";
  });
  // Drops the main thread's only read level, the one taken before the first thread ran, which is
  // what finally admits the writer.
  lock.ReadUnlock();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(late_reader_in);
  EXPECT_EQ(lock.reader_count(), 0);
}

TEST(ReadWriteLockTest, WritersNeverOverlap) {
  CReadWriteLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The nested guard takes the write lock again under contention. Any thread that finds
        // inside non-zero while holding the lock counts an overlap.
        WriteLockGuard guard(lock);
        WriteLockGuard again(lock);
        if (inside.fetch_add(1) != 0) ++overlaps;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_FALSE(lock.Holds());
}

}  // namespace
}  // namespace scrivora
