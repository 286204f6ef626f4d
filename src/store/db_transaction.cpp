#include "store/db_transaction.h"

#include "store/db_exception.h"

namespace scrivora {

CDBTransaction::CDBTransaction(CConnection& connection, bool commit_at_end)
    : connection_(connection), commit_at_end_(commit_at_end) {
  if (connection_.InTransaction()) return;  // the work joins the outer transaction
  if (!connection_.Execute("BEGIN")) {
    failed_ = true;
    throw CDBException(CDBException::CantBeginTransaction,
                       "CDBTransaction::Begin: " + connection_.last_error());
  }
  began_ = true;
}

CDBTransaction::~CDBTransaction() {
  try {
    if (commit_at_end_) {
      Commit();
    } else {
      Rollback();
    }
  } catch (const CDBException& e) {
    e.Report();
  }
  // A COMMIT that failed can leave the transaction open; ending it here keeps
  // later work on this connection from joining a transaction nobody ends.
  if (began_ && failed_ && connection_.InTransaction()) connection_.Execute("ROLLBACK");
}

bool CDBTransaction::Commit() {
  if (!began_ || failed_) return false;
  if (!connection_.Execute("COMMIT")) {
    failed_ = true;
    throw CDBException(CDBException::CantCommitTransaction,
                       connection_.LastErrorOr("error unknown") + " (commit)");
  }
  began_ = false;
  return true;
}

bool CDBTransaction::Rollback() {
  if (!began_ || failed_) return false;
  began_ = false;
  if (!connection_.Execute("ROLLBACK")) {
    failed_ = true;
    throw CDBException(CDBException::CantRollbackTransaction,
                       connection_.LastErrorOr("error unknown") + " (rollback)");
  }
  return true;
}

}  // namespace scrivora
