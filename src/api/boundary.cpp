// System strings and the task allocator, exported so the caller frees with the
// library's own allocator what the library hands out.
#include "platform/sys_string.h"
#include "scrivora/scrivora.h"

namespace pf = scrivora::platform;

SR_API SR_BSTR SysAllocString(const SR_WCHAR* text) { return pf::SysAllocString(text); }
SR_API SR_BSTR SysAllocStringLen(const SR_WCHAR* text, uint32_t length) {
  return pf::SysAllocStringLen(text, length);
}
SR_API uint32_t SysStringLen(SR_BSTR text) { return pf::SysStringLen(text); }
SR_API void SysFreeString(SR_BSTR text) { pf::SysFreeString(text); }

SR_API void* CoTaskMemAlloc(size_t size) { return pf::CoTaskMemAlloc(size); }
SR_API void* CoTaskMemRealloc(void* block, size_t size) { return pf::CoTaskMemRealloc(block, size); }
SR_API void CoTaskMemFree(void* block) { pf::CoTaskMemFree(block); }
