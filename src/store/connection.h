#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "runtime/guid.h"

namespace scrivora {

// The statement cache's key: FNV-1 (basis 0x811C9DC5, prime 16777619; multiply,
// then XOR) over the low byte of each UTF-16 unit of the text. For UTF-8 input
// the units are decoded first, so both forms of a text hash alike.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
uint32_t StatementHash(std::string_view utf8);
uint32_t StatementHash(std::u16string_view text);

// A statement text with its hash. Literals are hashed at compile time (they
// must be ASCII); other texts go through StatementHash.
struct SqlText {
  consteval SqlText(const char* literal) : text(literal), hash(kFnvBasis) {  // NOLINT
    for (const char* p = literal; *p; ++p) {
      if (static_cast<unsigned char>(*p) >= 0x80) throw "statement literals are ASCII";
      hash = hash * kFnvPrime ^ static_cast<unsigned char>(*p);
    }
  }
  SqlText(std::string_view dynamic_text, uint32_t text_hash)
      : text(dynamic_text), hash(text_hash) {}
  static SqlText Of(std::string_view dynamic_text) {
    return {dynamic_text, StatementHash(dynamic_text)};
  }

  std::string_view text;
  uint32_t hash;
};

class CConnection;

// A prepared statement kept in a connection's cache.
struct CachedStatement {
  std::string text;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  uint64_t uses = 0;
};

// A prepared statement borrowed from its connection's cache. Move-only; at
// scope exit it is reset, its bindings cleared and it goes back to the cache
// (a failed step's message becomes the connection's last error text). It
// must not outlive the connection reference it came from. One thread only.
class CStatement {
 public:
  CStatement() = default;
  CStatement(CStatement&& other) noexcept { *this = std::move(other); }
  CStatement& operator=(CStatement&& other) noexcept;
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;
  ~CStatement() { Release(); }

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  // Binding (1-based); true on success. Unsigned 32-bit values are bound as
  // 64-bit integers so they never turn negative. An empty byte range binds
  // an empty BLOB, never NULL; the zero GUID binds NULL.
  bool BindUInt(int index, uint32_t value) { return Ok(sqlite3_bind_int64(stmt_, index, value)); }
  bool BindInt64(int index, int64_t value) { return Ok(sqlite3_bind_int64(stmt_, index, value)); }
  bool BindDouble(int index, double value) { return Ok(sqlite3_bind_double(stmt_, index, value)); }
  bool BindNull(int index) { return Ok(sqlite3_bind_null(stmt_, index)); }
  bool BindBlob(int index, std::span<const uint8_t> bytes);
  bool BindText(int index, std::string_view utf8);
  bool BindGuid(int index, const Guid& guid);

  // sqlite3_step: SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  bool StepDone() { return Step() == SQLITE_DONE; }

  // Column readers of the current row (0-based).
  uint32_t ColumnUInt(int column) const {
    return static_cast<uint32_t>(sqlite3_column_int64(stmt_, column));
  }
  int64_t ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::span<const uint8_t> ColumnBlob(int column) const;
  // A stored value that is not 16 bytes long reads as the zero GUID.
  Guid ColumnGuid(int column) const;
  bool ColumnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  friend class CConnection;
  using Entry = CachedStatement;
  CStatement(CConnection* connection, Entry* entry, sqlite3_stmt* stmt)
      : connection_(connection), entry_(entry), stmt_(stmt) {}
  static bool Ok(int rc) { return rc == SQLITE_OK; }
  void Release();

  CConnection* connection_ = nullptr;
  Entry* entry_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One thread's SQLite connection to a store file, with its statement cache and
// last error text. Opened with the collation, the SQL functions and a busy
// timeout of 180 s. Used only by the thread it belongs to; shared ownership
// keeps it alive while an operation still holds it after its release.
class CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  static constexpr int kBusyTimeoutMs = 180000;

  // Opens and sets up a connection; null with SQLite's message in `error`.
  static std::shared_ptr<CConnection> Open(const std::string& path_utf8, std::string& error);
  // Only Open makes connections (the key is private).
  struct Key {
   private:
    friend class CConnection;
    Key() = default;
  };
  CConnection(Key, sqlite3* db) : db_(db) {}
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // A cached statement for the text that is not in use, or a newly prepared
  // one (so re-entrant use of one text gets a second copy). Throws
  // CDBException CantGetStatement.
  CStatement Statement(const SqlText& sql);

  // Runs a text with sqlite3_exec; on failure keeps SQLite's message as the
  // last error text and returns false.
  bool Execute(const char* sql);
  bool ExecuteFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Whether a transaction is open on this connection.
  bool InTransaction() const { return !sqlite3_get_autocommit(db_); }

  const std::string& last_error() const { return last_error_; }
  void set_last_error(std::string text) { last_error_ = std::move(text); }
  // The last error text, or `fallback` when there is none.
  std::string LastErrorOr(const char* fallback) const;

  size_t CachedStatementCount() const { return cache_.size(); }

 private:
  friend class CStatement;
  void Release(CStatement::Entry* entry, sqlite3_stmt* stmt);

  sqlite3* db_;
  std::string last_error_;
  std::unordered_multimap<uint32_t, std::unique_ptr<CStatement::Entry>> cache_;
};

using ConnectionRef = std::shared_ptr<CConnection>;

// The connections of one database object, one per thread, with a
// thread-local slot caching the calling thread's. A connection leaves the
// pool only through its own thread (or with the pool), so a thread's cached
// slot never points at a connection another thread closed. Thread-safe.
class CConnectionPool {
 public:
  CConnectionPool();
  ~CConnectionPool();
  CConnectionPool(const CConnectionPool&) = delete;
  CConnectionPool& operator=(const CConnectionPool&) = delete;

  // The store file; it can change only while no connection is held.
  bool SetPath(std::u16string path);
  std::u16string path() const;

  // The calling thread's connection, opened on first use. Throws
  // CDBException CantGetConnection with the path and the pool's last error.
  ConnectionRef Get();
  // Drops the calling thread's connection; false when it had none.
  bool ReleaseThreadConnection();
  // Whether the calling thread has a connection in this pool.
  bool HasThreadConnection() const;
  size_t ConnectionCount() const;
  std::string last_error() const;

 private:
  ConnectionRef GetSlow();

  const uint64_t serial_;  // tells pools apart in the thread-local slot
  mutable std::mutex mutex_;
  std::unordered_map<std::thread::id, ConnectionRef> connections_;
  std::u16string path_;
  std::string last_error_;
};

}  // namespace scrivora
