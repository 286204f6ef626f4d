#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "store/connection.h"
#include "store/srbase.h"
#include "store/tran.h"

// The summary tables: one row per note (note_attr) and per resource
// (resource_attr) copying the values lists are sorted and filtered by, so
// that neither ever walks attrs. Rebuilt when they do not match the store,
// otherwise kept current by every commit.
namespace scrivora {

class RowSource;
class StoredSizes;
struct SummaryColumn;

// One summary table: its columns, its validation and rebuild, and the rows
// of a unit of work's pending changes. The commit's stage owns both tables;
// a table is used on the committing or opening thread only.
class CSummaryTable {
 public:
  // "CREATE TABLE <name> (<column definitions>)".
  std::string CreateSql() const;
  // Columns (type and collation) and row counts as the store expects.
  bool Validate(CConnection& connection, const CSRBase& database) const;
  // Drops and creates the table, inserts one row per note or resource from
  // the stored data and creates the indexes, in one SQL transaction (rolled
  // back on failure). Timed.
  bool CreateTable(CSRBase& database, CConnection& connection) const;
  // Validate, and CreateTable when that fails (a failed rebuild is left
  // rolled back and the open goes on).
  void Open(CSRBase& database, CConnection& connection) const;

  // The uids whose sync/size columns the in-commit work recomputes.
  const std::vector<uint32_t>& pending() const { return pending_; }

 protected:
  CSummaryTable(const char* name, std::span<const SummaryColumn> columns, uint32_t item_type,
                const char16_t* timer_label, ErrorCode create_error, ErrorCode index_error,
                ErrorCode insert_error, ErrorCode update_error, ErrorCode delete_error);

  // INSERT of an item's row; sync and size from `computed`, NULL without.
  bool InsertRow(CConnection& connection, CSRBase& database, const CItem& item, RowSource& source,
                 StoredSizes* computed) const;
  // UPDATE of the columns whose source attributes changed (NULL for the ones
  // removed); nothing when none did.
  bool UpdateChangedColumns(CConnection& connection, const CSRBase& database, const CItem& item,
                            RowSource& source) const;
  // DELETE of the rows of the items of this table's type the unit of work
  // deletes.
  bool DeleteRowsOfDeleted(CConnection& connection, const CTran& tran) const;
  // Every item of the store's list, from the stored data.
  virtual std::vector<uint32_t> AllItems(CConnection& connection,
                                         const CSRBase& database) const = 0;
  virtual bool CountsMatch(CConnection& connection, const CSRBase& database) const = 0;

  void AddPending(uint32_t uid);
  void ClearPending() { pending_.clear(); }

  const char* name_;
  std::span<const SummaryColumn> columns_;
  uint32_t item_type_;
  const char16_t* timer_label_;
  ErrorCode create_error_, index_error_, insert_error_, update_error_, delete_error_;
  std::string insert_sql_;
  uint32_t insert_hash_;
  std::vector<uint32_t> pending_;  // sorted
};

// note_attr: title, author, notebook, tags, dates, source, coordinates, the
// trash flag, and whether the note needs uploading and its size.
class CNoteAttr final : public CSummaryTable {
 public:
  CNoteAttr();
  // Rows of created and modified notes, notebook and tag renames reaching
  // their notes, deleted notes. Failures go to the thread's error code only.
  void BeforeCommit(CTran& tran);
  // sync and size of every pending note, from the data just saved.
  void InCommit(CConnection& connection, StoredSizes& sizes);

 private:
  std::vector<uint32_t> AllItems(CConnection& connection, const CSRBase& database) const override;
  bool CountsMatch(CConnection& connection, const CSRBase& database) const override;
};

// resource_attr: the note, media type, dimensions, source, time, place,
// camera, recognition type, file name, attachment flag and data size.
class CResourceAttr final : public CSummaryTable {
 public:
  CResourceAttr();
  void BeforeCommit(CTran& tran);
  void InCommit(CConnection& connection, StoredSizes& sizes);

 private:
  std::vector<uint32_t> AllItems(CConnection& connection, const CSRBase& database) const override;
  bool CountsMatch(CConnection& connection, const CSRBase& database) const override;
};

// The commit's summary-table work: the rows before anything is written (a
// failure never refuses the commit; the next open repairs the table) and the
// sync/size columns after the items are saved.
class CSummaryTablesStage final : public ICommitStage {
 public:
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
  bool InCommit(CTran& tran, uint32_t flags) override;

  const CNoteAttr& note_attr() const { return note_attr_; }
  const CResourceAttr& resource_attr() const { return resource_attr_; }

 private:
  CNoteAttr note_attr_;
  CResourceAttr resource_attr_;
};

// Validates (and rebuilds when needed) both tables when a store opens.
class CSummaryTablesOpenStage final : public IOpenStage {
 public:
  bool OpenTables(CSRBase& database, CConnection& connection) override;
};

// Note list orders.
enum class NoteOrder : uint32_t {
  Title = 0,
  Author = 1,
  Created = 2,
  Updated = 3,  // the creation date for a note never updated
  SourceUrl = 4,
  Notebook = 5,
  Tags = 6,
  Size = 7,
  Sync = 8,
};

// Sorts the uids by `order` through note_attr (text case-insensitively,
// NULLs first when ascending). Fewer than two uids stay as they are; an
// unknown order fails with INVALID_PARAM and leaves them untouched. A uid
// without a row drops out, so the list may come back shorter: the exported
// sort copies the result to the start of the caller's array and reports this
// new count. Takes the read lock.
bool SortNotes(CSRBase& database, std::vector<uint32_t>& uids, uint32_t order, bool descending);

}  // namespace scrivora
