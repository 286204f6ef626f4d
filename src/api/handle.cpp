/*
 * Handles are malloc'd blocks whose first kHandleHeaderSize bytes hold a destroy function, and
 * callers get the address just past them. ReleaseHandle steps back to that header, runs the
 * destroy function if there is one, then frees the block.
 */
#include "api/handle.h"

#include <cstdlib>

namespace scrivora::api {
namespace {

HandleHeader* HeaderOf(void* object) {
  return reinterpret_cast<HandleHeader*>(static_cast<unsigned char*>(object) - kHandleHeaderSize);
}

}  // namespace

namespace detail {

void* AllocateHandle(size_t object_size, void (*destroy)(void*)) {
  // Refuses sizes whose sum with the header would wrap around.
  if (object_size > static_cast<size_t>(-1) - kHandleHeaderSize) throw std::bad_alloc();
  auto* block = static_cast<unsigned char*>(std::malloc(kHandleHeaderSize + object_size));
  if (!block) throw std::bad_alloc();
  ::new (block) HandleHeader{destroy};
  return block + kHandleHeaderSize;
}

void DeallocateHandle(void* object) noexcept {
  std::free(static_cast<unsigned char*>(object) - kHandleHeaderSize);
}

}  // namespace detail

void* NewHandleBlock(size_t size) {
  return detail::AllocateHandle(size ? size : 1, nullptr);
}

void ReleaseHandle(void* object) noexcept {
  if (!object) return;
  if (auto destroy = HeaderOf(object)->destroy) destroy(object);
  detail::DeallocateHandle(object);
}

}  // namespace scrivora::api
