#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/srbase.h"
#include "support/temp_store.h"

namespace scrivora::test {

// Runs one query on a separate SQLite connection (as the command-line tool
// would) and returns the rows, each column as text joined by '|'.
inline std::vector<std::string> QueryFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) row += '|';
          const auto* text = sqlite3_column_text(st, i);
          row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Every item and attribute row of a store file, for before/after comparisons.
inline std::vector<std::string> DumpStore(const std::string& path) {
  std::vector<std::string> rows =
      QueryFile(path, "SELECT uid, hex(guid), type FROM items ORDER BY uid");
  for (auto& row :
       QueryFile(path, "SELECT uid, aid, afl, csn, hex(data) FROM attrs ORDER BY uid, aid, afl")) {
    rows.push_back(row);
  }
  return rows;
}

// A temporary store file with a database object opened on it, and a private
// settings folder for the secrets key.
class OpenStore {
 public:
  OpenStore() : store_(/*create_tables=*/false) {
    const std::string config =
        (std::filesystem::path(store_.path()).parent_path() / "config").string();
    setenv("SCRIVORA_CONFIG_DIR", config.c_str(), 1);
    opened_ = store_.db().Open(Utf8ToUtf16(store_.path()));
  }
  ~OpenStore() { store_.db().Close(); }

  CSRBase& db() { return store_.db(); }
  const std::string& path() const { return store_.path(); }
  bool opened() const { return opened_; }

 private:
  TempStore store_;
  bool opened_ = false;
};

}  // namespace scrivora::test
