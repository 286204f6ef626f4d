#pragma once

#include "store/connection.h"

namespace scrivora {

// A scoped SQL transaction on one connection. Only the outermost one on a
// connection issues BEGIN/COMMIT/ROLLBACK; nested scopes join it and are
// committed or rolled back with it. At scope end it commits when
// commit-at-end is set and rolls back otherwise (no-ops once committed or
// rolled back). One thread, like its connection.
class CDBTransaction {
 public:
  // Begins (unless a transaction is already open on the connection). Throws
  // CDBException CantBeginTransaction when BEGIN fails.
  explicit CDBTransaction(CConnection& connection, bool commit_at_end = false);
  ~CDBTransaction();
  CDBTransaction(const CDBTransaction&) = delete;
  CDBTransaction& operator=(const CDBTransaction&) = delete;

  // False when this scope did not begin the transaction (or it already
  // ended) or an earlier step failed. Throws CantCommitTransaction or
  // CantRollbackTransaction when the SQL fails.
  bool Commit();
  bool Rollback();

  // Whether this scope issued BEGIN and has not ended it: it is the outermost.
  bool began() const { return began_; }
  bool failed() const { return failed_; }
  void set_commit_at_end(bool value) { commit_at_end_ = value; }
  CConnection& connection() const { return connection_; }

 private:
  CConnection& connection_;
  bool began_ = false;
  bool failed_ = false;
  bool commit_at_end_;
};

}  // namespace scrivora
