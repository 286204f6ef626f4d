#pragma once

#include <string>

#include "store/connection.h"
#include "store/rw_lock.h"

namespace scrivora {

// The database object: one store file with its per-thread connections and
// its reader/writer lock. Opening, closing, units of work, callbacks and the
// well-known items join it in their own files. Thread-safe: every thread
// works on its own connection; item work takes the read lock, commits and
// open/close the write lock.
class CSRBase {
 public:
  CSRBase() = default;
  CSRBase(const CSRBase&) = delete;
  CSRBase& operator=(const CSRBase&) = delete;

  // The store file; changes only while no thread holds a connection.
  bool SetPath(std::u16string path) { return pool_.SetPath(std::move(path)); }
  std::u16string path() const { return pool_.path(); }

  CConnectionPool& pool() { return pool_; }
  CReadWriteLock& lock() { return lock_; }

  // The calling thread's connection (opened on first use). Throws
  // CDBException CantGetConnection.
  ConnectionRef Connection() { return pool_.Get(); }

  // Releases the calling thread's connection; false when it had none.
  bool CloseThreadConnection() { return pool_.ReleaseThreadConnection(); }

  // Runs SQL text on the calling thread's connection; on failure returns
  // false with SQLite's message in `error`.
  bool ExecSQL(const std::string& sql, std::string& error);

 private:
  CReadWriteLock lock_;
  CConnectionPool pool_;
};

}  // namespace scrivora
