#pragma once

// What the benchmarks share for their files: timing, paths in the temporary
// folder, and a database opened on a new file. Not thread-safe.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "runtime/text.h"
#include "store/srbase.h"
#include "store/store_root.h"

namespace scrivora::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// The store's own composition, as a plain function for OpenedDatabase.
inline void ComposeStoreOnly(CSRBase& db) {
  ComposeStore(db);
}

// A database object opened on a new file at `path`, made ready by `compose`
// (search/database_root.h's ComposeDatabase for every layer, the full-text
// index included). Aborts when the file cannot be opened; closed and the
// file removed with the object.
struct OpenedDatabase {
  OpenedDatabase(std::string file, void (*compose)(CSRBase&)) : path(std::move(file)) {
    std::filesystem::remove(path);
    std::ofstream(path).close();
    compose(db);
    if (!db.Open(Utf8ToUtf16(path))) std::abort();
  }
  ~OpenedDatabase() {
    db.Close();
    db.CloseThreadConnection();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  OpenedDatabase(const OpenedDatabase&) = delete;
  OpenedDatabase& operator=(const OpenedDatabase&) = delete;

  std::string path;
  CSRBase db;
};

}  // namespace scrivora::bench
