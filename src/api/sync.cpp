// The sync family: the sync service object and the sync engine. Every export
// that can fail sets the caller's flag to 2 when an exception stopped it;
// SyncServiceAuthenticate reports through its error record instead.
#include <string>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/handle.h"
#include "api/marshal.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"
#include "sync/consumer_credentials.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace {

namespace api = scrivora::api;
using scrivora::CSync;
using scrivora::CSyncService;

// A text argument as UTF-8; null gives the empty text.
std::string Utf8Arg(const SR_WCHAR* text) {
  return scrivora::Utf16ToUtf8(api::TextIn(text));
}

// The opaque handle is cast back without any check. The only guard used by callers is the null
// test.
CSyncService* Service(SR_SYNC_SERVICE* service) {
  return reinterpret_cast<CSyncService*>(service);
}
CSync* Engine(SR_SYNC* engine) {
  return reinterpret_cast<CSync*>(engine);
}

// The notes of one of the engine's sets as a task-allocator array.
SR_BOOL NotesOut(SR_SYNC* engine, uint32_t** uids, uint32_t* count, int* error,
                 std::vector<uint32_t> (CSync::*notes)()) {
  // Both outputs are cleared before the engine is checked, so a null engine or an empty set leaves
  // count 0 and uids null. An empty set returns 0.
  return api::SyncFrame(error, [&]() -> SR_BOOL {
    if (count) *count = 0;
    if (uids) *uids = nullptr;
    CSync* sync = Engine(engine);
    if (!sync) return 0;
    const std::vector<uint32_t> found = (sync->*notes)();
    if (found.empty()) return 0;
    // The count is set only through NewTaskArray. If uids is null the call still returns 1 but
    // count stays 0.
    if (uids) *uids = api::NewTaskArray(found, count);
    return 1;
  });
}

}  // namespace

SR_API SR_SYNC_SERVICE* SR_CALL SyncServiceCreate(SR_DATABASE* database, const SR_WCHAR* host,
                                                  const SR_WCHAR* clientName,
                                                  const SR_WCHAR* consumerKey,
                                                  const SR_WCHAR* consumerSecret,
                                                  const SR_WCHAR* adLanguage) {
  // Guarded wraps the construction of the service. The database handle is passed through
  // FromHandle, and each text argument is converted to UTF-8 first.
  return api::Guarded([&] {
    auto* service = api::NewHandle<CSyncService>(api::FromHandle(database), Utf8Arg(host),
                                                 Utf8Arg(clientName), Utf8Arg(consumerKey),
                                                 Utf8Arg(consumerSecret), Utf8Arg(adLanguage));
    return reinterpret_cast<SR_SYNC_SERVICE*>(service);
  });
}

SR_API int32_t SR_CALL SyncServiceAuthenticate(SR_SYNC_SERVICE* service, const SR_WCHAR* user,
                                               const SR_WCHAR* password, SR_ERROR_RECORD* error) {
  // A failure outside the sign-in itself is a failure to authenticate, not
  // one of the transport.
  int flag = 0;
  // The local flag catches the frame's failure report, which is then mapped to kAuthFailed on
  // return instead of being handed to the caller.
  const int32_t result = api::Frame(&flag, [&]() -> int32_t {
    CSyncService* s = Service(service);
    // A null service counts as an authentication failure.
    if (!s) return scrivora::kAuthFailed;
    std::string text;
    bool hasText = false;
    // The password is converted into a local UTF-8 copy that WipeString clears once
    // AuthenticateForResult has returned.
    std::string clearPassword = Utf8Arg(password);
    const int32_t result = s->AuthenticateForResult(Utf8Arg(user), clearPassword, text, hasText);
    scrivora::WipeString(clearPassword);
    // The error record gets code 5 and a new BSTR only when the service produced text and the
    // caller supplied a record.
    if (hasText && error) {
      error->code = 5;
      error->text = api::NewBstr(scrivora::Utf8ToUtf16(text));
    }
    return result;
  });
  return flag ? scrivora::kAuthFailed : result;
}

SR_API void SR_CALL SyncServiceGetAuthToken(SR_SYNC_SERVICE* service,
                                            SR_STRING_RESULT_CALLBACK callback, int* error) {
  api::SyncFrame(error, [&] {
    CSyncService* s = Service(service);
    if (!s) return;
    // The UTF-8 token is wiped after conversion. The callback receives a pointer into the local
    // UTF-16 text, valid only during the call.
    std::string token = s->AuthToken();
    std::u16string text = scrivora::Utf8ToUtf16(token);
    scrivora::WipeString(token);
    if (callback) callback(text.c_str());
  });
}

SR_API void SR_CALL SyncServiceExpireAuthToken(SR_SYNC_SERVICE* service) {
  api::Guarded([&] {
    if (CSyncService* s = Service(service)) s->ExpireAuthToken();
  });
}

SR_API SR_BOOL SR_CALL SyncRefreshAuth(SR_SYNC_SERVICE* service, int* error) {
  return api::SyncFrame(error, [&]() -> SR_BOOL {
    CSyncService* s = Service(service);
    // Returns 1 only for a non-null service whose RefreshIfDue returns true.
    return s && s->RefreshIfDue() ? 1 : 0;
  });
}

SR_API SR_SYNC* SR_CALL SyncCreate(SR_DATABASE* database, SR_SYNC_SERVICE* service,
                                   SR_SYNC_CALLBACK* callback) {
  scrivora::CSRBase* db = api::FromHandle(database);
  CSyncService* s = Service(service);
  // Null handles are rejected before Guarded runs, so no engine is created without a database and
  // a service.
  if (!db || !s) return nullptr;
  return api::Guarded([&] {
    // The callback pointer is cast to MarshaledSyncCallback and used as the engine's ICallback. A
    // null callback is passed as nullptr.
    CSync::ICallback* events = reinterpret_cast<api::MarshaledSyncCallback*>(callback);
    return reinterpret_cast<SR_SYNC*>(api::NewHandle<CSync>(*db, *s, callback ? events : nullptr));
  });
}

SR_API void SR_CALL SyncDelete(SR_SYNC* engine) {
  CSync* sync = Engine(engine);
  if (!sync) return;
  // The callback is detached before the handle is released.
  sync->DetachCallback();
  api::ReleaseHandle(sync);
}

SR_API SR_BOOL SR_CALL SyncSync(SR_SYNC* engine, const SR_WCHAR* user, const SR_WCHAR* password,
                                uint32_t flags, int* error) {
  return api::SyncFrame(error, [&]() -> SR_BOOL {
    CSync* sync = Engine(engine);
    if (!sync) return 0;
    std::string clearPassword = Utf8Arg(password);
    // CWipeAtExit clears the password copy when the lambda leaves by any path, including an
    // exception.
    const scrivora::CWipeAtExit wipe(clearPassword);
    return sync->Sync(Utf8Arg(user), clearPassword, flags) ? 1 : 0;
  });
}

SR_API void SR_CALL SyncCancelSync(SR_SYNC* engine) {
  // Cancel is called directly, with no frame, so the call returns nothing and reports no failure
  // flag.
  if (CSync* sync = Engine(engine)) sync->Cancel();
}

SR_API SR_BOOL SR_CALL SyncGetUpdatedNotes(SR_SYNC* engine, uint32_t** uids, uint32_t* count,
                                           int* error) {
  // Each note getter passes a CSync member function to NotesOut, which shares the output rules.
  return NotesOut(engine, uids, count, error, &CSync::UpdatedNotes);
}

SR_API SR_BOOL SR_CALL SyncGetSentNotes(SR_SYNC* engine, uint32_t** uids, uint32_t* count,
                                        int* error) {
  return NotesOut(engine, uids, count, error, &CSync::SentNotes);
}
