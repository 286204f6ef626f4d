/*
 * Runs one SELECT expression at a time on a temporary store's connection to check the SQL
 * functions and the NOCASEUTF8 collation registered there. Each result is compared as text, or by
 * its error message, with a table of cases. Separate tables cover the attribute value readers, the
 * link and uid set searches, regex matching of stored text and the collation's sign. One test also
 * runs HASTEXT over a thousand rows with one bound pattern and one literal pattern.
 */
#include "store/sql_functions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_store.h"

namespace scrivora {
namespace {

// What one SQL expression gives: its value as text (NULL as "NULL"), or the
// error message and its length.
struct Outcome {
  std::string value;
  std::string error;
};

class SqlFunctionsTest : public testing::Test {
 protected:
  // Prepares "SELECT " plus the expression and steps it once. A row yields column 0 as text, and a
  // NULL column becomes the word "NULL" so that it differs from an empty string. A prepare failure
  // returns its message prefixed with "prepare: ". A failed step, such as a function raising an
  // error, leaves value empty and puts the connection's message in error, so each case checks both
  // fields.
  Outcome Eval(const std::string& expression) {
    sqlite3* db = store_.connection().handle();
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT " + expression;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return {"", std::string("prepare: ") + sqlite3_errmsg(db)};
    }
    Outcome out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      // The length comes from sqlite3_column_bytes, so a value holding NUL bytes is kept whole
      // rather than cut at the first one.
      out.value =
          text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, 0))
               : "NULL";
    } else {
      out.error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return out;
  }

  test::TempStore store_{false};
};

TEST_F(SqlFunctionsTest, ValueReadersAndTheirErrors) {
  struct Case {
    const char* expression;
    const char* value;
    const char* error;
  };
  // Each row expects either a value or an error, never both. The first ATTRVAL argument picks how
  // the blob is read, and a size that does not fit that kind fails with a message naming the kind.
  // Kinds 7 and 15 give NULL even for NULL data. 65538 is 65536 + 2, and it reads exactly like the
  // kind-2 case after it, so only its low bits choose the kind.
  const Case cases[] = {
      {"ATTRVAL(1, x'05000000')", "5", ""},
      {"ATTRVAL(0, x'0700000009000000')", "7", ""},
      {"ATTRVAL(1, x'050000')", "", "ATTRVAL: Invalid UINT attribute data size"},
      {"ATTRVAL(0, NULL)", "", "ATTRVAL: Invalid LINK attribute data size"},
      {"ATTRVAL(65538, x'616200')", "ab", ""},  // index bits ignored
      {"ATTRVAL(2, x'616200000000')", "ab", ""},
      {"ATTRVAL(2, x'')", "", "ATTRVAL: Invalid TEXT attribute data size"},
      {"ATTRVAL(3, x'000000000000F03F')", "1.0", ""},
      {"ATTRVAL(3, x'00')", "", "ATTRVAL: Invalid DATE attribute data size"},
      {"hex(ATTRVAL(4, x'0102030405060708'))", "0102030405060708", ""},
      {"ATTRVAL(4, x'0102030405')", "", "ATTRVAL: Invalid BLOB attribute data size"},
      {"length(ATTRVAL(5, x'000102030405060708090A0B0C0D0E0F'))", "16", ""},
      {"ATTRVAL(5, x'0001')", "", "ATTRVAL: Invalid GUID attribute data size"},
      {"ATTRVAL(6, x'FFFFFFFFFFFFFFFF')", "-1", ""},
      {"ATTRVAL(6, x'FFFF')", "", "ATTRVAL: Invalid LONG attribute data size"},
      {"ATTRVAL(7, x'00')", "NULL", ""},
      {"ATTRVAL(15, NULL)", "NULL", ""},
      {"LINKVAL(x'FEFFFFFF07000000')", "4294967294", ""},
      {"LINKVAL(x'0102')", "", "Invalid LINK attribute data"},
      {"UINTVAL(x'0A000000')", "10", ""},
      {"UINTVAL(NULL)", "", "Invalid UINT attribute data"},
      {"TEXTVAL(x'00')", "", ""},
      {"TEXTVAL(x'4E6F7465')", "Note", ""},
      {"TEXTVAL(x'')", "", "Invalid TEXT attribute data"},
      {"DATEVAL(x'0000000000001040')", "4.0", ""},
      {"DATEVAL(x'00000000')", "", "Invalid DATE attribute data"},
      {"LONGVAL(x'0000000001000000')", "4294967296", ""},
      {"LONGVAL(x'01')", "", "Invalid LONG attribute data"},
      {"HASFLAG(x'0F000000', 6)", "6", ""},
      {"HASFLAG(x'0F00', 6)", "", "Invalid UINT attribute data"},
  };
  // SCOPED_TRACE adds the expression to any failure, so a broken row is named in the report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const Outcome out = Eval(c.expression);
    EXPECT_EQ(out.value, c.value);
    EXPECT_EQ(out.error, c.error);
  }
}

TEST_F(SqlFunctionsTest, LinkAndUidSetSearches) {
  const std::pair<const char*, const char*> cases[] = {
      {"HASLINK(x'030000000700000009000000', 5, 9, 3)", "2"},
      {"HASLINK(x'030000000700000009000000', 5, 6)", "0"},
      {"HASLINK(x'03000000FEFFFFFF', 4294967294)", "1"},
      {"HASLINK(x'0300000007', 7)", "0"},  // only whole uids count
      {"UIDIN(7, x'')", "0"},
      {"UIDIN(7, NULL)", "0"},
      {"UIDIN(7, x'070000')", "0"},
      {"UIDIN(4294967294, x'01000000FEFFFFFF')", "1"},
      {"UIDIN(2, x'0100000003000000')", "0"},
      {"UIDIN(3, x'0100000003000000')", "1"},
  };
  // Every case here must succeed with an empty error. The one failing input is checked on its own
  // after the loop.
  for (auto [expression, value] : cases) {
    SCOPED_TRACE(expression);
    const Outcome out = Eval(expression);
    EXPECT_EQ(out.value, value);
    EXPECT_EQ(out.error, "");
  }
  // Unlike the case that finds nothing because a uid is incomplete, this blob is too short for
  // HASLINK at all and raises an error.
  EXPECT_EQ(Eval("HASLINK(x'0300', 3)").error, "Invalid LINK attribute data");
}

TEST_F(SqlFunctionsTest, HasTextMatchesPatternsInOrder) {
  struct Case {
    const char* expression;
    const char* value;
    const char* error;
  };
  // The value is the 1-based position of the first pattern that matches, and 0 when none does. For
  // the text "Note", 'x' fails and 'o' matches, giving 2. Patterns are tried in order and the loop
  // stops at a match, which is why the invalid '(' in the last case is never reached.
  const Case cases[] = {
      {"HASTEXT(x'4E6F746500', 'note')", "0", ""},  // "Note": case-sensitive
      {"HASTEXT(x'4E6F746500', '(?i)note')", "1", ""},
      {"HASTEXT(x'4E6F746500', 'x', 'o', 'N')", "2", ""},
      {"HASTEXT(x'00', '^$')", "1", ""},  // the empty text
      {"HASTEXT(x'00', 'a')", "0", ""},
      {"HASTEXT(x'616200637A', 'cz')", "0", ""},  // the text ends at its NUL
      {"HASTEXT(x'6361666500', '^caf')", "1", ""},
      {"HASTEXT(x'636166C3A900', '^caf.$')", "1", ""},  // UTF-8 aware
      {"HASTEXT(x'61FF00', 'a')", "0", ""},             // invalid UTF-8 never matches
      {"HASTEXT(x'616263', 'c$')", "1", ""},            // no terminator: read only its bytes
      {"HASTEXT(x'', 'a')", "", "Invalid TEXT attribute data"},
      {"HASTEXT(x'6100', '')", "", "Invalid REGEX argument"},
      {"HASTEXT(x'6100', NULL)", "", "Invalid REGEX argument"},
      {"HASTEXT(x'6100', '(')", "", "Invalid REGEX syntax"},
      {"HASTEXT(x'6100', 'a', '(')", "1", ""},  // a match ends the loop first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const Outcome out = Eval(c.expression);
    EXPECT_EQ(out.value, c.value);
    EXPECT_EQ(out.error, c.error);
  }
}

TEST_F(SqlFunctionsTest, HasTextOverManyRowsWithBoundAndLiteralPatterns) {
  CConnection& c = store_.connection();
  ASSERT_TRUE(c.Execute("CREATE TABLE t (data BLOB)"));
  // Each of the 1000 rows is "row N" followed by char(0), cast to BLOB, giving the NUL-terminated
  // form that HASTEXT reads.
  ASSERT_TRUE(
      c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < 1000) INSERT INTO t SELECT CAST(printf('row %d', i) || "
                "char(0) AS BLOB) FROM n"));
  CStatement st = c.Statement("SELECT COUNT(*) FROM t WHERE HASTEXT(data, ?, '7$') > 0");
  ASSERT_TRUE(st.BindText(1, "^row 1[0-9]$"));
  ASSERT_EQ(st.Step(), SQLITE_ROW);
  // "^row 1[0-9]$" matches rows 10 to 19, which is 10 rows. '7$' matches every number ending in 7
  // from 1 to 1000, which is 100 rows. Row 17 is in both sets but is counted once, so the total is
  // 109.
  EXPECT_EQ(st.ColumnInt64(0), 10 + 100 - 1);  // row 17 matches both
}

TEST_F(SqlFunctionsTest, NoCaseUtf8Collation) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // expected is the sign of the comparison: -1, 0 or 1.
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"ab", "ABC", -1},
      {"Zebra", "apple", 1},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},  // É/é fold like CharLowerW
      {"a\xFF", "a", 0},                              // an invalid sequence ends A
      {"a", "a\xFF", -1},                             // B has bytes left
      {"ab", "a\xFF", 1},                             // invalid in B: A is greater
      {"[", "a", -1},                                 // by lower-case code values
      {"_", "A", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(CompareNoCaseUtf8(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                                static_cast<int>(c.b.size())),
              c.expected);
  }
  // Through SQL: equality and ordering.
  CConnection& conn = store_.connection();
  ASSERT_TRUE(
      conn.Execute("CREATE TABLE n (s TEXT); INSERT INTO n VALUES ('banana'), ('Apple'), "
                   "('apple pie'), ('Cherry')"));
  std::vector<std::string> order;
  CStatement st = conn.Statement("SELECT s FROM n ORDER BY s COLLATE NOCASEUTF8");
  while (st.Step() == SQLITE_ROW) {
    order.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
  }
  // "Apple" and "apple pie" are equal for their first five characters, so the shorter one sorts
  // first. "Cherry" comes after "banana" even though its capital letter has a lower code in a
  // case-sensitive order.
  EXPECT_EQ(order, (std::vector<std::string>{"Apple", "apple pie", "banana", "Cherry"}));
  EXPECT_EQ(Eval("'abc' = 'ABC' COLLATE NOCASEUTF8").value, "1");
}

}  // namespace
}  // namespace scrivora
