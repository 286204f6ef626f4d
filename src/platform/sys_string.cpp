#include "platform/sys_string.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace scrivora::platform {
namespace {

// The length prefix sits in front of the characters. The allocation starts at
// the prefix; 8 bytes keep the characters aligned for any caller.
constexpr size_t kHeader = 8;

}  // namespace

char16_t* SysAllocStringLen(const char16_t* text, uint32_t length) {
  if (length > (std::numeric_limits<uint32_t>::max() - kHeader) / 2 - 1) return nullptr;
  const size_t bytes = size_t{length} * 2;
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes + 2));
  if (!block) return nullptr;
  const auto byte_length = static_cast<uint32_t>(bytes);
  std::memcpy(block + kHeader - 4, &byte_length, 4);
  auto* chars = reinterpret_cast<char16_t*>(block + kHeader);
  if (text && length) std::memcpy(chars, text, bytes);
  chars[length] = 0;
  return chars;
}

char16_t* SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  if (n > std::numeric_limits<uint32_t>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(n));
}

uint32_t SysStringLen(const char16_t* text) {
  if (!text) return 0;
  uint32_t byte_length;
  std::memcpy(&byte_length, reinterpret_cast<const unsigned char*>(text) - 4, 4);
  return byte_length / 2;
}

void SysFreeString(char16_t* text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - kHeader);
}

void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
// Like the system allocator: a null block allocates, a size of 0 frees.
void* CoTaskMemRealloc(void* block, size_t size) {
  if (block && size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size ? size : 1);
}
void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace scrivora::platform
