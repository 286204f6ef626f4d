#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "search/query_parser.h"
#include "store/srbase.h"

// The note filter: holds one parsed query and picks, from lists of
// candidate notes, the ones that satisfy it. Not thread-safe: one filter is
// used by one thread at a time; it reads the store on the calling thread's
// connection and caches nothing between runs.
namespace scrivora {

class CNoteFilter {
 public:
  // `database` is not owned and must outlive the filter.
  explicit CNoteFilter(CSRBase& database) : database_(database) {}
  CNoteFilter(const CNoteFilter&) = delete;
  CNoteFilter& operator=(const CNoteFilter&) = delete;

  // Clears the query state, then parses `query` into it. Throws
  // CSearchQueryException for a malformed query; the state then holds what
  // was read before the fault, and the filter stays usable.
  void SetQuery(std::u16string_view query, int reserved = 0);

  // The candidates (in any order, duplicates allowed; ignored when the query
  // names a notebook, whose notes are the candidates then, none when the
  // name found no notebook) that satisfy the
  // query, ascending and unique. Full-text items narrow the candidates as
  // set operations first; the expressions are then tested note by note. All
  // mode: every item must hold; any mode: one is enough. A failed index
  // search or store read throws (CDBException).
  std::vector<uint32_t> Filter(std::span<const uint32_t> candidates);

  const QueryState& state() const { return state_; }

 private:
  // The index's uids for one full-text item, ascending and unique.
  std::vector<uint32_t> Search(const SearchPattern& item);
  std::vector<uint32_t> NotebookNotes();

  CSRBase& database_;
  QueryState state_;
};

}  // namespace scrivora
