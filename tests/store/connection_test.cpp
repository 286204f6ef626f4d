/*
 * Tests for the connection layer: the hash over SQL text, the per-connection cache of prepared
 * statements and its reset on release, the exception's kind names and message format, per-thread
 * connections in the pool and their release, and the nesting, rollback and commit rules of
 * CDBTransaction. Each test gets a database object and connection from test::TempStore.
 * test::StatementTrace records the SQL a connection runs, so a test can check which statements ran
 * and in what order.
 */
#include "store/connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "support/temp_store.h"

namespace scrivora {
namespace {

// Each case is hashed three ways: narrow text, its UTF-16 form, and SqlText::Of. All three must
// agree because only the low byte of each code unit enters the hash, and for ASCII the UTF-8 bytes
// equal the UTF-16 low bytes.
TEST(StatementHashTest, FnvOneOverLowBytesOfUtf16Units) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0x811C9DC5u}, {"a", 0x050C5D7Eu}, {"foobar", 0x31F0B262u}};
  for (auto [text, hash] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StatementHash(std::string_view(text)), hash);
    EXPECT_EQ(StatementHash(Utf8ToUtf16(text)), hash);
    EXPECT_EQ(SqlText::Of(text).hash, hash);
  }
  // A SqlText built from a literal computes its hash at compile time; the static_assert pins that
  // value to the runtime result above.
  constexpr SqlText literal = "foobar";
  static_assert(literal.hash == 0x31F0B262u);
  // Non-ASCII UTF-8 hashes like its UTF-16 form: the low byte of U+00E9.
  EXPECT_EQ(StatementHash(std::string_view("x\xC3\xA9")),
            StatementHash(std::u16string_view(u"x\u00e9")));
  // U+01E9 and U+00E9 share the low byte 0xE9, so dropping the high byte makes them collide; the
  // test fixes that behaviour.
  EXPECT_EQ(StatementHash(std::u16string_view(u"\u01e9")),
            StatementHash(std::u16string_view(u"\u00e9")));
}

// base is read first because the store may already have cached statements. After the two blocks,
// exactly two prepared copies of kSql exist: the reused first one and the copy made while it was
// held.
TEST(ConnectionTest, StatementCacheReusesAndCopiesWhenInUse) {
  test::TempStore store(false);
  CConnection& c = store.connection();
  const size_t base = c.CachedStatementCount();
  constexpr SqlText kSql = "SELECT ?";
  sqlite3_stmt* first;
  {
    CStatement st = c.Statement(kSql);
    first = st.get();
  }
  {
    CStatement again = c.Statement(kSql);
    EXPECT_EQ(again.get(), first) << "a released statement is reused";
    // `again` still holds the cached statement, so this request cannot share it and prepares
    // another copy, which stays cached after release.
    CStatement nested = c.Statement(kSql);
    EXPECT_NE(nested.get(), first) << "in use: a second prepared copy";
  }
  EXPECT_EQ(c.CachedStatementCount(), base + 2);

  // Release resets and clears the bindings.
  {
    CStatement st = c.Statement(kSql);
    ASSERT_TRUE(st.BindUInt(1, 77));
    ASSERT_EQ(st.Step(), SQLITE_ROW);
    EXPECT_EQ(st.ColumnUInt(0), 77u);
  }
  {
    // No bind is made this time. A NULL result shows the 77 bound above was cleared when that
    // statement went back to the cache.
    CStatement st = c.Statement(kSql);
    ASSERT_EQ(st.Step(), SQLITE_ROW);
    EXPECT_TRUE(st.ColumnIsNull(0));
  }
  // Moving hands the statement over without releasing it twice.
  CStatement a = c.Statement(kSql);
  // After the move `a` tests false, so its destructor releases nothing and only `b` returns the
  // statement.
  CStatement b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
}

TEST(ConnectionTest, BadStatementThrowsWithTextAndMessage) {
  test::TempStore store(false);
  try {
    store.connection().Statement(SqlText::Of("SELEC nothing"));
    FAIL() << "no exception";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.kind(), CDBException::CantGetStatement);
    // rfind(prefix, 0) == 0 checks that what() starts with the prefix. Past "near", the text comes
    // from SQLite, so only the start is pinned.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Database exception: CantGetStatement \"SELEC nothing\", error: near", 0),
              0u)
        << e.what();
  }
}

TEST(ConnectionTest, ExceptionKindNamesAndDescription) {
  const std::pair<uint32_t, const char*> names[] = {{0, "None"},
                                                    {1, "CantGetStatement"},
                                                    {2, "CantGetConnection"},
                                                    {3, "CantBindParameter"},
                                                    {4, "CantBeginTransaction"},
                                                    {5, "CantCommitTransaction"},
                                                    {6, "CantRollbackTransaction"},
                                                    {7, "7"},
                                                    {4000000000u, "4000000000"}};
  // Kinds past the named range print as plain decimal, even near the uint32 limit.
  for (auto [kind, name] : names) EXPECT_EQ(CDBException::KindName(kind), name);
  EXPECT_STREQ(CDBException(3, "uid=5").what(), "Database exception: CantBindParameter uid=5");
  // With an empty message, nothing follows the kind name, not even a space.
  EXPECT_STREQ(CDBException(9, "").what(), "Database exception: 9");
  try {
    // ThrowBindFailure formats printf-style: %08x pads 0x50 to "00000050".
    ThrowBindFailure("aid=%u afl=%08x", 3u, 0x50u);
  } catch (const CDBException& e) {
    EXPECT_EQ(e.message(), "aid=3 afl=00000050");
  }
}

TEST(ConnectionTest, UnopenablePathThrowsAndKeepsPoolError) {
  CConnectionPool pool;
  // SetPath accepts the unreachable path; the failure only shows when Get tries to open a
  // connection.
  ASSERT_TRUE(pool.SetPath(u"/nonexistent-folder/x/store.db"));
  try {
    pool.Get();
    FAIL() << "no exception";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.kind(), CDBException::CantGetConnection);
    // The message quotes the path and appends the pool's last_error, which stays readable after
    // the throw.
    EXPECT_EQ(e.message(), "\"/nonexistent-folder/x/store.db\", error: " + pool.last_error());
  }
  EXPECT_FALSE(pool.last_error().empty());
  EXPECT_EQ(pool.ConnectionCount(), 0u);
}

TEST(ConnectionTest, ThreadConnectionsAreSeparateAndReleasable) {
  test::TempStore store(false);
  CSRBase& db = store.db();
  sqlite3* mine = db.Connection()->handle();
  EXPECT_EQ(db.Connection()->handle(), mine) << "same thread, same connection";
  // While this thread's connection is open, the path cannot change.
  EXPECT_FALSE(db.SetPath(u"/tmp/elsewhere.db")) << "path is fixed while connections exist";

  sqlite3* theirs = nullptr;
  // released_twice starts true, so the check below passes only if the second close really returned
  // false.
  bool released_twice = true;
  std::thread([&] {
    theirs = db.Connection()->handle();
    EXPECT_TRUE(db.CloseThreadConnection());
    // Nothing is left to release on this thread, so the second close returns false.
    released_twice = db.CloseThreadConnection();
  }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_FALSE(released_twice);
  // Only the main thread's connection remains.
  EXPECT_EQ(db.pool().ConnectionCount(), 1u);

  ASSERT_TRUE(db.CloseThreadConnection());
  EXPECT_FALSE(db.CloseThreadConnection());
  EXPECT_EQ(db.pool().ConnectionCount(), 0u);
  // Used again: a new connection, set up like the first.
  ConnectionRef again = db.Connection();
  // The new connection must have UIDIN and the NOCASEUTF8 collation registered again. UIDIN with a
  // NULL set yields 0, and the case-insensitive 'a' = 'A' yields 1.
  CStatement st = again->Statement("SELECT UIDIN(2, NULL), 'a' = 'A' COLLATE NOCASEUTF8");
  ASSERT_EQ(st.Step(), SQLITE_ROW);
  EXPECT_EQ(st.ColumnInt64(0), 0);
  EXPECT_EQ(st.ColumnInt64(1), 1);
}

TEST(ConnectionTest, ExecSqlReportsSqliteMessage) {
  test::TempStore store(false);
  std::string error;
  EXPECT_TRUE(store.db().ExecSQL("CREATE TABLE t (x)", error));
  EXPECT_FALSE(store.db().ExecSQL("INSERT INTO missing VALUES (1)", error));
  // The error string receives SQLite's message with no prefix added.
  EXPECT_EQ(error, "no such table: missing");
}

// Rows of table t.
int64_t CountRows(CConnection& c) {
  CStatement st = c.Statement("SELECT COUNT(*) FROM t");
  return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}
// The table name is known only at run time, so the text goes through SqlText::Of rather than a
// literal.
int64_t CountRows(CConnection& c, const std::string& table) {
  CStatement st = c.Statement(SqlText::Of("SELECT COUNT(*) FROM " + table));
  return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}

// The trace shows one BEGIN and one COMMIT, both from the outer scope. The inner scope issues
// nothing, and the SELECT appears because CountRows runs inside the outer transaction. A second
// Commit returns false once the first has ended the transaction.
TEST(DBTransactionTest, OnlyTheOutermostIssuesSql) {
  test::TempStore store(false);
  CConnection& c = store.connection();
  ASSERT_TRUE(c.Execute("CREATE TABLE t (x)"));
  test::StatementTrace trace(c);
  {
    CDBTransaction outer(c);
    EXPECT_TRUE(outer.began());
    {
      CDBTransaction inner(c);
      EXPECT_FALSE(inner.began());
      ASSERT_TRUE(c.Execute("INSERT INTO t VALUES (1)"));
      EXPECT_FALSE(inner.Rollback()) << "nested: nothing to roll back";
    }
    EXPECT_EQ(CountRows(c), 1) << "the inner rollback did nothing";
    EXPECT_TRUE(outer.Commit());
    EXPECT_FALSE(outer.Commit());
  }
  EXPECT_EQ(trace.statements(), (std::vector<std::string>{"BEGIN", "INSERT INTO t VALUES (1)",
                                                          "SELECT COUNT(*) FROM t", "COMMIT"}));
  EXPECT_EQ(CountRows(c), 1);
}

// A scope that ends without Commit rolls back, so the first insert is gone. With commit_at_end the
// second insert lands. Neither scope leaves a transaction open.
TEST(DBTransactionTest, ScopeEndRollsBackUnlessCommitAtEnd) {
  test::TempStore store(false);
  CConnection& c = store.connection();
  ASSERT_TRUE(c.Execute("CREATE TABLE t (x)"));
  {
    CDBTransaction t(c);
    c.Execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(CountRows(c), 0);
  {
    CDBTransaction t(c, /*commit_at_end=*/true);
    c.Execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(CountRows(c), 1);
  EXPECT_FALSE(c.InTransaction());
}

// The deferred foreign key lets the INSERT succeed and makes COMMIT fail. Commit throws
// CantCommitTransaction with SQLite's text plus " (commit)", and the connection ends up outside
// any transaction.
TEST(DBTransactionTest, FailedCommitThrowsAndLeavesNoOpenTransaction) {
  test::TempStore store(false);
  CConnection& c = store.connection();
  ASSERT_TRUE(c.Execute("CREATE TABLE p (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(c.Execute("CREATE TABLE ch (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(c.Execute("PRAGMA foreign_keys = ON"));
  try {
    CDBTransaction t(c);
    c.Execute("INSERT INTO ch VALUES (5)");  // violates the deferred key at COMMIT
    t.Commit();
    FAIL() << "no exception";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.kind(), CDBException::CantCommitTransaction);
    EXPECT_EQ(e.message(), "FOREIGN KEY constraint failed (commit)");
  }
  EXPECT_FALSE(c.InTransaction());
}

// A commit-at-end scope whose COMMIT fails ends the transaction too: later
// work on the connection must not join a transaction nobody ends.
TEST(DBTransactionTest, FailedCommitAtScopeEndRollsBack) {
  test::TempStore store(false);
  CConnection& c = store.connection();
  ASSERT_TRUE(c.Execute("CREATE TABLE p (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(c.Execute("CREATE TABLE ch (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(c.Execute("PRAGMA foreign_keys = ON"));
  {
    CDBTransaction t(c, /*commit_at_end=*/true);
    c.Execute("INSERT INTO ch VALUES (5)");  // violates the deferred key at COMMIT
  }
  EXPECT_FALSE(c.InTransaction());
  // Zero rows shows the failed commit rolled the insert back rather than leaving it pending.
  EXPECT_EQ(CountRows(c, "ch"), 0);
  {
    CDBTransaction t(c, /*commit_at_end=*/true);
    EXPECT_TRUE(t.began()) << "the next scope starts a transaction of its own";
    c.Execute("INSERT INTO p VALUES (1)");
  }
  EXPECT_EQ(CountRows(c, "p"), 1);
}

}  // namespace
}  // namespace scrivora
