// The Global_ family: folders, shutdown flags, the hand-over of deferred tasks,
// the sync log text and the run-time resources. None takes an error flag;
// none lets an exception out: a failure gives the zero result.
#include <memory>

#include "api/frame.h"
#include "api/marshal.h"
#include "content/resource_manager.h"
#include "runtime/global.h"
#include "runtime/paths.h"
#include "scrivora/scrivora.h"

namespace {

namespace api = scrivora::api;

using scrivora::CDeferredProcCall;
using scrivora::Global;

// Fills *out with the text produced by `text(global)`; false without a
// global state or memory.
template <class F>
SR_BOOL TextOut(SR_BSTR* out, F&& text) {
  // A null out is refused before anything else. Otherwise *out is set to null first, so a missing
  // global state, an exception or a failed allocation all leave the caller a null string alongside
  // the zero result.
  if (!out) return 0;
  *out = nullptr;
  return api::Guarded([&]() -> SR_BOOL {
    Global* global = Global::Get();
    if (!global) return 0;
    scrivora::api::SetBstr(out, text(*global));
    // Success is judged only by whether a string was actually set.
    return *out != nullptr;
  });
}

}  // namespace

// This path needs nothing from the global state, yet the call still fails when there is none,
// because TextOut checks for it first.
SR_API SR_BOOL SR_CALL Global_GetRegistryPath(SR_BSTR* out) {
  return TextOut(out, [](Global&) { return scrivora::SettingsKeyPath(); });
}
SR_API SR_BOOL SR_CALL Global_GetScrivoraPath(SR_BSTR* out) {
  return TextOut(out, [](Global& g) { return g.Paths().ScrivoraPath(); });
}
SR_API SR_BOOL SR_CALL Global_GetDatabasePath(SR_BSTR* out) {
  return TextOut(out, [](Global& g) { return g.Paths().DatabasePath(); });
}
SR_API SR_BOOL SR_CALL Global_GetLogPath(SR_BSTR* out) {
  return TextOut(out, [](Global& g) { return g.Paths().LogPath(); });
}
SR_API SR_BOOL SR_CALL Global_GetScrivora31Path(SR_BSTR* out) {
  return TextOut(out, [](Global& g) { return g.Paths().PreviousScrivoraPath(); });
}
SR_API SR_BOOL SR_CALL Global_GetScrivora31DatabasePath(SR_BSTR* out) {
  return TextOut(out, [](Global& g) { return g.Paths().PreviousDatabasePath(); });
}

SR_API SR_BOOL SR_CALL Global_SetMainFrameWindow(SR_HWND window) {
  return api::Guarded([&]() -> SR_BOOL {
    Global* global = Global::Get();
    return global && global->SetMainFrameWindow(window);
  });
}

// Like the other setters, this returns the setter's own answer, or zero when there is no global
// state.
SR_API SR_BOOL SR_CALL Global_SetTerminatingFlag(SR_BOOL flag) {
  return api::Guarded([&]() -> SR_BOOL {
    Global* global = Global::Get();
    return global && global->SetTerminating(flag != 0);
  });
}

SR_API SR_BOOL SR_CALL Global_SetClosingBaseFlag(SR_BOOL flag) {
  return api::Guarded([&]() -> SR_BOOL {
    Global* global = Global::Get();
    return global && global->SetClosingBase(flag != 0);
  });
}

SR_API SR_BOOL SR_CALL Global_ExecuteTask(void* task, uint32_t mode) {
  // Owned from here on, whatever happens.
  std::unique_ptr<CDeferredProcCall> owned(static_cast<CDeferredProcCall*>(task));
  // The task moves into ExecuteTask. If there is no global state, or an exception escapes before
  // the move, owned still holds the task and destroys it unrun when the function returns.
  return api::Guarded([&]() -> SR_BOOL {
    Global* global = Global::Get();
    return global && global->ExecuteTask(std::move(owned), mode);
  });
}

// A null callback is refused outside the frame. The text lives in a local string, so the pointer
// given to the callback is valid only while that call runs.
SR_API SR_BOOL SR_CALL Global_GetSyncLogText(SR_STRING_RESULT_CALLBACK callback) {
  if (!callback) return 0;
  return api::Guarded([&]() -> SR_BOOL {
    Global* global = Global::Get();
    if (!global) return 0;
    std::u16string text;
    global->SyncLog().AppendToString(text, true);
    callback(text.c_str());
    return 1;
  });
}

// A null document is refused outside the frame. Otherwise the result is whatever the resource
// manager's Load returns, and an exception gives zero.
SR_API SR_BOOL SR_CALL Global_LoadResources(const SR_WCHAR* document) {
  if (!document) return 0;
  return api::Guarded([&]() -> SR_BOOL {
    return scrivora::CResourceManager::Instance().Load(std::u16string_view(document));
  });
}
