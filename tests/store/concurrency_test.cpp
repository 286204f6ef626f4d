// Several threads on one database object, each on its own connection, while
// others commit: no deadlock, no torn reads, every commit lands.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "support/temp_store.h"

namespace scrivora {
namespace {

constexpr uint32_t kItems = 100;
constexpr uint32_t kAttrsPerItem = 12;

// Every item carries kAttrsPerItem UINT attributes that a commit always
// sets to the same value, so a reader seeing two values saw a torn write.
void Seed(test::TempStore& store) {
  CConnection& c = store.connection();
  CDBTransaction t(c, true);
  for (uint32_t uid = 1; uid <= kItems; ++uid) {
    CItem item(store.db());
    item.set_uid(uid);
    item.set_type(1);
    for (uint32_t aid = 1; aid <= kAttrsPerItem; ++aid) item.SetUInt(aid, 0);
    ASSERT_TRUE(item_store::SaveItem(item, 0));
  }
}

// One commit the way a unit of work makes it: write lock (when asked), a
// transaction, a csn first, then the saves.
bool CommitRound(CSRBase& db, std::mt19937& random, bool take_lock) {
  std::unique_ptr<WriteLockGuard> guard;
  if (take_lock) guard = std::make_unique<WriteLockGuard>(db.lock());
  ConnectionRef c = db.Connection();
  CDBTransaction t(*c);
  uint32_t csn = 0;
  if (!AllocateCsn(*c, csn)) return false;
  for (int n = 0; n < 10; ++n) {
    CItem item(db);
    if (!item_store::LoadItem(item, 1 + random() % kItems, true)) return false;
    for (const auto& a : item.attrs()) a->SetUInt(csn);
    if (!item_store::SaveItem(item, csn)) return false;
  }
  return t.Commit();
}

// Loads a random item and checks its values agree.
bool ReadRound(CSRBase& db, std::mt19937& random, bool take_lock) {
  std::unique_ptr<ReadLockGuard> guard;
  if (take_lock) guard = std::make_unique<ReadLockGuard>(db.lock());
  CItem item(db);
  if (!item_store::LoadItem(item, 1 + random() % kItems, true)) return false;
  if (item.attrs().size() != kAttrsPerItem) return false;
  const uint32_t first = item.attrs().front()->GetUInt();
  for (const auto& a : item.attrs()) {
    if (a->GetUInt() != first) return false;
  }
  ConnectionRef c = db.Connection();
  CStatement st =
      c->Statement("SELECT COUNT(*) FROM attrs WHERE UIDIN(uid, ?) AND HASFLAG(data, 0) = 0");
  const uint32_t set[] = {1, 2, 3};
  st.BindBlob(1, {reinterpret_cast<const uint8_t*>(set), sizeof set});
  return st.Step() == SQLITE_ROW && st.ColumnInt64(0) == 3 * kAttrsPerItem;
}

class ConcurrencyTest : public testing::TestWithParam<bool> {};

TEST_P(ConcurrencyTest, ReadersAndWritersOnOwnConnections) {
  const bool take_lock = GetParam();
  test::TempStore store;
  Seed(store);
  CSRBase& db = store.db();
  std::atomic<int> writers_left{2};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(w);
      try {
        for (int round = 0; round < 15; ++round) {
          if (!CommitRound(db, random, take_lock)) ++failures;
        }
      } catch (const CDBException& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
      db.CloseThreadConnection();
      --writers_left;
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(100 + r);
      try {
        while (writers_left > 0) {
          if (!ReadRound(db, random, take_lock)) ++failures;
          ++reads;
        }
      } catch (const CDBException& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
      db.CloseThreadConnection();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(db.pool().ConnectionCount(), 1u) << "only the test thread's is left";

  CConnection& c = store.connection();
  CStatement csn = c.Statement("SELECT csn FROM src_csn");
  ASSERT_EQ(csn.Step(), SQLITE_ROW);
  EXPECT_EQ(csn.ColumnInt64(0), 30) << "every commit landed";
  CStatement check = c.Statement("PRAGMA integrity_check");
  ASSERT_EQ(check.Step(), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)), "ok");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTheDatabaseLock, ConcurrencyTest, testing::Bool());

// Two database objects on one file (as two processes would be): only
// SQLite's locking and the busy timeout keep their commits apart.
TEST(ConcurrencyTest2, TwoDatabaseObjectsOnOneFileSerialiseThroughBusyTimeout) {
  test::TempStore store;
  Seed(store);
  CSRBase other;
  ASSERT_TRUE(other.SetPath(store.db().path()));
  std::atomic<int> failures{0};
  auto run = [&](CSRBase& db, int seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 15; ++round) {
      if (!CommitRound(db, random, true)) ++failures;
    }
    db.CloseThreadConnection();
  };
  std::thread a(run, std::ref(store.db()), 1);
  std::thread b(run, std::ref(other), 2);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  CStatement csn = store.connection().Statement("SELECT csn FROM src_csn");
  ASSERT_EQ(csn.Step(), SQLITE_ROW);
  EXPECT_EQ(csn.ColumnInt64(0), 30);
}

}  // namespace
}  // namespace scrivora
