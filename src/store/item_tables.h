#pragma once

#include <cstdint>
#include <span>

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

// A table the store creates: its drop and create statements and its columns.
// `extra_columns_ok`: nullable columns after the expected ones are accepted
// (a newer program's additions must not cost the user the table's data);
// only tables whose statements all name their columns allow them.
struct TableSpec {
  const char* name;
  const char* drop_sql;
  const char* create_sql;
  std::span<const ColumnSpec> columns;
  bool extra_columns_ok;
};

// The five tables of the item store.
extern const TableSpec kItemsTable;
extern const TableSpec kAttrsTable;
extern const TableSpec kSrcUidTable;
extern const TableSpec kSrcCsnTable;
extern const TableSpec kExpungedItemsTable;

// Whether an existing table has these columns first and in this order, each
// with the same declared type and collation (compared as exact strings),
// not-null and primary-key settings, and none autoincrement; and no other
// column unless the table accepts nullable extra columns.
bool TableMatches(CConnection& connection, const TableSpec& table);

// Drops the table (a failed drop is ignored) and creates it; a failed create
// keeps SQLite's message on the connection and fails with CANT_CREATE_TABLE.
bool RecreateTable(CConnection& connection, const TableSpec& table);

// Creates or validates items, attrs, src_uid, src_csn and expunged_items,
// recreating what does not match and seeding the counters from attrs. Runs
// inside the caller's transaction (opening a store wraps it in one).
bool CreateOrValidateItemTables(CConnection& connection);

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
