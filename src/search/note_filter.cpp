#include "search/note_filter.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "runtime/error_code.h"
#include "search/full_text_index.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/rw_lock.h"

namespace scrivora {
namespace {

using UidSet = std::vector<uint32_t>;

void Normalize(UidSet& uids) {
  std::ranges::sort(uids);
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
}

UidSet Intersection(const UidSet& a, const UidSet& b) {
  UidSet out;
  std::ranges::set_intersection(a, b, std::back_inserter(out));
  return out;
}

UidSet Difference(const UidSet& a, const UidSet& b) {
  UidSet out;
  std::ranges::set_difference(a, b, std::back_inserter(out));
  return out;
}

UidSet Union(const UidSet& a, const UidSet& b) {
  UidSet out;
  std::ranges::set_union(a, b, std::back_inserter(out));
  return out;
}

}  // namespace

void CNoteFilter::SetQuery(std::u16string_view query, int reserved) {
  state_.Clear();
  ParseQuery(database_, query, reserved, state_);
}

std::vector<uint32_t> CNoteFilter::Search(const SearchPattern& item) {
  CFullTextIndex* index = FullTextIndexOf(database_);
  if (!index) throw std::logic_error("the store was composed without its full-text index");
  UidSet found;
  SetLastError(ErrorCode::NONE);
  if (!index->Search(FullTextMatchExpression(item.text, item.quoted, item.prefix), found) &&
      LastError() != ErrorCode::NONE) {
    // The index could not answer (an expression it cannot take, a failed
    // read): finding nothing would be a wrong result.
    throw CDBException(CDBException::None, "full-text search failed");
  }
  Normalize(found);
  return found;
}

std::vector<uint32_t> CNoteFilter::NotebookNotes() {
  ConnectionRef connection = database_.Connection();
  UidSet notes;
  item_store::ReadLinks(*connection, state_.notebook_uid, database_.aid(Wk::NOTEBOOK),
                        kNotebookNoteSide, notes);
  Normalize(notes);
  return notes;
}

std::vector<uint32_t> CNoteFilter::Filter(std::span<const uint32_t> candidates) {
  // One read lock and one SQL transaction for the run: no commit lands
  // between its steps, and the many small reads of the expressions share one
  // read of the file's state instead of locking the file each.
  ReadLockGuard guard(database_.lock());
  ConnectionRef connection = database_.Connection();
  CDBTransaction transaction(*connection, /*commit_at_end=*/true);
  UidSet c;
  if (state_.notebook_given) {
    // A name that found no notebook gives no candidates.
    if (state_.notebook_uid != 0) c = NotebookNotes();
  } else {
    c.assign(candidates.begin(), candidates.end());
    Normalize(c);
  }
  UidSet r;
  for (const SearchPattern& item : state_.items) {
    // Nothing left to narrow or to move: the later items change nothing.
    if (c.empty()) break;
    const UidSet found = Search(item);
    const UidSet matched = item.negated ? Difference(c, found) : Intersection(c, found);
    if (!state_.any_mode) {
      c = matched;
    } else {
      c = Difference(c, matched);
      r = Union(r, matched);
    }
  }
  UidSet tested;
  for (uint32_t note : c) {
    bool take = !state_.any_mode;
    for (const auto& expression : state_.expressions) {
      if (expression->Match(note) == state_.any_mode) {
        take = state_.any_mode;
        break;
      }
    }
    if (take) tested.push_back(note);
  }
  return state_.any_mode ? Union(r, tested) : tested;
}

}  // namespace scrivora
