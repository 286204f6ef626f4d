/*
 * Copies values across the C boundary: caller text is read as a view, and results are copied into
 * the platform's system-string or task allocator for the caller to free.
 */
#include "api/marshal.h"

#include <cstring>

#include "platform/sys_string.h"

namespace scrivora::api {

std::u16string_view TextIn(const SR_WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

SR_BSTR NewBstr(std::u16string_view text) {
  if (text.size() > UINT32_MAX) return nullptr;
  return platform::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

void SetBstr(SR_BSTR* out, std::u16string_view text) {
  if (out) *out = NewBstr(text);
}

uint32_t* NewTaskArray(std::span<const uint32_t> values, uint32_t* count) {
  // Zeroed first, so every null return, whether for no values or a failed allocation, reads as no
  // elements.
  if (count) *count = 0;
  if (values.empty() || values.size() > UINT32_MAX) return nullptr;
  auto* array = static_cast<uint32_t*>(platform::CoTaskMemAlloc(values.size_bytes()));
  if (!array) return nullptr;
  std::memcpy(array, values.data(), values.size_bytes());
  if (count) *count = static_cast<uint32_t>(values.size());
  return array;
}

}  // namespace scrivora::api
