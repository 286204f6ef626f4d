/*
 * Tests the creation and validation of the item tables and their uid and csn counters.
 * TempStore(false) gives an empty file, while the default store already has the tables, which
 * tests then alter with SQL before calling CreateTables or CreateOrValidateItemTables. The helpers
 * classify traced statements: Creates finds a CREATE TABLE for one table, WithoutShapeReads drops
 * table_info reads, and Writes reports any statement beginning with a writing verb. A counter
 * holds the last uid or csn handed out; allocation returns the next value. Loss of existing rows
 * is announced through a callback before anything is written, and the callback can refuse it.
 */
#include "store/item_tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "store/db_transaction.h"
#include "support/temp_store.h"

namespace scrivora {
namespace {

// Returns -1 when there is no row, so a missing counter row is distinguishable from a counter of
// 0.
int64_t QueryInt(CConnection& c, const char* sql) {
  CStatement st = c.Statement(SqlText::Of(sql));
  return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}

bool Creates(const std::vector<std::string>& statements, const char* table) {
  for (const auto& s : statements) {
    // rfind at position 0 is a prefix test. The trailing space keeps "items" from matching a table
    // such as "items2".
    if (s.rfind(std::string("CREATE TABLE ") + table + " ", 0) == 0) return true;
  }
  return false;
}

// The statements without the reads of the tables' shapes.
std::vector<std::string> WithoutShapeReads(const std::vector<std::string>& statements) {
  std::vector<std::string> kept;
  for (const auto& s : statements) {
    // Reads of the tables' shapes are dropped so the expected list covers only the statements that
    // define and seed the tables.
    if (s.find("table_info") == std::string::npos) kept.push_back(s);
  }
  return kept;
}

bool Writes(const std::vector<std::string>& statements) {
  for (const auto& s : statements) {
    for (const char* verb : {"CREATE", "DROP", "INSERT", "UPDATE", "DELETE"}) {
      if (s.rfind(verb, 0) == 0) return true;
    }
  }
  return false;
}

TEST(ItemTablesTest, EmptyFileGetsExactTablesOnceAndFirstUidIsOne) {
  test::TempStore store(false);
  CConnection& c = store.connection();
  test::StatementTrace trace(c);
  ASSERT_TRUE(store.CreateTables());
  // The drops of tables that do not exist yet fail before they run.
  const std::vector<std::string> expected = {
      "BEGIN",
      "CREATE TABLE items (uid INTEGER PRIMARY KEY, guid BLOB UNIQUE, type INTEGER DEFAULT 0, "
      "csn INTEGER DEFAULT 0)",
      "CREATE TABLE attrs (uid INTEGER NOT NULL, aid INTEGER DEFAULT 0, afl INTEGER DEFAULT 0, "
      "csn INTEGER DEFAULT 0, data BLOB NOT NULL, PRIMARY KEY(uid, aid, afl))",
      "SELECT MAX(uid) FROM attrs",
      "CREATE TABLE src_uid (uid INTEGER)",
      "INSERT INTO src_uid (uid) VALUES (?)",
      "SELECT MAX(csn) FROM attrs",
      "CREATE TABLE src_csn (csn INTEGER)",
      "INSERT INTO src_csn (csn) VALUES (?)",
      "CREATE TABLE expunged_items (guid BLOB PRIMARY KEY, type INTEGER DEFAULT 0, "
      "csn INTEGER DEFAULT 0)",
      "COMMIT",
  };
  // Each counter is seeded after reading the largest value already in attrs, and everything runs
  // inside one transaction.
  EXPECT_EQ(WithoutShapeReads(trace.statements()), expected);
  for (const TableSpec* t :
       {&kItemsTable, &kAttrsTable, &kSrcUidTable, &kSrcCsnTable, &kExpungedItemsTable}) {
    EXPECT_TRUE(TableMatches(c, *t)) << t->name;
  }

  // Validating the fresh tables again writes nothing: a csn counter of 0 is
  // what an empty attrs table seeds.
  trace.clear();
  ASSERT_TRUE(store.CreateTables());
  EXPECT_FALSE(Writes(trace.statements()));

  uint32_t first = 0;
  // Allocating n returns counter + 1 and raises the counter by n. From 0: 1 gives first 1 (counter
  // 1), 5 gives first 2 (counter 6), and 0, treated as 1, gives first 7 (counter 7).
  ASSERT_TRUE(AllocateUids(c, 1, first));
  EXPECT_EQ(first, 1u);
  ASSERT_TRUE(AllocateUids(c, 5, first));
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 6);
  ASSERT_TRUE(AllocateUids(c, 0, first)) << "0 counts as 1";
  EXPECT_EQ(first, 7u);
  trace.clear();
  ASSERT_TRUE(store.CreateTables());
  // A counter of 7 is not below the largest uid in attrs, since attrs is empty, so validation
  // keeps it.
  EXPECT_FALSE(Writes(trace.statements()));
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 7);
}

// A counter is recreated only when its table differs, its row is missing or
// its value is below the largest value in attrs (for csns only a counter of
// 0 is compared); it is then seeded with that value plus one.
TEST(ItemTablesTest, CountersAreKeptOrReseededFromAttrs) {
  struct Case {
    const char* name;
    const char* setup;
    int64_t uid, csn;  // the counters afterwards
    bool recreated;
  };
  // attrs holds uids 40 and 41 with csns 9 and 3, so a reseeded uid counter becomes 41 + 1 = 42
  // and a reseeded csn counter becomes 9 + 1 = 10. A csn counter of 2 is below 9 but non-zero, so
  // it is kept. A uid TEXT table is recreated even though its value 500 is higher.
  const Case cases[] = {
      {"both valid", "UPDATE src_uid SET uid = 41; UPDATE src_csn SET csn = 9", 41, 9, false},
      {"above the seed", "UPDATE src_uid SET uid = 100; UPDATE src_csn SET csn = 50", 100, 50,
       false},
      {"src_uid missing", "DROP TABLE src_uid; UPDATE src_csn SET csn = 9", 42, 9, true},
      {"below the largest", "UPDATE src_uid SET uid = 40; UPDATE src_csn SET csn = 0", 42, 10,
       true},
      {"non-zero csn counter trusted", "UPDATE src_uid SET uid = 41; UPDATE src_csn SET csn = 2",
       41, 2, false},
      {"no row", "DELETE FROM src_uid; UPDATE src_csn SET csn = 9", 42, 9, true},
      {"NULL value", "UPDATE src_uid SET uid = NULL; UPDATE src_csn SET csn = 9", 42, 9, true},
      {"other shape",
       "DROP TABLE src_uid; CREATE TABLE src_uid (uid TEXT); "
       "INSERT INTO src_uid VALUES (500); UPDATE src_csn SET csn = 9",
       42, 9, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets its own store so one setup cannot leak into the next.
    test::TempStore store;
    CConnection& c = store.connection();
    ASSERT_TRUE(
        c.Execute("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (40, 1, 1, 9, x'00'), "
                  "(41, 1, 1, 3, x'00')"));
    ASSERT_TRUE(c.Execute(k.setup));
    test::StatementTrace trace(c);
    ASSERT_TRUE(store.CreateTables());
    EXPECT_EQ(Writes(trace.statements()), k.recreated);
    EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), k.uid);
    EXPECT_EQ(QueryInt(c, "SELECT csn FROM src_csn"), k.csn);
    EXPECT_EQ(QueryInt(c, "SELECT COUNT(*) FROM attrs"), 2) << "attrs kept";
  }
}

TEST(ItemTablesTest, MismatchedTablesAreRecreated) {
  struct Case {
    const char* name;
    const char* setup;
    const char* recreated;  // null: nothing is recreated
    bool attrs_lost;
    const char* told;  // the tables named before rows are dropped
  };
  // Item 5 and its attrs row exist before each setup. told lists the tables that still hold rows
  // when they are about to be dropped: an items table the setup rebuilt is empty, and so is
  // missing from told. An empty expunged_items is recreated without a callback.
  const Case cases[] = {
      {"attrs data declared TEXT",
       "DROP TABLE attrs; CREATE TABLE attrs (uid INTEGER NOT NULL, aid INTEGER DEFAULT 0, afl "
       "INTEGER DEFAULT 0, csn INTEGER DEFAULT 0, data TEXT NOT NULL, PRIMARY KEY(uid, aid, afl));"
       "INSERT INTO attrs VALUES (5, 1, 1, 0, x'00')",
       "items", true, "items, attrs"},
      {"items guid declared TEXT",
       "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY KEY, guid TEXT UNIQUE, type "
       "INTEGER, csn INTEGER)",
       "attrs", true, "attrs"},
      {"items missing", "DROP TABLE items", "items", true, "attrs"},
      {"items columns in another order",
       "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY KEY, type INTEGER, guid BLOB "
       "UNIQUE, csn INTEGER)",
       "items", true, "attrs"},
      {"items with one column missing",
       "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY KEY, guid BLOB UNIQUE, type "
       "INTEGER)",
       "items", true, "attrs"},
      {"attrs with an extra nullable column is kept", "ALTER TABLE attrs ADD COLUMN note TEXT",
       nullptr, false, ""},
      {"attrs with an extra NOT NULL column with a default is kept",
       "ALTER TABLE attrs ADD COLUMN note TEXT NOT NULL DEFAULT ''", nullptr, false, ""},
      {"attrs with an extra NOT NULL column without a default",
       "DROP TABLE attrs; CREATE TABLE attrs (uid INTEGER NOT NULL, aid INTEGER DEFAULT 0, afl "
       "INTEGER DEFAULT 0, csn INTEGER DEFAULT 0, data BLOB NOT NULL, note TEXT NOT NULL DEFAULT "
       "NULL, PRIMARY KEY(uid, aid, afl)); INSERT INTO attrs VALUES (5, 1, 1, 0, x'00', 'x')",
       "items", true, "items, attrs"},
      {"expunged_items with a NOCASE guid",
       "DROP TABLE expunged_items; CREATE TABLE expunged_items (guid BLOB PRIMARY KEY COLLATE "
       "NOCASE, type INTEGER, csn INTEGER); INSERT INTO expunged_items VALUES (x'01', 1, 2)",
       "expunged_items", false, "expunged_items"},
      {"empty expunged_items with an extra column",
       "ALTER TABLE expunged_items ADD COLUMN note TEXT", "expunged_items", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempStore store;
    CConnection& conn = store.connection();
    ASSERT_TRUE(
        conn.Execute("INSERT INTO items (uid, type) VALUES (5, 1);"
                     "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (5, 1, 1, 0, x'00')"));
    ASSERT_TRUE(conn.Execute(c.setup));
    test::StatementTrace trace(conn);
    std::vector<std::string> told;
    ASSERT_TRUE(CreateOrValidateItemTables(conn, [&](const std::string& tables) {
      told.push_back(tables);
      // Checking the trace inside the callback proves the callback runs before any CREATE, DROP or
      // row change.
      EXPECT_FALSE(Writes(trace.statements())) << "told before anything is written";
      return true;
    }));
    EXPECT_EQ(told, *c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{});
    for (const char* table : {"items", "attrs", "expunged_items"}) {
      // When attrs rows are lost, items and attrs are both created, while expunged_items is
      // recreated alone and leaves attrs intact.
      const bool expected =
          c.recreated && (std::string(table) == c.recreated ||
                          (c.attrs_lost && std::string(table) != "expunged_items"));
      EXPECT_EQ(Creates(trace.statements(), table), expected) << table;
    }
    EXPECT_EQ(QueryInt(conn, "SELECT COUNT(*) FROM attrs"), c.attrs_lost ? 0 : 1);
    for (const TableSpec* t : {&kItemsTable, &kAttrsTable, &kExpungedItemsTable}) {
      EXPECT_TRUE(TableMatches(conn, *t)) << t->name;
    }
  }
}

// Denies reading one table, as a damaged or locked file would.
int DenyAttrs(void*, int action, const char* a, const char* b, const char*, const char*) {
  const bool attrs = (a && std::string(a) == "attrs") || (b && std::string(b) == "attrs");
  return attrs && (action == SQLITE_READ || action == SQLITE_PRAGMA) ? SQLITE_DENY : SQLITE_OK;
}

TEST(ItemTablesTest, TablesThatCannotBeReadStopEverything) {
  test::TempStore store;
  CConnection& c = store.connection();
  ASSERT_TRUE(c.Execute("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (5, 1, 1, 0, x'00')"));
  ASSERT_TRUE(c.Execute("DROP TABLE src_csn"));
  test::StatementTrace trace(c);
  sqlite3_set_authorizer(c.handle(), DenyAttrs, nullptr);
  bool told = false;
  SetLastError(ErrorCode::NONE);
  // The failure is reported as CANT_OPEN_DATABASE with an SQLite message, before the callback and
  // before any write.
  EXPECT_FALSE(CreateOrValidateItemTables(c, [&](const std::string&) { return told = true; }));
  // The authorizer is removed first so the checking queries below can read attrs.
  sqlite3_set_authorizer(c.handle(), nullptr, nullptr);
  EXPECT_EQ(LastError(), ErrorCode::CANT_OPEN_DATABASE);
  EXPECT_FALSE(c.last_error().empty());
  EXPECT_FALSE(told);
  EXPECT_FALSE(Writes(trace.statements()));
  EXPECT_EQ(QueryInt(c, "SELECT COUNT(*) FROM attrs"), 1);

  // A refused copy keeps every row as well.
  ASSERT_TRUE(c.Execute("DROP TABLE items"));
  trace.clear();
  // With items dropped, the attrs row would be lost. The callback returning false stops everything
  // before any write.
  EXPECT_FALSE(CreateOrValidateItemTables(c, [](const std::string&) { return false; }));
  EXPECT_FALSE(Writes(trace.statements()));
  EXPECT_EQ(QueryInt(c, "SELECT COUNT(*) FROM attrs"), 1);
}

TEST(ItemTablesTest, UidAllocationMustBeOutermost) {
  test::TempStore store;
  CConnection& c = store.connection();
  uint32_t first = 0;
  {
    CDBTransaction t(c);
    SetLastError(ErrorCode::NONE);
    // AllocateUids refuses to run inside a caller's transaction. The counter stays at the fresh
    // value 0.
    EXPECT_FALSE(AllocateUids(c, 3, first));
    EXPECT_EQ(LastError(), ErrorCode::INVALID_UID_TRANSACTION);
  }
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 0);

  // Uids near the top of the range are refused and the counter stays.
  ASSERT_TRUE(c.Execute("UPDATE src_uid SET uid = 4294967293"));
  // From 4294967293 the next uid is 4294967294. Another would be 0xFFFFFFFF, which is refused, and
  // the counter is left at 4294967294.
  ASSERT_TRUE(AllocateUids(c, 1, first));
  EXPECT_EQ(first, 4294967294u);
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(AllocateUids(c, 1, first)) << "0xFFFFFFFF is never a uid";
  EXPECT_EQ(LastError(), ErrorCode::INVALID_NEXT_UID);
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 4294967294);
}

TEST(ItemTablesTest, CsnAllocationMustJoinTheCallersTransaction) {
  test::TempStore store;
  CConnection& c = store.connection();
  uint32_t csn = 0;
  SetLastError(ErrorCode::NONE);
  // Outside a transaction AllocateCsn fails and opens none of its own.
  EXPECT_FALSE(AllocateCsn(c, csn));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_CSN_TRANSACTION);
  EXPECT_FALSE(c.InTransaction());
  {
    CDBTransaction t(c);
    // Each call adds 1 to the counter. Without the commit flag the transaction rolls back at scope
    // exit, returning the counter to 0.
    ASSERT_TRUE(AllocateCsn(c, csn));
    EXPECT_EQ(csn, 1u);
    ASSERT_TRUE(AllocateCsn(c, csn));
    EXPECT_EQ(csn, 2u);
  }  // rolled back: the csns come back
  EXPECT_EQ(QueryInt(c, "SELECT csn FROM src_csn"), 0);
  {
    CDBTransaction t(c, true);
    ASSERT_TRUE(AllocateCsn(c, csn));
  }
  EXPECT_EQ(csn, 1u);
  EXPECT_EQ(QueryInt(c, "SELECT csn FROM src_csn"), 1);
}

TEST(ItemTablesTest, GiveBackOnlyWhenNobodyReservedSince) {
  test::TempStore store;
  CConnection& c = store.connection();
  uint32_t first = 0;
  // The counter now holds 100, the last uid reserved.
  ASSERT_TRUE(AllocateUids(c, 100, first));  // 1..100, 1..50 used
  SetLastError(ErrorCode::NONE);
  // GiveBackUids reports INVALID_CSN_TRANSACTION outside a transaction, the same code AllocateCsn
  // uses.
  EXPECT_FALSE(GiveBackUids(c, 51, 100)) << "outside a transaction";
  EXPECT_EQ(LastError(), ErrorCode::INVALID_CSN_TRANSACTION);
  {
    CDBTransaction t(c, true);
    // The counter equals last (100), so it is set to 51, and the next allocation yields 52.
    ASSERT_TRUE(GiveBackUids(c, 51, 100));
  }
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 51);
  ASSERT_TRUE(AllocateUids(c, 1, first));
  EXPECT_EQ(first, 52u);

  // Somebody reserved since: nothing changes. next >= last: nothing to do.
  {
    CDBTransaction t(c, true);
    // The counter is 52, not 60, so the range is not the latest reservation and nothing changes.
    // With next equal to last there is nothing to return.
    ASSERT_TRUE(GiveBackUids(c, 40, 60));
    ASSERT_TRUE(GiveBackUids(c, 60, 60));
  }
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 52);
}

}  // namespace
}  // namespace scrivora
