// The shared release function under each of its names: every one destroys an
// object the library handed out (its clean-up runs) and returns its memory;
// null is accepted.
#include "api/handle.h"
#include "scrivora/scrivora.h"

#define SR_SHARED_RELEASE(name)            \
  SR_API void SR_CALL name(void* object) { \
    scrivora::api::ReleaseHandle(object);  \
  }

SR_SHARED_RELEASE(FreeMem)
SR_SHARED_RELEASE(AutoTranDeleteInstance)
SR_SHARED_RELEASE(CSRBaseDeleteInstance)
SR_SHARED_RELEASE(CNoteLoaderDeleteInstance)
SR_SHARED_RELEASE(DeleteSRBaseCallback)
SR_SHARED_RELEASE(DeleteExternalEditorMgrCallback)
SR_SHARED_RELEASE(DeleteFolderImportCallback)
SR_SHARED_RELEASE(DeleteGlobalCallback)
SR_SHARED_RELEASE(DeleteInstance)
SR_SHARED_RELEASE(DeleteScreenCaptureCallback)
SR_SHARED_RELEASE(ExtEditorMgr_DeleteInstance)
SR_SHARED_RELEASE(FolderImportMgr_DeleteInstance)
SR_SHARED_RELEASE(Haystack_DeleteInstance)
SR_SHARED_RELEASE(SyncServiceDelete)
