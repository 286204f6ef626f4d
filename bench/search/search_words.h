#pragma once

// What the search benchmarks share: the words their texts are made of, and
// the bare FTS3 query the index's own search is measured against.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace scrivora::bench {

inline const char* const kWords[] = {"word",   "world",   "wonder", "travel", "garden", "recipe",
                                     "budget", "meeting", "report", "window", "orange", "planet",
                                     "river",  "market",  "silver", "thunder"};

// The index's SELECT of the uids whose text matches an expression, prepared
// once on a connection of its own to the database file.
class BareFtsQuery {
 public:
  explicit BareFtsQuery(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
    sqlite3_prepare_v2(db_,
                       "SELECT DISTINCT uid FROM fts, fts_aux WHERE fts.rowid = fts_aux.rowid "
                       "AND text MATCH ?",
                       -1, &st_, nullptr);
  }
  ~BareFtsQuery() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }
  BareFtsQuery(const BareFtsQuery&) = delete;
  BareFtsQuery& operator=(const BareFtsQuery&) = delete;

  // How many uids match (the expression bound as the index binds it).
  size_t Run(const std::string& expression) {
    std::vector<uint32_t> uids;
    sqlite3_bind_blob(st_, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_STATIC);
    while (sqlite3_step(st_) == SQLITE_ROW) {
      uids.push_back(static_cast<uint32_t>(sqlite3_column_int64(st_, 0)));
    }
    sqlite3_reset(st_);
    return uids.size();
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace scrivora::bench
