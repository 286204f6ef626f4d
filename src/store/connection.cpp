/*
 * Runs SQLite through per-thread connections that cache their prepared statements. CConnection
 * owns one sqlite3 handle and a multimap of statement entries keyed by StatementHash. Statement
 * leases a free entry or prepares a new one, and CStatement::Release resets it and returns it to
 * the cache. CConnectionPool opens one connection per thread from its path, with a thread-local
 * slot as a lock-free shortcut. Every lease must be released before its connection is destroyed,
 * since the destructor finalizes all cached statements.
 */
#include "store/connection.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/sql_functions.h"

namespace scrivora {

uint32_t StatementHash(std::string_view utf8) {
  uint32_t hash = kFnvBasis;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    char32_t unit = *p;
    // A byte that decodes as UTF-8 is replaced by its code point, with p left past the sequence;
    // ASCII and undecodable bytes count as themselves. Only the low byte of each unit is mixed, so
    // within the BMP both overloads agree: "é" is C3 A9 here and 0x00E9 below, and both mix 0xE9.
    if (unit < 0x80 || !DecodeUtf8Sequence(p, end, unit)) {
      ++p;
    }
    hash = hash * kFnvPrime ^ (unit & 0xFF);
  }
  return hash;
}

uint32_t StatementHash(std::u16string_view text) {
  uint32_t hash = kFnvBasis;
  for (char16_t unit : text) hash = hash * kFnvPrime ^ (unit & 0xFF);
  return hash;
}

// --- CStatement ---

CStatement& CStatement::operator=(CStatement&& other) noexcept {
  if (this != &other) {
    Release();
    connection_ = std::exchange(other.connection_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void CStatement::Release() {
  if (connection_) connection_->Release(entry_, stmt_);
  connection_ = nullptr;
  entry_ = nullptr;
  stmt_ = nullptr;
}

bool CStatement::BindBlob(int index, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Ok(sqlite3_bind_zeroblob(stmt_, index, 0));
  // SQLITE_STATIC means SQLite does not copy, so the bytes must stay alive until the statement is
  // released, whose clear_bindings drops them.
  return Ok(
      sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC));
}

bool CStatement::BindText(int index, std::string_view utf8) {
  return Ok(sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()),
                              SQLITE_TRANSIENT));
}

bool CStatement::BindGuid(int index, const Guid& guid) {
  // A GUID for which IsZero holds binds NULL; raw is a local array, so SQLite must copy it.
  if (guid.IsZero()) return BindNull(index);
  uint8_t raw[16];
  guid.ToBytes(raw);
  return Ok(sqlite3_bind_blob(stmt_, index, raw, sizeof raw, SQLITE_TRANSIENT));
}

std::span<const uint8_t> CStatement::ColumnBlob(int column) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // The span is only valid until the statement steps, resets or converts this column.
  if (!p || n <= 0) return {};
  return {p, static_cast<size_t>(n)};
}

Guid CStatement::ColumnGuid(int column) const {
  const std::span<const uint8_t> raw = ColumnBlob(column);
  return raw.size() == 16 ? Guid::FromBytes(raw.data()) : Guid{};
}

// --- CConnection ---

std::shared_ptr<CConnection> CConnection::Open(const std::string& path_utf8, std::string& error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path_utf8.c_str(), &db);
  if (rc == SQLITE_OK) rc = RegisterSqlFunctions(db, nullptr);
  // Lock waits of up to kBusyTimeoutMs replace an immediate SQLITE_BUSY.
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) {
    // sqlite3_open can hand back a handle even on failure, so the message comes from it and it is
    // closed; sqlite3_close(nullptr) does nothing.
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_shared<CConnection>(Key{}, db);
}

CConnection::~CConnection() {
  // Cached statements are finalized first because sqlite3_close refuses a handle with unfinalized
  // statements.
  for (auto& [hash, entry] : cache_) sqlite3_finalize(entry->stmt);
  cache_.clear();
  sqlite3_close(db_);
}

CStatement CConnection::Statement(const SqlText& sql) {
  auto [it, end] = cache_.equal_range(sql.hash);
  // Entries in use are skipped, so asking for the same SQL while a lease is held prepares a second
  // statement under the same hash.
  for (; it != end; ++it) {
    CStatement::Entry& entry = *it->second;
    // The text is compared too: a hash collision must never hand out
    // another statement.
    if (!entry.in_use && entry.text == sql.text) {
      entry.in_use = true;
      ++entry.uses;
      return CStatement(this, &entry, entry.stmt);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_, sql.text.data(), static_cast<int>(sql.text.size()), &stmt, nullptr);
  // SQLite reports OK with a null statement for text holding no SQL, such as a lone comment.
  if (rc != SQLITE_OK || !stmt) {
    const char* message = rc != SQLITE_OK ? sqlite3_errmsg(db_) : "unknown";
    last_error_ = message;
    sqlite3_finalize(stmt);
    throw CDBException(CDBException::CantGetStatement,
                       "\"" + std::string(sql.text) + "\", error: " + message);
  }
  auto entry = std::make_unique<CStatement::Entry>();
  entry->text.assign(sql.text);
  entry->stmt = stmt;
  entry->in_use = true;
  entry->uses = 1;
  CStatement::Entry* raw = entry.get();
  cache_.emplace(sql.hash, std::move(entry));
  return CStatement(this, raw, stmt);
}

void CConnection::Release(CStatement::Entry* entry, sqlite3_stmt* stmt) {
  // sqlite3_reset reports the error of the last step, kept here; clearing bindings sends the next
  // lease out with every parameter NULL.
  if (sqlite3_reset(stmt) != SQLITE_OK) last_error_ = sqlite3_errmsg(db_);
  sqlite3_clear_bindings(stmt);
  entry->in_use = false;
}

bool CConnection::Execute(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  last_error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool CConnection::ExecuteFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* sql = sqlite3_vmprintf(format, args);
  va_end(args);
  if (!sql) {
    last_error_ = "out of memory";
    return false;
  }
  const bool ok = Execute(sql);
  sqlite3_free(sql);
  return ok;
}

std::string CConnection::LastErrorOr(const char* fallback) const {
  return last_error_.empty() ? std::string(fallback) : last_error_;
}

// --- CConnectionPool ---

namespace {

// Starts at 1 so the zero serial of a fresh ThreadSlot matches no pool.
std::atomic<uint64_t> g_next_pool_serial{1};

// The calling thread's most recently used connection and the pool it came
// from. Serials are never reused, so a slot of a destroyed pool never matches.
struct ThreadSlot {
  uint64_t serial = 0;
  CConnection* connection = nullptr;
};
thread_local ThreadSlot t_slot;

}  // namespace

CConnectionPool::CConnectionPool() : serial_(g_next_pool_serial.fetch_add(1)) {}

CConnectionPool::~CConnectionPool() {
  if (t_slot.serial == serial_) t_slot = {};
}

bool CConnectionPool::SetPath(std::u16string path) {
  std::lock_guard lock(mutex_);
  if (!connections_.empty()) return false;
  path_ = std::move(path);
  return true;
}

std::u16string CConnectionPool::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

ConnectionRef CConnectionPool::Get() {
  // No lock is taken here: the slot only ever points at the calling thread's own entry and is
  // cleared when that entry is released.
  if (t_slot.serial == serial_) return t_slot.connection->shared_from_this();
  return GetSlow();
}

ConnectionRef CConnectionPool::GetSlow() {
  std::lock_guard lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  // Connections are keyed by thread id and opened on a thread's first request; an empty path
  // throws CantGetConnection.
  auto it = connections_.find(self);
  if (it == connections_.end()) {
    std::string error;
    ConnectionRef connection;
    const std::string path = Utf16ToUtf8(path_);
    if (path.empty()) {
      error = "no database path";
    } else {
      connection = CConnection::Open(path, error);
    }
    if (!connection) {
      last_error_ = error;
      throw CDBException(CDBException::CantGetConnection,
                         "\"" + path + "\", error: " + (error.empty() ? "unknown" : error));
    }
    it = connections_.emplace(self, std::move(connection)).first;
  }
  t_slot = {serial_, it->second.get()};
  return it->second;
}

bool CConnectionPool::ReleaseThreadConnection() {
  ConnectionRef released;  // closed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(std::this_thread::get_id());
    if (it == connections_.end()) return false;
    released = std::move(it->second);
    connections_.erase(it);
  }
  // Cleared before released goes out of scope, so Get never hands out the connection being closed.
  if (t_slot.serial == serial_) t_slot = {};
  return true;
}

bool CConnectionPool::HasThreadConnection() const {
  std::lock_guard lock(mutex_);
  return connections_.count(std::this_thread::get_id()) != 0;
}

size_t CConnectionPool::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::string CConnectionPool::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace scrivora
