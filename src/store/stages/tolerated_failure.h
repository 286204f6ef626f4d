#pragma once

#include <string>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/connection.h"
#include "store/tran.h"

namespace scrivora {

// Some writes may fail without failing the commit (a summary-table row, a
// move of resource bytes). But on some errors (disk full, I/O error, out of
// memory, busy) SQLite rolls the whole transaction back itself, and the
// items saved after it would each become durable on their own. After such a
// step the commit goes on only while its transaction is still open; otherwise
// it is refused with TRAN_COMMIT_CANCELLED and a text naming the step.
inline bool TransactionStillOpen(CTran& tran, const CConnection& connection, const char* step) {
  if (connection.InTransaction()) return true;
  tran.set_error_text(Utf8ToUtf16(std::string("SQL transaction rolled back by the database in ") +
                                  step + ": " + connection.LastErrorOr(LastErrorName())));
  return Fail(ErrorCode::TRAN_COMMIT_CANCELLED);
}

}  // namespace scrivora
