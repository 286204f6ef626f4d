// The AutoTran family (units of work) and the database object's creation.
// None takes an error flag; an exception only gives the zero result.
#include <algorithm>
#include <climits>
#include <string>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/handle.h"
#include "api/marshal.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"
#include "search/database_root.h"
#include "store/srbase.h"
#include "store/tran.h"

namespace {

namespace api = scrivora::api;
using scrivora::CTran;

// "Transaction commit failed: <name>[, error: "<text>"]"
std::u16string CommitFailureText(const CTran& tran) {
  std::u16string text = u"Transaction commit failed: ";
  text += scrivora::Utf8ToUtf16(scrivora::LastErrorName());
  if (!tran.error_text().empty()) text += u", error: \"" + tran.error_text() + u"\"";
  return text;
}

}  // namespace

// If composing the new database throws, its handle is released before the exception is rethrown,
// so a failed creation leaves no half-built object and the caller gets the zero result.
SR_API SR_DATABASE* SR_CALL CSRBaseCreateInstance(void) {
  return api::Guarded([] {
    scrivora::CSRBase* db = api::NewHandle<scrivora::CSRBase>();
    try {
      scrivora::ComposeDatabase(*db);
    } catch (...) {
      api::ReleaseHandle(db);
      throw;
    }
    return api::ToHandle(db);
  });
}

SR_API SR_TRAN* SR_CALL AutoTranCreateInstance(SR_DATABASE* database) {
  scrivora::CSRBase* db = api::FromHandle(database);
  // A null database handle returns null at once, before any transaction object is allocated.
  if (!db) return nullptr;
  return api::Guarded([&] { return api::ToHandle(api::NewHandle<CTran>(*db)); });
}

SR_API SR_BOOL SR_CALL AutoTranCommit(SR_TRAN* handle, SR_ERROR_RECORD* result) {
  CTran* tran = api::FromHandle(handle);
  if (!tran) return 0;
  // The code is cleared before committing, so success leaves 0 and only the failure branch sets a
  // code. A null transaction returns before this, leaving the record untouched.
  if (result) result->code = 0;
  return api::Guarded([&]() -> SR_BOOL {
    if (tran->Commit(0)) return 1;
    if (result) {
      result->code = SR_TRAN_COMMIT_FAILED;
      result->text = api::NewBstr(CommitFailureText(*tran));
    }
    return 0;
  });
}

SR_API void SR_CALL AutoTranFail(SR_TRAN* handle) {
  if (CTran* tran = api::FromHandle(handle)) api::Guarded([&] { tran->Abandon(); });
}

SR_API void SR_CALL AutoTranReset(SR_TRAN* handle) {
  if (CTran* tran = api::FromHandle(handle)) api::Guarded([&] { tran->Reset(); });
}

SR_API int32_t SR_CALL AutoTranSize(SR_TRAN* handle) {
  CTran* tran = api::FromHandle(handle);
  if (!tran) return 0;
  // The size is clamped before the cast so it cannot wrap to a negative value; a size of
  // 3000000000 reports 2147483647.
  return api::Guarded(
      [&] { return static_cast<int32_t>(std::min<size_t>(tran->Size(), INT32_MAX)); });
}

SR_API SR_BOOL SR_CALL AutoTranGetTranNotes(SR_TRAN* handle, uint32_t** uids, uint32_t* count) {
  // Both outputs are cleared first, so every early return, including a null handle or a missing
  // pointer, leaves them as null and 0.
  if (uids) *uids = nullptr;
  if (count) *count = 0;
  CTran* tran = api::FromHandle(handle);
  if (!tran || !uids || !count) return 0;
  return api::Guarded([&]() -> SR_BOOL {
    *uids = api::NewTaskArray(tran->TranNotes(), count);
    // NewTaskArray fills count; a null array makes the call report failure.
    return *uids != nullptr;
  });
}
