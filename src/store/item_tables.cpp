#include "store/item_tables.h"

#include <cstring>
#include <string>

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

bool SameText(const char* actual, const char* expected) {
  return actual && std::strcmp(actual, expected) == 0;
}

// Reads the single value of a one-column query; false when there is no row.
bool ReadSingle(CConnection& connection, const SqlText& sql, int64_t& value) {
  CStatement st = connection.Statement(sql);
  if (st.Step() != SQLITE_ROW) return false;
  value = st.ColumnInt64(0);
  return true;
}

// A counter table that must hold a non-zero value; otherwise it is recreated
// and seeded with the largest value found in attrs plus one (0 when none).
struct CounterTable {
  const TableSpec* table;
  const SqlText* select;
  const SqlText* max_in_attrs;
  const SqlText* seed;
  const char* bind_text;
  ErrorCode seed_error;
};

bool CounterIsValid(CConnection& connection, const CounterTable& counter) {
  if (!TableMatches(connection, *counter.table)) return false;
  int64_t value = 0;
  return ReadSingle(connection, *counter.select, value) && value != 0;
}

bool CreateOrValidateCounter(CConnection& connection, const CounterTable& counter) {
  if (CounterIsValid(connection, counter)) return true;
  if (!RecreateTable(connection, *counter.table)) return false;
  int64_t max = 0;
  ReadSingle(connection, *counter.max_in_attrs, max);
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
    "items", "DROP TABLE 'items'",
    "CREATE TABLE items (uid INTEGER PRIMARY KEY, guid BLOB UNIQUE, type INTEGER DEFAULT 0, "
    "csn INTEGER DEFAULT 0)",
    kItemsColumns, true};
const TableSpec kAttrsTable = {
    "attrs", "DROP TABLE 'attrs'",
    "CREATE TABLE attrs (uid INTEGER NOT NULL, aid INTEGER DEFAULT 0, afl INTEGER DEFAULT 0, "
    "csn INTEGER DEFAULT 0, data BLOB NOT NULL, PRIMARY KEY(uid, aid, afl))",
    kAttrsColumns, true};
const TableSpec kSrcUidTable = {"src_uid", "DROP TABLE 'src_uid'",
                                "CREATE TABLE src_uid (uid INTEGER)", kSrcUidColumns, true};
const TableSpec kSrcCsnTable = {"src_csn", "DROP TABLE 'src_csn'",
                                "CREATE TABLE src_csn (csn INTEGER)", kSrcCsnColumns, true};
const TableSpec kExpungedItemsTable = {
    "expunged_items", "DROP TABLE 'expunged_items'",
    "CREATE TABLE expunged_items (guid BLOB PRIMARY KEY, type INTEGER DEFAULT 0, "
    "csn INTEGER DEFAULT 0)",
    // The expunge statement copies whole rows from items: no extra columns.
    kExpungedColumns, false};

bool TableMatches(CConnection& connection, const TableSpec& table) {
  sqlite3* db = connection.handle();
  // Preparing (never running) a select of every column lists them in order.
  const std::string list_sql = std::string("SELECT * FROM ") + table.name;
  sqlite3_stmt* list = nullptr;
  if (sqlite3_prepare_v2(db, list_sql.c_str(), -1, &list, nullptr) != SQLITE_OK || !list) {
    sqlite3_finalize(list);
    return false;
  }
  const size_t count = static_cast<size_t>(sqlite3_column_count(list));
  const size_t expected = table.columns.size();
  bool match = count == expected || (table.extra_columns_ok && count > expected);
  for (size_t i = 0; match && i < count; ++i) {
    const char* name = sqlite3_column_name(list, static_cast<int>(i));
    const char* type = nullptr;
    const char* collation = nullptr;
    int not_null = 0, primary_key = 0, autoincrement = 0;
    match =
        name && sqlite3_table_column_metadata(db, "main", table.name, name, &type, &collation,
                                              &not_null, &primary_key, &autoincrement) == SQLITE_OK;
    if (!match) break;
    if (i >= expected) {  // an extra column: our inserts leave it NULL
      match = !not_null && !primary_key;
      continue;
    }
    const ColumnSpec& want = table.columns[i];
    match = SameText(name, want.name) && SameText(type, want.type) &&
            SameText(collation, want.collation) && (not_null != 0) == want.not_null &&
            (primary_key != 0) == want.primary_key && autoincrement == 0;
  }
  sqlite3_finalize(list);
  return match;
}

bool RecreateTable(CConnection& connection, const TableSpec& table) {
  const std::string kept_error = connection.last_error();
  if (!connection.Execute(table.drop_sql)) connection.set_last_error(kept_error);
  if (!connection.Execute(table.create_sql)) return Fail(ErrorCode::CANT_CREATE_TABLE);
  return true;
}

bool CreateOrValidateItemTables(CConnection& connection) {
  if (!TableMatches(connection, kItemsTable) || !TableMatches(connection, kAttrsTable)) {
    if (!RecreateTable(connection, kItemsTable) || !RecreateTable(connection, kAttrsTable)) {
      return false;
    }
  }
  static const CounterTable kCounters[] = {
      {&kSrcUidTable, &kSelectSrcUid, &kMaxAttrUid, &kSeedSrcUid, "src_uid=%u",
       ErrorCode::CANT_UPDATE_NEXT_UID},
      {&kSrcCsnTable, &kSelectSrcCsn, &kMaxAttrCsn, &kSeedSrcCsn, "src_csn=%u",
       ErrorCode::CANT_UPDATE_NEXT_CSN},
  };
  for (const CounterTable& counter : kCounters) {
    if (!CreateOrValidateCounter(connection, counter)) return false;
  }
  if (!TableMatches(connection, kExpungedItemsTable)) {
    return RecreateTable(connection, kExpungedItemsTable);
  }
  return true;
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
