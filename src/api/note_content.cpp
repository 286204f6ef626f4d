// The derived attributes of a note's content.
#include "store/note_content.h"
#include "api/callbacks.h"
#include "api/frame.h"
#include "runtime/error_code.h"
#include "scrivora/scrivora.h"
#include "store/srbase.h"
#include "store/tran.h"

namespace api = scrivora::api;

SR_API SR_BOOL SR_CALL CSRBaseUpdateNoteContentAttributes(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t note, int* flag) {
  return api::Frame(flag, [&]() -> SR_BOOL {
    scrivora::CSRBase* db = api::FromHandle(database);
    scrivora::CTran* unit = api::FromHandle(tran);
    // The unit of work must be one of this database's.
    if (!db || !unit || !unit->attached() || &unit->database() != db) {
      return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
    }
    return scrivora::UpdateNoteContentAttributes(*unit, note);
  });
}
