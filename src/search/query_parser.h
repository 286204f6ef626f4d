#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/expressions.h"
#include "search/search_pattern.h"
#include "store/srbase.h"

// The query language: a one-line query is cut into full-text items (plain
// words, which are prefixes, and quoted phrases) and qualifiers; the
// qualifiers become a notebook restriction, the mode, or expressions.
namespace scrivora {

// What a query asks for. Not thread-safe; owned by one note filter.
struct QueryState {
  // Whether notebook: was read; its notes are then the candidates, none
  // when the name (as written, possibly empty) named no notebook (uid 0).
  bool notebook_given = false;
  std::u16string notebook_name;
  uint32_t notebook_uid = 0;
  bool any_mode = false;  // one item is enough (else every item must hold)
  std::vector<SearchPattern> items;
  std::vector<std::unique_ptr<CExpression>> expressions;

  void Clear();
};

// Parses the query into `state` (which the caller cleared). Throws
// CSearchQueryException at the first fault; what was read before it stays
// in the state, an expression whose value failed to read included (with the
// part of its value read before the fault).
// Notebook names and GUIDs are looked up in the database on the calling
// thread's connection. `reserved` is handed to every expression's Parse.
void ParseQuery(CSRBase& database, std::u16string_view query, int reserved, QueryState& state);

// The kind of a qualifier name (compared ignoring case), 0 when unknown.
uint32_t QualifierKind(std::u16string_view name);

}  // namespace scrivora
