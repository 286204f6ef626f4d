// System strings and the task allocator, exported so the caller frees with the
// library's own allocator what the library hands out.
#include "platform/sys_string.h"
#include "scrivora/scrivora.h"

namespace pf = scrivora::platform;

SR_API SR_BSTR SR_CALL SysAllocString(const SR_WCHAR* text) {
  return pf::SysAllocString(text);
}
SR_API SR_BSTR SR_CALL SysAllocStringLen(const SR_WCHAR* text, uint32_t length) {
  return pf::SysAllocStringLen(text, length);
}
SR_API uint32_t SR_CALL SysStringLen(SR_BSTR text) {
  return pf::SysStringLen(text);
}
SR_API void SR_CALL SysFreeString(SR_BSTR text) {
  pf::SysFreeString(text);
}

SR_API void* SR_CALL CoTaskMemAlloc(size_t size) {
  return pf::CoTaskMemAlloc(size);
}
SR_API void* SR_CALL CoTaskMemRealloc(void* block, size_t size) {
  return pf::CoTaskMemRealloc(block, size);
}
SR_API void SR_CALL CoTaskMemFree(void* block) {
  pf::CoTaskMemFree(block);
}
