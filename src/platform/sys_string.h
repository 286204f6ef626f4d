#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scrivora::platform {

// The system string allocator: a UTF-16 string preceded by its length in bytes
// (uint32) and followed by a NUL, addressed by its first character. Strings
// handed to the caller come from here and are freed by SysFreeString.
// Thread-safe.
char16_t* SysAllocStringLen(const char16_t* text, uint32_t length);
char16_t* SysAllocString(const char16_t* text);
inline char16_t* SysAllocString(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}
uint32_t SysStringLen(const char16_t* text);
void SysFreeString(char16_t* text);

// The task allocator: blocks and arrays handed to the caller, freed by
// CoTaskMemFree. Thread-safe.
void* CoTaskMemAlloc(size_t size);
void* CoTaskMemRealloc(void* block, size_t size);
void CoTaskMemFree(void* block);

}  // namespace scrivora::platform
