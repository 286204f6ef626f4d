// Note merge: several notes into one new note, in the caller's unit of work.
#include "api/callbacks.h"
#include "api/frame.h"
#include "interchange/note_merge.h"
#include "runtime/error_code.h"
#include "scrivora/scrivora.h"
#include "store/srbase.h"
#include "store/tran.h"

namespace api = scrivora::api;

SR_API uint32_t SR_CALL MergeNotes(SR_DATABASE* database, SR_TRAN* tran, const uint32_t* notes,
                                   uint32_t count, SR_BOOL deleteSources, int* error) {
  return api::Frame(error, [&]() -> uint32_t {
    scrivora::CSRBase* db = api::FromHandle(database);
    scrivora::CTran* unit = api::FromHandle(tran);
    // The unit of work must be one of this database's.
    if (!db || !unit || !unit->attached() || &unit->database() != db || (!notes && count)) {
      scrivora::SetLastError(scrivora::ErrorCode::INVALID_PARAM);
      return 0;
    }
    return scrivora::MergeNotes(*unit, std::span(notes, count), deleteSources != 0);
  });
}
