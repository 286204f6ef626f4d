#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "store/connection.h"

namespace scrivora {

// The expected shape of one column of a store table, as SQLite's column
// metadata reports it (no column of the store is autoincrement).
struct ColumnSpec {
  const char* name;
  const char* type;
  const char* collation;
  bool not_null;
  bool primary_key;
};

// A table the store creates: its drop and create statements, a query that
// finds whether it holds a row, and its columns. `extra_columns_ok`: columns
// after the expected ones that our inserts may leave out (nullable, or NOT
// NULL with a default) are accepted, since a newer program's additions must
// not cost the user the table's data; only tables whose statements all name
// their columns allow them.
struct TableSpec {
  const char* name;
  const char* drop_sql;
  const char* create_sql;
  const char* any_row_sql;
  std::span<const ColumnSpec> columns;
  bool extra_columns_ok;
};

// How an existing table compares with its spec. Unreadable: its shape could
// not be read (a damaged file, a lock, a missing module); SQLite's message is
// kept as the connection's last error text.
enum class TableState { Matches, Missing, Differs, Unreadable };

// The five tables of the item store.
extern const TableSpec kItemsTable;
extern const TableSpec kAttrsTable;
extern const TableSpec kSrcUidTable;
extern const TableSpec kSrcCsnTable;
extern const TableSpec kExpungedItemsTable;

// Whether the table exists with these columns first and in this order, each
// with the same declared type and collation (compared as exact strings),
// not-null and primary-key settings, and none autoincrement; and no other
// column unless the table accepts harmless extra columns.
TableState CheckTable(CConnection& connection, const TableSpec& table);
inline bool TableMatches(CConnection& connection, const TableSpec& table) {
  return CheckTable(connection, table) == TableState::Matches;
}

// Whether the table holds a row; a failed read counts as rows, so that no
// row is ever dropped unseen.
bool HoldsRows(CConnection& connection, const TableSpec& table);

// Drops the table (a failed drop is ignored) and creates it; a failed create
// keeps SQLite's message on the connection and fails with CANT_CREATE_TABLE.
bool RecreateTable(CConnection& connection, const TableSpec& table);

// Called once, before anything is written, when tables that hold rows are
// about to be recreated, with their names ("items, attrs"); false stops the
// validation and nothing is dropped.
using BeforeDroppingRows = std::function<bool(const std::string& tables)>;

// Creates or validates items, attrs, src_uid, src_csn and expunged_items:
// recreates a missing or different table (items and attrs together), and a
// counter whose table differs, whose row is missing or whose value is below
// the largest value in attrs (a fresh store's 0 stays; a non-zero csn
// counter is trusted, as that maximum takes a scan of attrs), seeding it
// with that largest value plus one (0 for none). A table whose shape cannot
// be read fails with CANT_OPEN_DATABASE before anything is written. Runs
// inside the caller's transaction (opening a store wraps it in one).
bool CreateOrValidateItemTables(CConnection& connection,
                                const BeforeDroppingRows& before_dropping_rows = {});

// Reserves `count` uids (0 counts as 1) in a transaction of its own, so it
// must not run inside another (INVALID_UID_TRANSACTION). `first` receives the
// first of them. Other codes: CANT_UPDATE_NEXT_UID, CANT_RETRIEVE_NEXT_UID,
// INVALID_NEXT_UID.
bool AllocateUids(CConnection& connection, uint32_t count, uint32_t& first);

// Gives back the unused tail of a block (next = first unused, last = the
// block's highest uid) when nobody reserved uids since. Must run inside the
// caller's transaction (INVALID_CSN_TRANSACTION otherwise).
bool GiveBackUids(CConnection& connection, uint32_t next, uint32_t last);

// The next csn, inside the caller's transaction so a rolled-back unit of work
// returns it (INVALID_CSN_TRANSACTION otherwise). Other codes:
// CANT_UPDATE_NEXT_CSN, CANT_RETRIEVE_NEXT_CSN, INVALID_NEXT_CSN.
bool AllocateCsn(CConnection& connection, uint32_t& csn);

}  // namespace scrivora
