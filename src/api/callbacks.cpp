// The callback objects: create, set-delegate and delete functions of the
// eight classes. None takes an error flag; an exception only gives the zero
// result.
#include "api/callbacks.h"

#include <memory>

#include "api/frame.h"
#include "api/handle.h"
#include "scrivora/scrivora.h"

namespace scrivora::api {

// A handle is the object pointer itself, reinterpreted with no lookup or check. A null handle maps
// to null, and a handle of the wrong kind is not detected.
SR_DATABASE* ToHandle(CSRBase* database) {
  return reinterpret_cast<SR_DATABASE*>(database);
}
SR_TRAN* ToHandle(CTran* tran) {
  return reinterpret_cast<SR_TRAN*>(tran);
}
CSRBase* FromHandle(SR_DATABASE* database) {
  return reinterpret_cast<CSRBase*>(database);
}
CTran* FromHandle(SR_TRAN* tran) {
  return reinterpret_cast<CTran*>(tran);
}

// The line goes to the global sync log first, where a null text is logged as empty. The caller's
// delegate still gets the raw pointer, which may be null. Call<6> is the seventh delegate, the
// log-line delegate d7 of SetSyncCallbackDelegates.
void MarshaledSyncCallback::OnLogLine(uint32_t status, const char16_t* text) {
  if (Global* global = Global::Get()) global->SyncLog().WriteText(status, text ? text : u"");
  delegates_.Call<6>(status, text);
}

void MarshaledSyncCallback::OnStatus(uint32_t status) {
  if (Global* global = Global::Get()) global->SyncLog().SetStatus(status);
  // Call<5> is the sixth delegate, the status delegate d6 of SetSyncCallbackDelegates.
  delegates_.Call<5>(status);
}

void MarshaledClipboardCaptureCallback::Release() {
  // fetch_sub returns the count before subtracting, so a result of 1 means this call dropped the
  // last reference and frees the object. Any other holder keeps it alive.
  if (references_.fetch_sub(1) == 1) ReleaseHandle(this);
}

MarshaledGlobalCallback::~MarshaledGlobalCallback() {
  // When a global exists, the callback hands itself to ResetCallback as it is destroyed.
  if (Global* global = Global::Get()) global->ResetCallback(this);
}

void MarshaledGlobalCallback::ExecuteTask(CDeferredProcCall* task) {
  // The unique_ptr deletes the task on every return unless ownership is released to the delegate.
  // release() runs as the argument is built, so the delegate owns the task before it is called.
  std::unique_ptr<CDeferredProcCall> owned(task);
  // The delegate takes the ownership; with none the task cannot reach the
  // caller's thread and is dropped unrun.
  if (delegates_.Has<0>()) delegates_.Call<0>(static_cast<void*>(owned.release()));
}

namespace {

// A new callback object of class C as the caller's handle H.
template <class H, class C>
H* Create() {
  // Guarded turns an exception from allocation into the zero result, here a null handle. The C
  // object pointer is reinterpreted as the caller's handle type H.
  return Guarded([] { return reinterpret_cast<H*>(NewHandle<C>()); });
}

// Stores the delegates of a callback object given as handle H.
template <class C, class H, class... D>
void SetDelegates(H* handle, D... delegates) {
  // A null handle is ignored. The delegates are stored in argument order, so the first one is
  // index 0 for Call<N> and Has<N>.
  if (handle) reinterpret_cast<C*>(handle)->delegates_.Set(delegates...);
}

}  // namespace
}  // namespace scrivora::api

namespace api = scrivora::api;

SR_API SR_SRBASE_CALLBACK* SR_CALL CreateSRBaseCallback(SR_DATABASE* database) {
  return api::Guarded([&] {
    auto* callback = api::NewHandle<api::MarshaledSRBaseCallback>();
    // With a null database the callback is still created, but it is not added to any database.
    if (scrivora::CSRBase* db = api::FromHandle(database)) db->AddCallback(callback);
    return reinterpret_cast<SR_SRBASE_CALLBACK*>(callback);
  });
}
SR_API void SR_CALL SetSRBaseCallbackDelegates(SR_SRBASE_CALLBACK* callback,
                                               SR_CAN_UPGRADE_DELEGATE d1, SR_CAN_OPEN_DELEGATE d2,
                                               SR_DATABASE_DELEGATE d3, SR_DATABASE_DELEGATE d4,
                                               SR_QUOTA_EXCEEDED_DELEGATE d5,
                                               SR_COMMITTED_DELEGATE d6) {
  // d1 to d6 become delegates 0 to 5 in this order.
  api::SetDelegates<api::MarshaledSRBaseCallback>(callback, d1, d2, d3, d4, d5, d6);
}

SR_API SR_SYNC_CALLBACK* SR_CALL CreateSyncCallback(void) {
  return api::Create<SR_SYNC_CALLBACK, api::MarshaledSyncCallback>();
}
SR_API void SR_CALL SetSyncCallbackDelegates(SR_SYNC_CALLBACK* callback, SR_SYNC_EVENT_DELEGATE d1,
                                             SR_SYNC_EVENT_DELEGATE d2, SR_SYNC_TRAN_DELEGATE d3,
                                             SR_SYNC_TRAN_DELEGATE d4, SR_SYNC_PROGRESS_DELEGATE d5,
                                             SR_SYNC_STATUS_DELEGATE d6,
                                             SR_SYNC_LOG_LINE_DELEGATE d7,
                                             SR_SYNC_STATUS_DELEGATE d8) {
  // OnStatus calls index 5 (d6) and OnLogLine calls index 6 (d7), so the argument order must match
  // those indices.
  api::SetDelegates<api::MarshaledSyncCallback>(callback, d1, d2, d3, d4, d5, d6, d7, d8);
}
SR_API void SR_CALL DeleteSyncCallback(SR_SYNC_CALLBACK* callback) {
  if (!callback) return;
  // The delegates are cleared before the handle is released. The sync object is released directly,
  // with no reference count.
  reinterpret_cast<api::MarshaledSyncCallback*>(callback)->delegates_.Clear();
  api::ReleaseHandle(callback);
}

SR_API SR_CLIPBOARD_CAPTURE_CALLBACK* SR_CALL CreateClipboardCaptureCallback(void) {
  return api::Create<SR_CLIPBOARD_CAPTURE_CALLBACK, api::MarshaledClipboardCaptureCallback>();
}
SR_API void SR_CALL SetClipboardCaptureCallbackDelegates(SR_CLIPBOARD_CAPTURE_CALLBACK* callback,
                                                         SR_CAPTURE_CONTROL_DELEGATE d1,
                                                         SR_CAPTURE_CONTROL_DELEGATE d2,
                                                         SR_CAPTURE_CONTROL_DELEGATE d3,
                                                         SR_CAPTURE_FAILED_DELEGATE d4) {
  api::SetDelegates<api::MarshaledClipboardCaptureCallback>(callback, d1, d2, d3, d4);
}
SR_API void SR_CALL DeleteClipboardCaptureCallback(SR_CLIPBOARD_CAPTURE_CALLBACK* callback) {
  // Deletion goes through Release, so the object is freed only when its reference count reaches
  // zero.
  if (callback) reinterpret_cast<api::MarshaledClipboardCaptureCallback*>(callback)->Release();
}

SR_API SR_SCREEN_CAPTURE_CALLBACK* SR_CALL CreateScreenCaptureCallback(void) {
  return api::Create<SR_SCREEN_CAPTURE_CALLBACK, api::MarshaledScreenCaptureCallback>();
}
SR_API void SR_CALL SetScreenCaptureCallbackDelegates(SR_SCREEN_CAPTURE_CALLBACK* callback,
                                                      SR_NOTIFY_DELEGATE d1, SR_NOTIFY_DELEGATE d2,
                                                      SR_CAPTURED_IMAGE_DELEGATE d3) {
  api::SetDelegates<api::MarshaledScreenCaptureCallback>(callback, d1, d2, d3);
}

SR_API SR_FOLDER_IMPORT_CALLBACK* SR_CALL CreateFolderImportCallback(void) {
  return api::Create<SR_FOLDER_IMPORT_CALLBACK, api::MarshaledFolderImportCallback>();
}
SR_API void SR_CALL SetFolderImportCallbackDelegates(SR_FOLDER_IMPORT_CALLBACK* callback,
                                                     SR_FOLDER_SCAN_DELEGATE d1,
                                                     SR_FOLDER_IMPORT_FILE_DELEGATE d2,
                                                     SR_FOLDER_SCAN_END_DELEGATE d3) {
  api::SetDelegates<api::MarshaledFolderImportCallback>(callback, d1, d2, d3);
}

SR_API SR_EXTERNAL_EDITOR_MGR_CALLBACK* SR_CALL CreateExternalEditorMgrCallback(void) {
  return api::Create<SR_EXTERNAL_EDITOR_MGR_CALLBACK, api::MarshaledExternalEditorMgrCallback>();
}
SR_API void SR_CALL SetExternalEditorMgrCallbackDelegates(SR_EXTERNAL_EDITOR_MGR_CALLBACK* callback,
                                                          SR_EDITOR_OPENED_DELEGATE d1,
                                                          SR_EDITOR_UPDATED_DELEGATE d2) {
  api::SetDelegates<api::MarshaledExternalEditorMgrCallback>(callback, d1, d2);
}

SR_API SR_URL_GENERATING_CALLBACK* SR_CALL CreateUrlGeneratingCallback(void) {
  return api::Create<SR_URL_GENERATING_CALLBACK, api::MarshaledUrlGeneratingCallback>();
}
SR_API void SR_CALL SetUrlGeneratingCallbackDelegates(SR_URL_GENERATING_CALLBACK* callback,
                                                      SR_URL_NUMBER_DELEGATE d1) {
  api::SetDelegates<api::MarshaledUrlGeneratingCallback>(callback, d1);
}
SR_API void SR_CALL DeleteUrlGeneratingCallback(SR_URL_GENERATING_CALLBACK* callback) {
  api::ReleaseHandle(callback);
}

SR_API SR_GLOBAL_CALLBACK* SR_CALL CreateGlobalCallback(void) {
  return api::Guarded([] {
    auto* callback = api::NewHandle<api::MarshaledGlobalCallback>();
    // The first one stays the global callback; a later one is a plain object.
    if (scrivora::Global* global = scrivora::Global::Get()) global->SetCallback(callback);
    return reinterpret_cast<SR_GLOBAL_CALLBACK*>(callback);
  });
}
SR_API void SR_CALL SetGlobalCallbackDelegates(SR_GLOBAL_CALLBACK* callback,
                                               SR_EXECUTE_TASK_DELEGATE d1) {
  // d1 is delegate 0, the one ExecuteTask checks with Has<0> and calls with the task.
  api::SetDelegates<api::MarshaledGlobalCallback>(callback, d1);
}
