#include "store/item_tables.h"

#include <gtest/gtest.h>

#include "runtime/error_code.h"
#include "store/db_transaction.h"
#include "support/temp_store.h"

namespace scrivora {
namespace {

int64_t QueryInt(CConnection& c, const char* sql) {
  CStatement st = c.Statement(SqlText::Of(sql));
  return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}

bool Creates(const std::vector<std::string>& statements, const char* table) {
  for (const auto& s : statements) {
    if (s.rfind(std::string("CREATE TABLE ") + table + " ", 0) == 0) return true;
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
      "CREATE TABLE src_uid (uid INTEGER)",
      "SELECT MAX(uid) FROM attrs",
      "INSERT INTO src_uid (uid) VALUES (?)",
      "CREATE TABLE src_csn (csn INTEGER)",
      "SELECT MAX(csn) FROM attrs",
      "INSERT INTO src_csn (csn) VALUES (?)",
      "CREATE TABLE expunged_items (guid BLOB PRIMARY KEY, type INTEGER DEFAULT 0, "
      "csn INTEGER DEFAULT 0)",
      "COMMIT",
  };
  EXPECT_EQ(trace.statements(), expected);
  for (const TableSpec* t :
       {&kItemsTable, &kAttrsTable, &kSrcUidTable, &kSrcCsnTable, &kExpungedItemsTable}) {
    EXPECT_TRUE(TableMatches(c, *t)) << t->name;
  }

  uint32_t first = 0;
  ASSERT_TRUE(AllocateUids(c, 1, first));
  EXPECT_EQ(first, 1u);
  ASSERT_TRUE(AllocateUids(c, 5, first));
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 6);
  ASSERT_TRUE(AllocateUids(c, 0, first)) << "0 counts as 1";
  EXPECT_EQ(first, 7u);

  // Validating again recreates nothing but the csn counter, which is still 0
  // (a zero counter is reseeded).
  trace.clear();
  ASSERT_TRUE(store.CreateTables());
  for (const char* t : {"items", "attrs", "src_uid", "expunged_items"}) {
    EXPECT_FALSE(Creates(trace.statements(), t)) << t;
  }
  EXPECT_TRUE(Creates(trace.statements(), "src_csn"));
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 7);
}

TEST(ItemTablesTest, CountersAreSeededFromAttrs) {
  test::TempStore store;
  CConnection& c = store.connection();
  ASSERT_TRUE(
      c.Execute("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (41, 1, 1, 9, x'00')"));
  ASSERT_TRUE(c.Execute("DROP TABLE src_uid"));
  ASSERT_TRUE(c.Execute("UPDATE src_csn SET csn = 0"));  // a zero counter is invalid too
  ASSERT_TRUE(store.CreateTables());
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 42);
  EXPECT_EQ(QueryInt(c, "SELECT csn FROM src_csn"), 10);
  uint32_t first = 0;
  ASSERT_TRUE(AllocateUids(c, 1, first));
  EXPECT_EQ(first, 43u);
  EXPECT_EQ(QueryInt(c, "SELECT COUNT(*) FROM attrs"), 1) << "attrs kept";
}

TEST(ItemTablesTest, MismatchedTablesAreRecreated) {
  struct Case {
    const char* name;
    const char* setup;
    const char* recreated;  // null: nothing is recreated
    bool attrs_lost;
  };
  const Case cases[] = {
      {"attrs data declared TEXT",
       "DROP TABLE attrs; CREATE TABLE attrs (uid INTEGER NOT NULL, aid INTEGER DEFAULT 0, afl "
       "INTEGER DEFAULT 0, csn INTEGER DEFAULT 0, data TEXT NOT NULL, PRIMARY KEY(uid, aid, afl))",
       "items", true},
      {"items guid declared TEXT",
       "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY KEY, guid TEXT UNIQUE, type "
       "INTEGER, csn INTEGER)",
       "attrs", true},
      {"items columns in another order",
       "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY KEY, type INTEGER, guid BLOB "
       "UNIQUE, csn INTEGER)",
       "items", true},
      {"items with one column missing",
       "DROP TABLE items; CREATE TABLE items (uid INTEGER PRIMARY KEY, guid BLOB UNIQUE, type "
       "INTEGER)",
       "items", true},
      {"attrs with an extra nullable column is kept", "ALTER TABLE attrs ADD COLUMN note TEXT",
       nullptr, false},
      {"attrs with an extra NOT NULL column",
       "ALTER TABLE attrs ADD COLUMN note TEXT NOT NULL DEFAULT ''", "items", true},
      {"expunged_items with a NOCASE guid",
       "DROP TABLE expunged_items; CREATE TABLE expunged_items (guid BLOB PRIMARY KEY COLLATE "
       "NOCASE, type INTEGER, csn INTEGER)",
       "expunged_items", false},
      {"expunged_items with an extra column", "ALTER TABLE expunged_items ADD COLUMN note TEXT",
       "expunged_items", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempStore store;
    CConnection& conn = store.connection();
    ASSERT_TRUE(
        conn.Execute("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (5, 1, 1, 0, x'00')"));
    ASSERT_TRUE(conn.Execute(c.setup));
    test::StatementTrace trace(conn);
    ASSERT_TRUE(store.CreateTables());
    for (const char* table : {"items", "attrs", "expunged_items"}) {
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

TEST(ItemTablesTest, UidAllocationMustBeOutermost) {
  test::TempStore store;
  CConnection& c = store.connection();
  uint32_t first = 0;
  {
    CDBTransaction t(c);
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(AllocateUids(c, 3, first));
    EXPECT_EQ(LastError(), ErrorCode::INVALID_UID_TRANSACTION);
  }
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 0);

  // Uids near the top of the range are refused and the counter stays.
  ASSERT_TRUE(c.Execute("UPDATE src_uid SET uid = 4294967293"));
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
  EXPECT_FALSE(AllocateCsn(c, csn));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_CSN_TRANSACTION);
  EXPECT_FALSE(c.InTransaction());
  {
    CDBTransaction t(c);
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
  ASSERT_TRUE(AllocateUids(c, 100, first));  // 1..100, 1..50 used
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(GiveBackUids(c, 51, 100)) << "outside a transaction";
  EXPECT_EQ(LastError(), ErrorCode::INVALID_CSN_TRANSACTION);
  {
    CDBTransaction t(c, true);
    ASSERT_TRUE(GiveBackUids(c, 51, 100));
  }
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 51);
  ASSERT_TRUE(AllocateUids(c, 1, first));
  EXPECT_EQ(first, 52u);

  // Somebody reserved since: nothing changes. next >= last: nothing to do.
  {
    CDBTransaction t(c, true);
    ASSERT_TRUE(GiveBackUids(c, 40, 60));
    ASSERT_TRUE(GiveBackUids(c, 60, 60));
  }
  EXPECT_EQ(QueryInt(c, "SELECT uid FROM src_uid"), 52);
}

}  // namespace
}  // namespace scrivora
