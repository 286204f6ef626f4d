// The note filter: a query set once, applied to lists of candidate notes.
#include "search/note_filter.h"

#include <span>
#include <stdexcept>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/handle.h"
#include "api/marshal.h"
#include "scrivora/scrivora.h"
#include "search/query_reader.h"

namespace api = scrivora::api;

// The handle type given to callers owns one CNoteFilter built on the database passed to
// NoteFilterCreateInstance, and NoteFilterDeleteInstance frees it.
struct SR_NOTE_FILTER {
  explicit SR_NOTE_FILTER(scrivora::CSRBase& database) : filter(database) {}
  scrivora::CNoteFilter filter;
};

namespace {

scrivora::CNoteFilter& FilterOf(SR_NOTE_FILTER* filter) {
  // A null handle becomes std::invalid_argument inside the frame rather than a null dereference.
  if (!filter) throw std::invalid_argument("null note filter");
  return filter->filter;
}

}  // namespace

SR_API SR_NOTE_FILTER* SR_CALL NoteFilterCreateInstance(SR_DATABASE* database) {
  return api::Guarded([&]() -> SR_NOTE_FILTER* {
    scrivora::CSRBase* db = api::FromHandle(database);
    return db ? api::NewHandle<SR_NOTE_FILTER>(*db) : nullptr;
  });
}

SR_API void SR_CALL NoteFilterDeleteInstance(SR_NOTE_FILTER* filter) {
  api::ReleaseHandle(filter);
}

SR_API SR_BOOL SR_CALL NoteFilterSetQuery(SR_NOTE_FILTER* filter, const SR_WCHAR* query,
                                          int32_t reserved, SR_ERROR_RECORD* error) {
  // With a null error record, no flag and no text are reported.
  int* flag = error ? &error->code : nullptr;
  return api::Frame(flag, [&]() -> SR_BOOL {
    if (!query) throw std::invalid_argument("null query");
    try {
      FilterOf(filter).SetQuery(query, reserved);
    } catch (const scrivora::CSearchQueryException& e) {
      if (error) {
        error->code = api::kFailureFlag;
        api::SetBstr(&error->text, e.position());
      }
      return 0;
    }
    return 1;
  });
}

SR_API SR_BOOL SR_CALL NoteFilterFilterNotes(SR_NOTE_FILTER* filter, const uint32_t* uids,
                                             uint32_t count, uint32_t** result,
                                             uint32_t* resultCount, int* error) {
  return api::Frame(error, [&]() -> SR_BOOL {
    if (!result || !resultCount || (!uids && count != 0)) {
      throw std::invalid_argument("null argument");
    }
    *result = nullptr;
    *resultCount = 0;
    const std::vector<uint32_t> found =
        FilterOf(filter).Filter(std::span<const uint32_t>(uids, uids ? count : 0));
    *result = api::NewTaskArray(found, resultCount);
    // NewTaskArray gives null both for no values and when memory runs out, so null counts as a
    // failure only for a non-empty result.
    if (!found.empty() && !*result) throw std::bad_alloc();
    return 1;
  });
}
