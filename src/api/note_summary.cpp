// The content summary of a stored note.
#include <string>

#include "api/callbacks.h"
#include "api/frame.h"
#include "content/srml_document.h"
#include "runtime/error_code.h"
#include "scrivora/scrivora.h"
#include "store/notes.h"
#include "store/srbase.h"
#include "store/tran.h"

namespace api = scrivora::api;

SR_API uint32_t SR_CALL GetNoteSummary(SR_DATABASE* database, uint32_t note) {
  return api::Guarded([&]() -> uint32_t {
    scrivora::CSRBase* db = api::FromHandle(database);
    if (!db) return 0;
    // A closed store is not read (reading would leave a connection behind).
    if (!db->IsOpen()) {
      scrivora::SetLastError(scrivora::ErrorCode::BASE_NOT_OPEN);
      return 0;
    }
    // Read through a unit of work that is dropped again.
    scrivora::CTran tran(*db);
    const scrivora::CItem* item = tran.GetItem(note);
    std::string content;
    if (!item || !scrivora::GetNoteContent(tran, *item, content)) return 0;
    return scrivora::ScanNoteSummary(content);
  });
}
