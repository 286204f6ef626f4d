#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "store/db_transaction.h"
#include "store/item_tables.h"
#include "store/srbase.h"
#include "store/store_root.h"
#include "support/temp_folder.h"

namespace scrivora::test {

// How a test's database object is made ready: the store's own stages, or
// every layer's (search/database_root.h's ComposeDatabase, for tests that
// link the search library and want the full-text index).
using ComposeFunction = void (*)(CSRBase& database);
inline void ComposeStoreOnly(CSRBase& database) {
  ComposeStore(database);
}

// A store file in a fresh temporary folder with the item tables created,
// and a database object pointed at it, made ready by `compose` (the store's
// composition root unless told otherwise). The folder goes away with the
// object. The creating thread's connection is released at the end; other
// threads release their own.
class TempStore {
 public:
  explicit TempStore(bool create_tables = true, ComposeFunction compose = ComposeStoreOnly)
      : folder_("scrivora-store"), path_(folder_ / "store.db") {
    std::ofstream(path_).close();  // an empty file is a valid new store
    compose(db_);
    db_.SetPath(Utf8ToUtf16(path_));
    if (create_tables) CreateTables();
  }
  ~TempStore() { db_.CloseThreadConnection(); }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  CSRBase& db() { return db_; }
  const std::string& path() const { return path_; }
  // The calling thread's connection (kept alive by the pool).
  CConnection& connection() { return *db_.Connection(); }

  // Creates or validates the item tables the way opening a store does.
  bool CreateTables() {
    CDBTransaction transaction(connection());
    if (!CreateOrValidateItemTables(connection())) return false;
    transaction.Commit();
    return true;
  }

 private:
  TempFolder folder_;  // removed after the connection is released
  std::string path_;
  CSRBase db_;
};

// Records the text of every statement a connection starts while it lives.
class StatementTrace {
 public:
  explicit StatementTrace(CConnection& connection) : db_(connection.handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTrace::OnTrace, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }
  void clear() { statements_.clear(); }

 private:
  static int OnTrace(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<StatementTrace*>(self)->statements_.emplace_back(sql ? sql : "");
    return 0;
  }

  sqlite3* db_;
  std::vector<std::string> statements_;
};

}  // namespace scrivora::test
