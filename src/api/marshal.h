#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "scrivora/scrivora.h"

// The library-side vector of uint32 values some exports hand out; the caller
// turns it into a task-allocator array with VectorToArray and releases it
// with FreeMem (VectorByValToArray does both). Made with api::NewHandle.
struct SR_UINT_VECTOR {
  std::vector<uint32_t> values;
};

namespace scrivora::api {

// A caller's NUL-terminated text as a view; null reads as the empty text.
std::u16string_view TextIn(const SR_WCHAR* text);

// Results crossing the C boundary in the caller's allocators. Each function
// returns null (and leaves nothing allocated) when memory runs out.

// A new system string holding the text; the caller frees it with
// SysFreeString.
SR_BSTR NewBstr(std::u16string_view text);

// Stores a new system string in *out (when out is not null); the library
// always fills a text out-parameter, so an empty text gives an empty string.
void SetBstr(SR_BSTR* out, std::u16string_view text);

// A new task-allocator copy of the values, its size in *count (when count is
// not null); null with a count of 0 for no values.
uint32_t* NewTaskArray(std::span<const uint32_t> values, uint32_t* count);

}  // namespace scrivora::api
