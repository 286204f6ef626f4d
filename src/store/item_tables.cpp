#include "store/item_tables.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"

namespace scrivora {
namespace {

constexpr ColumnSpec kItemsColumns[] = {
    {"uid", "INTEGER", "BINARY", false, true},
    {"guid", "BLOB", "BINARY", false, false},
    {"type", "INTEGER", "BINARY", false, false},
    {"csn", "INTEGER", "BINARY", false, false},
};
constexpr ColumnSpec kAttrsColumns[] = {
    {"uid", "INTEGER", "BINARY", true, true},  {"aid", "INTEGER", "BINARY", false, true},
    {"afl", "INTEGER", "BINARY", false, true}, {"csn", "INTEGER", "BINARY", false, false},
    {"data", "BLOB", "BINARY", true, false},
};
constexpr ColumnSpec kSrcUidColumns[] = {{"uid", "INTEGER", "BINARY", false, false}};
constexpr ColumnSpec kSrcCsnColumns[] = {{"csn", "INTEGER", "BINARY", false, false}};
constexpr ColumnSpec kExpungedColumns[] = {
    {"guid", "BLOB", "BINARY", false, true},
    {"type", "INTEGER", "BINARY", false, false},
    {"csn", "INTEGER", "BINARY", false, false},
};

constexpr SqlText kSelectSrcUid = "SELECT uid FROM src_uid";
constexpr SqlText kSelectSrcCsn = "SELECT csn FROM src_csn";
constexpr SqlText kMaxAttrUid = "SELECT MAX(uid) FROM attrs";
constexpr SqlText kMaxAttrCsn = "SELECT MAX(csn) FROM attrs";
constexpr SqlText kSeedSrcUid = "INSERT INTO src_uid (uid) VALUES (?)";
constexpr SqlText kSeedSrcCsn = "INSERT INTO src_csn (csn) VALUES (?)";
constexpr SqlText kAddToSrcUid = "UPDATE src_uid SET uid = uid + ?";
constexpr SqlText kSetSrcUid = "UPDATE src_uid SET uid = ?";
constexpr SqlText kIncrementSrcCsn = "UPDATE src_csn SET csn = csn + 1";
// The columns of a table of the main database in order, each with whether an
// insert that leaves it out still works (a default other than NULL). No row:
// no such table.
constexpr SqlText kTableColumns =
    "SELECT name, dflt_value IS NOT NULL AND upper(dflt_value) != 'NULL' "
    "FROM pragma_table_info(?1, 'main') ORDER BY cid";

// A null `expected` stands for a column without a declared type.
bool SameText(const char* actual, const char* expected) {
  if (!expected) return !actual;
  return actual && std::strcmp(actual, expected) == 0;
}

// Reads the single value of a one-column query; false when there is no row.
bool ReadSingle(CConnection& connection, const SqlText& sql, int64_t& value) {
  CStatement st = connection.Statement(sql);
  if (st.Step() != SQLITE_ROW) return false;
  value = st.ColumnInt64(0);
  return true;
}

// A failed read keeps SQLite's message on the connection.
bool ReadFailed(CConnection& connection) {
  connection.set_last_error(sqlite3_errmsg(connection.handle()));
  return false;
}

// One column as SQLite reports it.
struct ColumnInfo {
  std::string name;
  bool has_default = false;
};

// The table's columns in order (none when it does not exist); false when
// they cannot be read.
bool ReadColumns(CConnection& connection, const char* table, std::vector<ColumnInfo>& columns) {
  columns.clear();
  CStatement st = connection.Statement(kTableColumns);
  if (!st.BindText(1, table)) ThrowBindFailure("table=%s", table);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    columns.push_back({name ? name : "", st.ColumnInt64(1) != 0});
  }
  return rc == SQLITE_DONE || ReadFailed(connection);
}

}  // namespace

bool HoldsRows(CConnection& connection, const TableSpec& table) {
  CStatement st = connection.Statement(SqlText::Of(table.any_row_sql));
  return st.Step() != SQLITE_DONE;
}

namespace {

// A counter table that holds the highest value allocated so far. Every value
// in attrs was allocated from it, so it is recreated, and seeded with the
// largest value in attrs plus one (0 when there is none), when its table
// differs or is missing, it has no row, or its value is below that largest
// value (one that is in use would be handed out again). The largest uid
// comes from the key of attrs; the largest csn takes a scan of the whole
// table (a second on a store of 100 MB), so a csn counter is compared only
// when it reads 0, as a fresh store's does.
struct CounterTable {
  const TableSpec* table;
  const SqlText* select;
  const SqlText* max_in_attrs;
  const SqlText* seed;
  const char* bind_text;
  ErrorCode seed_error;
  bool max_is_cheap;
};

// The largest value of the counter's column in attrs (0 when empty); false
// when attrs cannot be read.
bool LargestInAttrs(CConnection& connection, const CounterTable& counter, int64_t& max) {
  CStatement st = connection.Statement(*counter.max_in_attrs);
  if (st.Step() != SQLITE_ROW) return ReadFailed(connection);
  max = st.ColumnInt64(0);
  return true;
}

// Whether the counter stands as it is; false with `error` set when it cannot
// be read.
bool CounterIsValid(CConnection& connection, const CounterTable& counter, bool& error) {
  error = false;
  const TableState state = CheckTable(connection, *counter.table);
  if (state != TableState::Matches) {
    error = state == TableState::Unreadable;
    return false;
  }
  int64_t value = 0;
  {
    CStatement st = connection.Statement(*counter.select);
    const int rc = st.Step();
    if (rc != SQLITE_ROW) {
      error = rc != SQLITE_DONE && !ReadFailed(connection);
      return false;
    }
    if (st.ColumnIsNull(0)) return false;
    value = st.ColumnInt64(0);
  }
  if (value != 0 && !counter.max_is_cheap) return true;
  int64_t max = 0;
  if (!LargestInAttrs(connection, counter, max)) {
    error = true;
    return false;
  }
  return value >= max;
}

bool CreateOrValidateCounter(CConnection& connection, const CounterTable& counter) {
  bool error = false;
  if (CounterIsValid(connection, counter, error)) return true;
  int64_t max = 0;
  if (error || !LargestInAttrs(connection, counter, max)) {
    return Fail(ErrorCode::CANT_OPEN_DATABASE);
  }
  if (!RecreateTable(connection, *counter.table)) return false;
  const auto seed = static_cast<uint32_t>(max != 0 ? max + 1 : 0);
  CStatement st = connection.Statement(*counter.seed);
  if (!st.BindUInt(1, seed)) ThrowBindFailure(counter.bind_text, seed);
  if (!st.StepDone()) return Fail(counter.seed_error);
  return true;
}

// Reads src_uid; CANT_RETRIEVE_NEXT_UID without a row, INVALID_NEXT_UID for 0.
bool ReadUidCounter(CConnection& connection, int64_t& value) {
  if (!ReadSingle(connection, kSelectSrcUid, value)) return Fail(ErrorCode::CANT_RETRIEVE_NEXT_UID);
  if (value == 0) return Fail(ErrorCode::INVALID_NEXT_UID);
  return true;
}

}  // namespace

const TableSpec kItemsTable = {
    "items",
    "DROP TABLE 'items'",
    "CREATE TABLE items (uid INTEGER PRIMARY KEY, guid BLOB UNIQUE, type INTEGER DEFAULT 0, "
    "csn INTEGER DEFAULT 0)",
    "SELECT 1 FROM items LIMIT 1",
    kItemsColumns,
    true};
const TableSpec kAttrsTable = {
    "attrs",
    "DROP TABLE 'attrs'",
    "CREATE TABLE attrs (uid INTEGER NOT NULL, aid INTEGER DEFAULT 0, afl INTEGER DEFAULT 0, "
    "csn INTEGER DEFAULT 0, data BLOB NOT NULL, PRIMARY KEY(uid, aid, afl))",
    "SELECT 1 FROM attrs LIMIT 1",
    kAttrsColumns,
    true};
const TableSpec kSrcUidTable = {"src_uid",
                                "DROP TABLE 'src_uid'",
                                "CREATE TABLE src_uid (uid INTEGER)",
                                "SELECT 1 FROM src_uid LIMIT 1",
                                kSrcUidColumns,
                                true};
const TableSpec kSrcCsnTable = {"src_csn",
                                "DROP TABLE 'src_csn'",
                                "CREATE TABLE src_csn (csn INTEGER)",
                                "SELECT 1 FROM src_csn LIMIT 1",
                                kSrcCsnColumns,
                                true};
const TableSpec kExpungedItemsTable = {
    "expunged_items", "DROP TABLE 'expunged_items'",
    "CREATE TABLE expunged_items (guid BLOB PRIMARY KEY, type INTEGER DEFAULT 0, "
    "csn INTEGER DEFAULT 0)",
    "SELECT 1 FROM expunged_items LIMIT 1",
    // The expunge statement copies whole rows from items: no extra columns.
    kExpungedColumns, false};

TableState CheckTable(CConnection& connection, const TableSpec& table) {
  std::vector<ColumnInfo> columns;
  if (!ReadColumns(connection, table.name, columns)) return TableState::Unreadable;
  if (columns.empty()) return TableState::Missing;
  const size_t expected = table.columns.size();
  if (columns.size() != expected && !(table.extra_columns_ok && columns.size() > expected)) {
    return TableState::Differs;
  }
  sqlite3* db = connection.handle();
  for (size_t i = 0; i < columns.size(); ++i) {
    const char* name = columns[i].name.c_str();
    const char* type = nullptr;
    const char* collation = nullptr;
    int not_null = 0, primary_key = 0, autoincrement = 0;
    if (sqlite3_table_column_metadata(db, "main", table.name, name, &type, &collation, &not_null,
                                      &primary_key, &autoincrement) != SQLITE_OK) {
      ReadFailed(connection);
      return TableState::Unreadable;
    }
    bool match;
    if (i >= expected) {  // an extra column: our inserts leave it out
      match = (!not_null || columns[i].has_default) && !primary_key;
    } else {
      const ColumnSpec& want = table.columns[i];
      match = SameText(name, want.name) && SameText(type, want.type) &&
              SameText(collation, want.collation) && (not_null != 0) == want.not_null &&
              (primary_key != 0) == want.primary_key && autoincrement == 0;
    }
    if (!match) return TableState::Differs;
  }
  return TableState::Matches;
}

bool RecreateTable(CConnection& connection, const TableSpec& table) {
  const std::string kept_error = connection.last_error();
  if (!connection.Execute(table.drop_sql)) connection.set_last_error(kept_error);
  if (!connection.Execute(table.create_sql)) return Fail(ErrorCode::CANT_CREATE_TABLE);
  return true;
}

bool CreateOrValidateItemTables(CConnection& connection,
                                const BeforeDroppingRows& before_dropping_rows) {
  // First every check, so that nothing is written before the rows that would
  // be dropped are kept elsewhere.
  const TableState items = CheckTable(connection, kItemsTable);
  const TableState attrs = CheckTable(connection, kAttrsTable);
  const TableState expunged = CheckTable(connection, kExpungedItemsTable);
  for (TableState state : {items, attrs, expunged}) {
    if (state == TableState::Unreadable) return Fail(ErrorCode::CANT_OPEN_DATABASE);
  }
  const bool recreate_items = items != TableState::Matches || attrs != TableState::Matches;
  const bool recreate_expunged = expunged != TableState::Matches;
  std::string losing;
  auto note_rows = [&](const TableSpec& table, TableState state) {
    if (state == TableState::Missing || !HoldsRows(connection, table)) return;
    if (!losing.empty()) losing += ", ";
    losing += table.name;
  };
  if (recreate_items) {
    note_rows(kItemsTable, items);
    note_rows(kAttrsTable, attrs);
  }
  if (recreate_expunged) note_rows(kExpungedItemsTable, expunged);
  if (!losing.empty() && before_dropping_rows && !before_dropping_rows(losing)) return false;

  if (recreate_items) {
    if (!RecreateTable(connection, kItemsTable) || !RecreateTable(connection, kAttrsTable)) {
      return false;
    }
  }
  static const CounterTable kCounters[] = {
      {&kSrcUidTable, &kSelectSrcUid, &kMaxAttrUid, &kSeedSrcUid, "src_uid=%u",
       ErrorCode::CANT_UPDATE_NEXT_UID, true},
      {&kSrcCsnTable, &kSelectSrcCsn, &kMaxAttrCsn, &kSeedSrcCsn, "src_csn=%u",
       ErrorCode::CANT_UPDATE_NEXT_CSN, false},
  };
  for (const CounterTable& counter : kCounters) {
    if (!CreateOrValidateCounter(connection, counter)) return false;
  }
  return !recreate_expunged || RecreateTable(connection, kExpungedItemsTable);
}

bool AllocateUids(CConnection& connection, uint32_t count, uint32_t& first) {
  if (count == 0) count = 1;
  CDBTransaction transaction(connection);
  // Uids are committed at once and never come back with a later rollback of
  // the caller's work, so this must be the outermost transaction.
  if (!transaction.began()) return Fail(ErrorCode::INVALID_UID_TRANSACTION);
  {
    CStatement st = connection.Statement(kAddToSrcUid);
    if (!st.BindUInt(1, count)) ThrowBindFailure("nUids=%u", count);
    if (!st.StepDone()) return Fail(ErrorCode::CANT_UPDATE_NEXT_UID);
  }
  int64_t last = 0;
  if (!ReadUidCounter(connection, last)) return false;
  // Neither 0 nor 0xFFFFFFFF may ever be handed out.
  if (last < static_cast<int64_t>(count) || last >= 0xFFFFFFFF) {
    return Fail(ErrorCode::INVALID_NEXT_UID);
  }
  transaction.Commit();
  first = static_cast<uint32_t>(last - count + 1);
  return true;
}

bool GiveBackUids(CConnection& connection, uint32_t next, uint32_t last) {
  if (next == 0 || next >= last) return true;
  CDBTransaction transaction(connection);
  if (transaction.began()) return Fail(ErrorCode::INVALID_CSN_TRANSACTION);
  int64_t counter = 0;
  if (!ReadUidCounter(connection, counter)) return false;
  if (counter != last) return true;  // someone reserved uids since: keep them all
  CStatement st = connection.Statement(kSetSrcUid);
  if (!st.BindUInt(1, next)) ThrowBindFailure("uidNext=%u", next);
  if (!st.StepDone()) return Fail(ErrorCode::CANT_UPDATE_NEXT_UID);
  return true;
}

bool AllocateCsn(CConnection& connection, uint32_t& csn) {
  CDBTransaction transaction(connection);
  if (transaction.began()) {
    transaction.Rollback();
    return Fail(ErrorCode::INVALID_CSN_TRANSACTION);
  }
  {
    CStatement st = connection.Statement(kIncrementSrcCsn);
    if (!st.StepDone()) return Fail(ErrorCode::CANT_UPDATE_NEXT_CSN);
  }
  int64_t value = 0;
  if (!ReadSingle(connection, kSelectSrcCsn, value)) return Fail(ErrorCode::CANT_RETRIEVE_NEXT_CSN);
  if (value == 0) return Fail(ErrorCode::INVALID_NEXT_CSN);
  if (value < 0 || value >= 0xFFFFFFFF) return Fail(ErrorCode::INVALID_NEXT_CSN);
  csn = static_cast<uint32_t>(value);
  return true;
}

}  // namespace scrivora
